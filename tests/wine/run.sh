#!/usr/bin/env bash
# Runs the end-to-end tests of the Windows build under wine: the Linux-built
# e2e_tests drives vkrflash-sim.exe through the wine loader, in a private
# wine prefix inside the Windows build tree.
# Usage: run.sh <windows build dir> <e2e_tests> [gtest options ...]
set -euo pipefail
usage="usage: run.sh <windows build dir> <e2e_tests> [gtest options]"
win=$(cd "${1:?$usage}" && pwd)
runner=${2:?$usage}
shift 2
source "$(dirname "$0")/wine_env.sh"

# The tool the table drives: vkrflash-sim, or another simulated build named
# by VKR_WINE_TOOL (vkrcard-sim for vkrcard_e2e_tests).
exe=$win/bin/${VKR_WINE_TOOL:-vkrflash-sim}.exe
[ -f "$exe" ] || { echo "missing $exe" >&2; exit 1; }

# wine turns the arguments into UTF-16 after the locale's character set,
# and without a UTF-8 locale it would garble non-ASCII image paths.  The
# runner clears the locale variables of its children, so the wrapper sets
# the locale itself, and gives the loader the TMPDIR of the script's wine
# server in place of the run's scratch folder (wine_env.sh).
# Each run under the loader takes far longer than a native one: its own
# bound is five times the native one.  A runner ended by the outer timeout
# takes the loader's process, which is the tool, with it (PR_SET_PDEATHSIG).
VKR_E2E_EXE=$exe VKR_E2E_WRAPPER="$wine_env LANG=C.UTF-8 $wine" VKR_E2E_CRLF=1 VKR_E2E_TIME_LIMIT=300 \
  timeout 900 "$runner" "$@"
