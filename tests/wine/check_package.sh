#!/usr/bin/env bash
# Checks the Windows package of a build: its name carries the build's
# version; it holds exactly the real tools, README.txt and LICENSE.txt in
# one folder of its own name, nothing of the simulated card; README.txt is
# the user's README docs/README-windows.txt and LICENSE.txt the LICENSE,
# each with CRLF line ends; each tool in it imports the vendor's cardlib.dll
# as it should (check_imports.sh) and carries the version resource
# (check_version.sh); and no tool in it knows the variable that moves the
# card lock in builds on the simulated card, so that no user can escape
# another run's lock.
# Usage: check_package.sh <windows build dir>
set -euo pipefail
win=$(cd "${1:?usage: check_package.sh <windows build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

version=$(sed -n 's/^#define VKR_VERSION *"\(.*\)"$/\1/p' "$win/generated/version.h")
[ -n "$version" ] || { echo "FAIL: no version in $win/generated/version.h"; exit 1; }
name=vkrflash-$version-win64
zip=$win/package/$name.zip
[ -f "$zip" ] || { echo "FAIL: no package $zip; found: $(ls "$win/package" 2>/dev/null)"; exit 1; }

tools=(vkrflash.exe vkrcard.exe)

expected=$(printf '%s\n' "${tools[@]}" README.txt LICENSE.txt | sed "s|^|$name/|" | LC_ALL=C sort)
actual=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: $zip holds:"
  diff <(echo "$expected") <(echo "$actual") | sed -n 's/^[<>]/  &/p' || true
  echo "  (< missing, > unexpected)"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cmake -E tar xf "$zip")
for tool in "${tools[@]}"; do
  bash "$here/check_imports.sh" "$scratch/$name/$tool"
  bash "$here/check_version.sh" "$scratch/$name/$tool" "$version"
  if LC_ALL=C grep -aq -e 'VKR_LOCK_DIR' "$scratch/$name/$tool" ||
     LC_ALL=C grep -aqP 'V\x00K\x00R\x00_\x00L\x00O\x00C\x00K\x00_\x00D\x00I\x00R' "$scratch/$name/$tool"; then
    echo "FAIL: $tool holds the name VKR_LOCK_DIR"
    exit 1
  fi
done
# Each text is its source with every line ended by CRLF.
for pair in LICENSE.txt:LICENSE README.txt:docs/README-windows.txt; do
  packed=$scratch/$name/${pair%%:*}
  source=$here/../../${pair#*:}
  sed 's/\r$//; s/$/\r/' "$source" >"$scratch/expected.txt"
  cmp -s "$packed" "$scratch/expected.txt" ||
    { echo "FAIL: ${pair%%:*} is not ${pair#*:} with CRLF line ends"; exit 1; }
done
echo "ok: $(basename "$zip") holds $(echo ${tools[@]}) README.txt LICENSE.txt"
