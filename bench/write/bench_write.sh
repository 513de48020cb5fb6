#!/usr/bin/env bash
# Projected card time of a write, vkrflash beside `vkrcard write`, on the
# simulated card with its modelled time (the default access, erase and
# program times): the card's modelled_us from the statistics file of each
# run.  Four cases, each started from the same flash file for both tools:
#   1. an erased region and a full 8 MiB image;
#   2. the same image again;
#   3. the image with a tenth of its blocks changed (7 of 64, 1 KiB in the
#      middle of each);
#   4. a 2 MiB image over an old 8 MiB one.
# The failsafe region holds a small image with a sync word throughout, so
# that vkrcard's other-region check passes without +force.
# Usage: bench_write.sh <vkrflash> <vkrcard>
set -euo pipefail
vkrflash=$(realpath "$1")
vkrcard=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

MiB=1048576
block=131072
region=$((8 * MiB))

# An image of the given size: 0xFF padding, bus-width words, the sync word,
# then a pseudo-random body.
make_image() {
  { head -c 32 /dev/zero | tr '\0' '\377'
    printf '\x00\x00\x00\xbb\x11\x22\x00\x44\xff\xff\xff\xff\xaa\x99\x55\x66'
    head -c $(($2 - 48)) /dev/urandom
  } >"$1"
}

# put <file> <flash file> <byte offset>
put() { dd if="$1" of="$2" bs=65536 seek="$3" oflag=seek_bytes conv=notrunc status=none; }

head -c $((16 * MiB)) /dev/zero | tr '\0' '\377' >erased.bin
make_image failsafe.bin 65536
put failsafe.bin erased.bin 0
make_image full.bin $region
make_image small.bin $((2 * MiB))
cp full.bin changed.bin
for i in 0 1 2 3 4 5 6; do
  head -c 1024 /dev/urandom >patch.bin
  put patch.bin changed.bin $(((4 + 9 * i) * block + block / 2))
done
cp erased.bin holds_full.bin
put full.bin holds_full.bin $region

# run <tool words...>: the modelled card time in seconds, erases and programs.
run() {
  local start=$1; shift
  cp "$start" flash.bin
  rm -f stats.txt
  VKRSIM_FLASH=flash.bin VKRSIM_FLASH_SIZE=0x1000000 VKRSIM_STATS=stats.txt VKR_LOCK_DIR="$work" \
    "$@" >out.txt 2>&1 || { echo "run failed: $*" >&2; tr '\r' '\n' <out.txt | tail -n 5 >&2; exit 1; }
  awk '$1 == "modelled_us" { us = $2 } $1 == "erases" { e = $2 } $1 == "programs" { p = $2 }
       END { printf "%.1f %d %d\n", us / 1e6, e, p }' stats.txt
}

printf '%-34s %12s %12s %8s   %s\n' "case" "vkrflash s" "vkrcard s" "ratio" "vkrcard erases/programs"
bench_case() {
  local name=$1 start=$2 image=$3
  read -r flash_s _ _ < <(run "$start" "$vkrflash" "$image")
  read -r card_s erases programs < <(run "$start" "$vkrcard" write "$image")
  ratio=$(awk -v a="$card_s" -v b="$flash_s" 'BEGIN { printf "%.1f", 100 * a / b }')
  printf '%-34s %12s %12s %7s%%   %d/%d\n' "$name" "$flash_s" "$card_s" "$ratio" "$erases" "$programs"
}
bench_case "erased region, full 8 MiB image" erased.bin full.bin
bench_case "the same image again" holds_full.bin full.bin
bench_case "a tenth of the blocks changed" holds_full.bin changed.bin
bench_case "2 MiB image over an old 8 MiB" holds_full.bin small.bin

# Four cards in one `vkrcard /cards 0-3 write` of the full image, each from
# an erased region: the run's card time is the longest child's; beside it
# the card time of one card alone, the processor time of the parent itself
# (times.cpu_s of its document: its own threads, not its children) and, with
# VKRSIM_PACE, the wall-clock time of one paced card and of four.
pace=0.05
# rack_run <cards> [VAR=value ...]: the longest card time in seconds, the
# parent's processor seconds and the run's wall-clock seconds.
rack_run() {
  local cards=$1; shift
  local flashes="" stats="" list
  for ((i = 0; i < cards; i++)); do
    cp erased.bin "card$i.bin"
    rm -f "stats$i.txt"
    flashes+="${flashes:+:}card$i.bin"
    stats+="${stats:+:}stats$i.txt"
  done
  list=$([ "$cards" -eq 1 ] && echo 0 || echo "0-$((cards - 1))")
  local started ended
  started=$(date +%s.%N)
  env VKRSIM_CARDS="$cards" VKRSIM_FLASH="$flashes" VKRSIM_STATS="$stats" VKRSIM_FLASH_SIZE=0x1000000 \
    VKR_LOCK_DIR="$work" "$@" "$vkrcard" /cards "$list" +json write full.bin >rack.json 2>rack.err ||
    { echo "rack run failed" >&2; tail -n 20 rack.json rack.err >&2; exit 1; }
  ended=$(date +%s.%N)
  local longest=0
  for ((i = 0; i < cards; i++)); do
    longest=$(awk -v l="$longest" '$1 == "modelled_us" { s = $2 / 1e6; print (s > l ? s : l) }' "stats$i.txt")
  done
  # The parent's document ends with its own times: the last cpu_s in it.
  local cpu
  cpu=$(awk -F': ' '/"cpu_s"/ { v = $2 } END { sub(/,$/, "", v); print v }' rack.json)
  awk -v l="$longest" -v c="$cpu" -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f %.3f %.2f\n", l, c, b - a }'
}
read -r one_s _ one_wall < <(rack_run 1)
read -r four_s parent_cpu four_wall < <(rack_run 4)
read -r _ _ one_paced < <(rack_run 1 VKRSIM_PACE=$pace)
read -r _ paced_cpu four_paced < <(rack_run 4 VKRSIM_PACE=$pace)
echo
echo "four cards in one /cards 0-3 write, erased regions, full 8 MiB image:"
awk -v a="$one_s" -v b="$four_s" 'BEGIN { printf "  card time: one card %.1f s, four cards %.1f s (longest child), %.2f x (target <= 1.2 x)\n", a, b, b / a }'
echo "  processor time of the parent: ${parent_cpu} s (${four_wall} s wall), ${paced_cpu} s paced"
awk -v a="$one_paced" -v b="$four_paced" -v p="$pace" 'BEGIN { printf "  VKRSIM_PACE=%s wall clock: one card %.2f s, four cards %.2f s, %.2f x (target <= 1.3 x)\n", p, a, b, b / a }'
