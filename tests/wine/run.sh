#!/usr/bin/env bash
# Runs the end-to-end tests of the Windows build under wine: the Linux-built
# e2e_tests drives vkrflash-sim.exe through the wine loader, in a private
# wine prefix inside the Windows build tree.
# Usage: run.sh <windows build dir> <e2e_tests> [gtest options ...]
set -euo pipefail
win=$(cd "${1:?usage: run.sh <windows build dir> <e2e_tests> [gtest options]}" && pwd)
runner=${2:?usage: run.sh <windows build dir> <e2e_tests> [gtest options]}
shift 2

# wine64's loader lives in the package's own folder, not on PATH.
wine=""
for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 \
                 $(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' || true); do
  if [ -n "$candidate" ] && [ -f "$candidate" ] && [ -x "$candidate" ]; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine64 not found (install the wine64 package)" >&2
  exit 1
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

export WINEPREFIX=$win/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Stop this prefix's wine server, and the wine processes it serves, on the
# way out, so that nothing of the run outlives it.
stop_wine() { timeout 30 "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- initialising the wine prefix $WINEPREFIX"
  timeout 180 "$wine" wineboot -i >/dev/null 2>&1
  timeout 60 "$wineserver" -w
fi

exe=$win/bin/vkrflash-sim.exe
[ -f "$exe" ] || { echo "missing $exe" >&2; exit 1; }

# wine turns the arguments into UTF-16 after the locale's character set,
# and without a UTF-8 locale it would garble non-ASCII image paths.  The
# runner clears the locale variables of its children, so the wrapper sets
# the locale itself.
VKR_E2E_EXE=$exe VKR_E2E_WRAPPER="env LANG=C.UTF-8 $wine" VKR_E2E_CRLF=1 \
  timeout 900 "$runner" "$@"
