#!/usr/bin/env bash
# Times whole vkrflash runs: a full 8 MiB image into the default region of
# the simulated card with no busy polls, in a scratch directory.  Reports
# the wall time and the peak resident memory of each run, and the time the
# run takes on a card with the default timing (the card's modelled clock).
# Usage: bench_whole.sh <vkrflash> [runs]
set -euo pipefail
exe=$(realpath "$1")
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 8388608 /dev/urandom >image.bin

for run in $(seq 1 "$runs"); do
  rm -f flash.bin
  VKRSIM_FLASH=flash.bin VKRSIM_FLASH_SIZE=0x1000000 VKRSIM_BUSY_POLLS=0 VKRSIM_STATS=stats.txt \
    /usr/bin/time -f "%e %M %x" -o time.txt "$exe" image.bin >out.txt || true
  read -r wall peak_kib status <time.txt
  verdict=$(tr '\r' '\n' <out.txt | tail -n 1)
  card_us=$(awk '$1 == "modelled_us" { print $2 }' stats.txt)
  echo "run $run: wall ${wall} s, peak memory $((peak_kib / 1024)) MiB (${peak_kib} KiB), exit $status, $verdict," \
    "on a card $((card_us / 1000000)).$(printf '%06d' $((card_us % 1000000)) | cut -c1) s"
done
