#!/usr/bin/env bash
# Runs vkrcard-sim.exe under wine on what vkrcard does in the field that
# depends on the platform: /serial trying the cards in turn, a write's
# history records in %ProgramData%\vkrcard\history.jsonl (the prefix's own
# ProgramData, VKRCARD_HISTORY unset), and a dry run whose trace holds no
# erase, program or lock command.
# Usage: field.sh <windows build dir>
set -euo pipefail
usage="usage: field.sh <windows build dir>"
win=$(cd "${1:?$usage}" && pwd)
source "$(dirname "$0")/wine_env.sh"

exe=$win/bin/vkrcard-sim.exe
[ -f "$exe" ] || { echo "missing $exe" >&2; exit 1; }

for name in $(compgen -e); do
  case $name in VKRSIM_*|CARDLIB_SDK|VKRCARD_HISTORY) unset "$name" ;; esac
done

scratch=$(mktemp -d)
history_dir=$WINEPREFIX/drive_c/ProgramData/vkrcard
trap 'rm -rf "$scratch" "$history_dir"; stop_wine' EXIT
cd "$scratch"
rm -rf "$history_dir"

fail=0
# run NAME EXPECTED_STATUS PATTERN ARGS...: the output must hold a line
# matching PATTERN ("\r" taken off) and the status must be the one given.
run() {
  local name=$1 expected=$2 pattern=$3
  shift 3
  set +e
  local output
  output=$(LANG=C.UTF-8 timeout 120 "$wine" "$exe" "$@" | tr -d '\r')
  local status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne "$expected" ] || ! grep -qE -- "$pattern" <<<"$output"; then
    echo "FAIL: $name (status $status, expected $expected)"
    sed 's/^/  /' <<<"$output"
    fail=1
  fi
}

# Three cards in memory, each with its own default flash number.
export VKRSIM_CARDS=3 VKRSIM_FLASH_SIZE=0x1000000 VKRSIM_ERASE_US=20000
run serial-picks-card-2 0 '^Card 2: .*, flash number 5a3c96e1d2b40002$' /serial 5a3c96e1d2b40002 info
run serial-no-match 3 '^\*\*\* No card at indices 0 to 15 has flash number 0123456789abcdef$' \
  /serial 0123456789abcdef info
run serial-against-index 4 '^\*\*\* Card 1: flash number 5a3c96e1d2b40001, /serial asks for 5a3c96e1d2b40002$' \
  /index 1 /serial 5a3c96e1d2b40002 info

# One erase: its begin and end in %ProgramData%, and the history shows it.
# The cards are erased throughout, so the erase passes the other region's
# check only with +force.
run erase 0 '^64 blocks erased in [0-9.]+ s$' +force erase
if [ "$(wc -l < "$history_dir/history.jsonl" 2>/dev/null || echo 0)" -ne 2 ] ||
   ! grep -q '"record":"begin"' "$history_dir/history.jsonl" || ! grep -q '"record":"end"' "$history_dir/history.jsonl"; then
  echo "FAIL: no begin and end record in $history_dir/history.jsonl"
  fail=1
fi
run history 0 '^[0-9T:.Z-]+ erase card 0 \(flash number 5a3c96e1d2b40000\), default region, by .* on .*: ok \(status 0\)' history

# A dry run: the plan, and not one changing command in the trace.
export VKRSIM_TRACE=trace.txt VKRSIM_TRACE_LEVEL=commands
run dry-run 0 '^Plan for 64 blocks: 0 skipped, 64 erased, 0 programmed$' +force +dryrun erase
unset VKRSIM_TRACE VKRSIM_TRACE_LEVEL
if grep -qE '^(ERASE|PROGRAM|LOCK|UNLOCK|LOCK_SETUP|ERASE_SETUP)[ ]' trace.txt; then
  echo "FAIL: the dry run's trace holds a changing command"
  fail=1
fi
if [ "$(wc -l < "$history_dir/history.jsonl")" -ne 2 ]; then
  echo "FAIL: the dry run wrote a history record"
  fail=1
fi

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "ok: /serial, the history in ProgramData and the dry run under wine"
