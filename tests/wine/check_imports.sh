#!/usr/bin/env bash
# Checks the import table of the real vkrflash.exe: it must import the
# vendor's cardlib.dll with exactly the seven operations the tool calls,
# and no compiler runtime DLL (the executable is linked statically, so it
# runs with nothing beside it but the vendor's library).
# Usage: check_imports.sh <vkrflash.exe> [objdump]
set -euo pipefail
exe=${1:?usage: check_imports.sh <vkrflash.exe> [objdump]}
objdump=${2:-x86_64-w64-mingw32-objdump}

expected="CARDLIB_Close
CARDLIB_GetCardInfo
CARDLIB_GetFlashBlockInfo
CARDLIB_GetFlashInfoW
CARDLIB_GetStatusStringW
CARDLIB_MapWindow
CARDLIB_Open"

table=$("$objdump" -p "$exe")

# Each "DLL Name:" line opens a DLL's list; its imported names follow the
# "vma:" header as lines of address, hint and name, up to an empty line.
dlls=$(awk '/^\tDLL Name: /{print $3}' <<<"$table")
imports=$(awk -v want=cardlib.dll '
  /^\tDLL Name: /  { dll = tolower($3); listing = 0; next }
  /^\tvma: /       { listing = 1; next }
  /^[[:space:]]*$/ { listing = 0; next }
  listing && dll == want && NF >= 3 { print $3 }' <<<"$table" | LC_ALL=C sort)

fail=0
count=$(grep -ci '^cardlib\.dll$' <<<"$dlls" || true)
if [ "$count" -ne 1 ]; then
  echo "FAIL: $exe imports cardlib.dll $count times (want 1); DLLs: $(echo $dlls)"
  fail=1
fi
if [ "$imports" != "$expected" ]; then
  echo "FAIL: $exe imports from cardlib.dll:"
  diff <(echo "$expected") <(if [ -n "$imports" ]; then echo "$imports"; fi) |
    sed -n 's/^[<>]/  &/p' || true
  echo "  (< missing, > unexpected)"
  fail=1
fi
runtime=$(grep -Ei '^lib.*\.dll$' <<<"$dlls" || true)
if [ -n "$runtime" ]; then
  echo "FAIL: $exe needs compiler runtime DLLs: $(echo $runtime)"
  fail=1
fi
if [ "$fail" -ne 0 ]; then exit 1; fi
echo "ok: $exe imports cardlib.dll with the seven operations; DLLs: $(echo $dlls)"
