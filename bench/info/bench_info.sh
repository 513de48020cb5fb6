#!/usr/bin/env bash
# The card time of `vkrcard info` (the simulated card's modelled_us, with
# its default timing) on a card whose two regions each hold a bitstream of
# 1, 4 and 8 MiB: by default, which reads the headers only, and with +crc,
# which reads every byte of both bitstreams for their CRC-32.  The time per
# region is half the run's, the flash's identification included; its
# target is at most 0.1 s by default.  Not a test.
# Usage: bench_info.sh <vkrcard> <make_info_flash>
set -euo pipefail
vkrcard=$(realpath "$1")
make_flash=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# run <words...>: the run's modelled card time in seconds.
run() {
  rm -f stats.txt
  VKRSIM_FLASH=flash.bin VKRSIM_FLASH_SIZE=0x1000000 VKRSIM_STATS=stats.txt VKR_LOCK_DIR="$work" \
    "$vkrcard" "$@" >out.txt 2>&1 || { echo "run failed: $*" >&2; tail -n 5 out.txt >&2; exit 1; }
  awk '$1 == "modelled_us" { printf "%.4f\n", $2 / 1e6 }' stats.txt
}

printf '%-8s %14s %14s %16s %16s\n' "image" "info s" "per region s" "info +crc s" "per region s"
for mib in 1 4 8; do
  "$make_flash" flash.bin $((mib * 1048576))
  plain=$(run info)
  if { "$vkrcard" /? 2>/dev/null || true; } | grep -q -- "+crc"; then crc=$(run +crc info); else crc=-; fi
  awk -v m="$mib" -v a="$plain" -v b="$crc" 'BEGIN {
    printf "%-8s %14.4f %14.4f %16s %16s\n", m " MiB", a, a / 2, b, (b == "-" ? "-" : sprintf("%.4f", b / 2)) }'
done
