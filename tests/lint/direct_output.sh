#!/usr/bin/env bash
# Every line the tool prints must go through console/ (console_print and
# console_format), where the wide format string is checked against its
# arguments.  This finds product code that formats or prints past it.
set -u
root=${1:?usage: direct_output.sh SOURCE_DIR}
cd "$root" || exit 2
# Every folder of the tools' own code, new ones included; console/ is where
# the checked output lives, the simulated card reports on standard error and
# in its own files, and tests and benchmarks are not the tools.
files=$(find . -path ./console -prune -o -path ./cardsim -prune -o -path ./tests -prune \
             -o -path ./bench -prune -o -path './build*' -prune -o -path ./.git -prune \
             -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
hits=$(grep -nE '\b(w?printf|fw?printf|sw?printf|snw?printf|vsw?printf|vfw?printf|vw?printf|fputws|putwchar|putws|wcout|fputs|puts)\s*\(' \
         $files /dev/null 2>/dev/null)
if [ -n "$hits" ]; then
  echo "formatted output outside console/:"
  echo "$hits"
  exit 1
fi
echo "1 passed, 0 failed"
