#!/usr/bin/env bash
# Reads the version resource (VERSIONINFO) back from a Windows executable
# with the mingw-w64 resource compiler and checks it against the version
# the build was given: the file and product version texts, the original
# file name, and the four numbers (X.Y.Z and the commits since the tag).
# Usage: check_version.sh <tool.exe> <version> [windres]
set -euo pipefail
usage="usage: check_version.sh <tool.exe> <version> [windres]"
exe=${1:?$usage}
version=${2:?$usage}
windres=${3:-x86_64-w64-mingw32-windres}

rc=$("$windres" -i "$exe" -J coff -O rc)

numbers="0, 0, 0, 0"
if [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)(-([0-9]+)-g)? ]]; then
  numbers="${BASH_REMATCH[1]}, ${BASH_REMATCH[2]}, ${BASH_REMATCH[3]}, ${BASH_REMATCH[5]:-0}"
fi

fail=0
expect() {  # expect <what> <line as windres writes it>
  if ! grep -qxF -- "$2" <<<"$(sed 's/^[[:space:]]*//' <<<"$rc")"; then
    echo "FAIL: $exe: no $1 line '$2'"
    fail=1
  fi
}
expect "file version" "FILEVERSION $numbers"
expect "product version" "PRODUCTVERSION $numbers"
expect "file version text" "VALUE \"FileVersion\", \"$version\""
expect "product version text" "VALUE \"ProductVersion\", \"$version\""
expect "original file name" "VALUE \"OriginalFilename\", \"$(basename "$exe")\""
if [ "$fail" -ne 0 ]; then
  echo "the resource as read back:"
  sed 's/^/  /' <<<"$rc"
  exit 1
fi
echo "ok: $exe carries version $version ($numbers)"
