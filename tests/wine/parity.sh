#!/usr/bin/env bash
# Runs the POSIX vkrflash and vkrflash-sim.exe under wine on the same
# command lines and requires the same output, "\r\n" line ends aside, and
# the same exit status.  The command lines are those whose reading depends
# on the width of long, 64 bits on POSIX and 32 bits on Windows: numbers at
# and beyond the 32-bit range, signs, hexadecimal prefixes, trailing text,
# and words with no number.  A number beyond the range and a word with no
# number both give the largest index, which names no card, on both.
# Usage: parity.sh <windows build dir> <POSIX vkrflash>
set -euo pipefail
usage="usage: parity.sh <windows build dir> <POSIX vkrflash>"
win=$(cd "${1:?$usage}" && pwd)
posix=$(realpath "${2:?$usage}")
source "$(dirname "$0")/wine_env.sh"

exe=$win/bin/vkrflash-sim.exe
[ -f "$exe" ] || { echo "missing $exe" >&2; exit 1; }

# One card, model 0x101, its flash in memory; no image file exists, so a
# run that opens card 0 ends at the load.  Any other index names no card.
indexes=(0 1 4294967295 4294967296 4294967297 -1 -4294967297 0x1 0xffffffff
         0x100000001 0X1F 99999999999999999999 -99999999999999999999 12abc
         " 7" abc 0x +5 "" - -4294967296 18446744073709551616 0x-1
         0x0x1 0x0x0x1 0x0x0xff)

# The card's settings and the SDK directory come from the environment:
# both builds run with none of them.
for name in $(compgen -e); do
  case $name in VKRSIM_*|CARDLIB_SDK) unset "$name" ;; esac
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; stop_wine' EXIT
cd "$scratch"

fail=0
for index in "${indexes[@]}"; do
  set +e
  expected=$(LANG=C.UTF-8 timeout 60 "$posix" /index "$index" missing.bin)
  expected_status=$?
  actual=$(LANG=C.UTF-8 timeout 60 "$wine" "$exe" /index "$index" missing.bin)
  actual_status=$?
  set -e
  # Command substitution drops the last line end; every other one must be
  # "\r\n" from Windows.
  if [ "$actual" != "$(sed 's/$/\r/' <<<"$expected")" ] || [ "$actual_status" -ne "$expected_status" ]; then
    echo "FAIL: /index '$index'"
    echo "  POSIX   ($expected_status): $(head -1 <<<"$expected")"
    echo "  Windows ($actual_status): $(head -1 <<<"$actual" | tr -d '\r')"
    fail=1
  fi
done
if [ "$fail" -ne 0 ]; then exit 1; fi
echo "ok: ${#indexes[@]} command lines give the same output on POSIX and under wine"
