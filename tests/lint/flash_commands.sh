#!/usr/bin/env bash
# Only flash/ speaks the flash's command set: nothing above it writes a
# command word (FLASH_CMD_*, or a bus write cycle of its own) or decodes
# status and lock-state bits (FLASH_SR_*, FLASH_LOCK_STATE_*); the tools
# call the operations of the flash device (flash/device.h) and read words
# in the mode those leave.  The simulated card models the device, and tests
# and benchmarks drive it, so they are not the tools.
set -u
root=${1:?usage: flash_commands.sh SOURCE_DIR}
cd "$root" || exit 2
files=$(find . -path ./flash -prune -o -path ./cardsim -prune -o -path ./tests -prune \
             -o -path ./bench -prune -o -path './build*' -prune -o -path ./.git -prune \
             -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
hits=$(grep -nE '\b(FLASH_CMD_|FLASH_SR_|FLASH_LOCK_STATE_)|\bflash_write_word\s*\(' $files /dev/null 2>/dev/null)
if [ -n "$hits" ]; then
  echo "flash commands or status bits outside flash/:"
  echo "$hits"
  exit 1
fi
echo "1 passed, 0 failed"
