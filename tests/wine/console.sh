#!/usr/bin/env bash
# Runs vkrflash-sim.exe and vkrcard-sim.exe under wine with a terminal as
# their standard output (a pseudo-terminal made by script(1)), where wine
# gives them a console, and compares what the terminal shows with what the
# same run prints through a pipe: the two texts must be the same, and the
# lines that carry numbers must hold them.
# Usage: console.sh <windows build dir>
set -euo pipefail
usage="usage: console.sh <windows build dir>"
win=$(cd "${1:?$usage}" && pwd)
source "$(dirname "$0")/wine_env.sh"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
command -v script >/dev/null || { echo "script(1) not found (util-linux)" >&2; exit 1; }

for name in $(compgen -e); do
  case $name in VKRSIM_*|CARDLIB_SDK|VKRCARD_HISTORY) unset "$name" ;; esac
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; stop_wine' EXIT
cd "$scratch"
# A name of its own folder: a word that begins with / reads as an option.
cp "$source_dir/examples/demo.bin" demo.bin
image=demo.bin
export VKRSIM_FLASH=$scratch/flash.bin VKRSIM_FLASH_SIZE=0x1000000 VKRCARD_HISTORY=$scratch/history.jsonl

# What a terminal shows for the bytes on standard input, one line each,
# without trailing blanks: a carriage return goes back to the line's start
# and what follows overwrites it, ESC [ K erases to the line's end and
# ESC [ n C moves right; wine's console also hides and shows the cursor,
# which shows nothing, as do its other control sequences.
render() {
  perl -e '
    local $/; my $s = <STDIN>;
    my @lines = (""); my $col = 0;
    while (length $s) {
      if ($s =~ s/^\e\[([0-9;?>=]*)([A-Za-z\@])//) {
        my ($p, $f) = ($1, $2);
        if ($f eq "K") { substr($lines[-1], $col) = "" if length($lines[-1]) > $col; }
        elsif ($f eq "C") { $col += ($p eq "" ? 1 : $p); }
        next;
      }
      next if $s =~ s/^\e\][^\a\e]*(\a|\e\\)//;
      my $c = substr($s, 0, 1, "");
      if ($c eq "\r") { $col = 0; }
      elsif ($c eq "\n") { push @lines, ""; $col = 0; }
      else {
        $lines[-1] .= " " x ($col - length $lines[-1]) if length $lines[-1] < $col;
        substr($lines[-1], $col, 1) = $c;
        $col++;
      }
    }
    pop @lines while @lines && $lines[-1] =~ /^\s*$/;
    for (@lines) { s/\s+$//; print "$_\n"; }
  '
}

fail=0
# check NAME PATTERN EXE ARGS...: runs the tool once on a terminal and once
# into a pipe, each on a fresh flash; both end with the same status and
# show the same text (a write's time taken out), which holds a line
# matching PATTERN.
check() {
  local name=$1 pattern=$2 exe=$win/bin/$3.exe
  shift 3
  [ -f "$exe" ] || { echo "missing $exe" >&2; exit 1; }
  local line
  line=$(printf '%q ' env LANG=C.UTF-8 "$wine" "$exe" "$@")
  set +e
  rm -f "$VKRSIM_FLASH"
  # Wide columns, so that no line wraps on the terminal.
  timeout 120 script -qec "stty cols 250 rows 60 2>/dev/null; exec $line" /dev/null </dev/null >"$name.tty"
  local tty_status=$?
  rm -f "$VKRSIM_FLASH"
  LANG=C.UTF-8 timeout 120 "$wine" "$exe" "$@" </dev/null >"$name.pipe"
  local pipe_status=$?
  set -e
  local times='s/, in [0-9.]+ s$/, in N s/'
  render <"$name.tty" | sed -E "$times" >"$name.tty.shown"
  render <"$name.pipe" | sed -E "$times" >"$name.pipe.shown"
  if [ "$tty_status" -ne "$pipe_status" ] || ! cmp -s "$name.tty.shown" "$name.pipe.shown" ||
     ! grep -qE -- "$pattern" "$name.tty.shown"; then
    echo "FAIL: $name (status $tty_status on the terminal, $pipe_status through a pipe)"
    echo "  the terminal shows (diff from the pipe's text):"
    diff "$name.pipe.shown" "$name.tty.shown" | sed 's/^/    /' || true
    echo "  the terminal got: $(head -c 600 "$name.tty" | cat -v)"
    fail=1
  fi
}

check vkrflash '^Flash type is VKRSIM 512Mbit, 16384\(0x4000\) kiB$' vkrflash-sim "$image"
grep -qx 'Current bridge build date: 12/18/2026 11:30:00 (0x12182026_11300000)' vkrflash.tty.shown ||
  { echo "FAIL: vkrflash: no build date line with its numbers on the terminal"; fail=1; }
check vkrcard-write '^64 blocks: 63 skipped, 1 erased, 1 programmed, in N s$' vkrcard-sim +force write "$image"
# The help is longer than the first room the console's text is made in.
check vkrcard-help '^      /index     uint             0  index of card to use$' vkrcard-sim /?

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "ok: vkrflash-sim.exe and vkrcard-sim.exe show the same text on a console as through a pipe"
