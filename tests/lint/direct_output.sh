#!/usr/bin/env bash
# Every line the tool prints must go through console/ (console_print and
# console_format), where the wide format string is checked against its
# arguments.  This finds product code that formats or prints past it.
set -u
root=${1:?usage: direct_output.sh SOURCE_DIR}
cd "$root" || exit 2
hits=$(grep -nE '\b(w?printf|fw?printf|sw?printf|snw?printf|vsw?printf|vfw?printf|vw?printf|fputws|putwchar|putws|wcout|fputs|puts)\s*\(' \
         args/*.cpp args/*.h flash/*.cpp flash/*.h tool/*.cpp tool/*.h session/*.cpp session/*.h 2>/dev/null)
if [ -n "$hits" ]; then
  echo "formatted output outside console/:"
  echo "$hits"
  exit 1
fi
echo "1 passed, 0 failed"
