#!/usr/bin/env bash
# The help texts in README.md are the ones the tools print: each fenced
# block that begins with a tool's "Usage:" line must be, line for line, what
# that tool prints for /?, its version line written as "X.Y.Z".
set -u
usage="usage: readme_help.sh README.md VKRFLASH VKRCARD"
readme=${1:?$usage}
fail=0
# block NAME: the fenced block of README.md whose first line is "Usage: NAME ...".
block() {
  awk -v first="Usage: $1 " '
    /^```/ { if (inside) exit; fenced = 1; next }
    fenced && !inside && index($0, first) == 1 { inside = 1 }
    fenced && !inside { fenced = 0 }
    inside { print }
  ' "$readme"
}
for tool in "$2" "$3"; do
  name=$(basename "$tool")
  shown=$(block "$name")
  printed=$(env -u LANG -u LC_ALL "$tool" /? | sed -E "s/^($name version) .*/\1 X.Y.Z/")
  if [ -z "$shown" ] || [ "$shown" != "$printed" ]; then
    echo "FAIL: the help of $name in $readme is not what it prints:"
    diff <(echo "$printed") <(echo "$shown") | sed 's/^/  /'
    fail=1
  fi
done
if [ "$fail" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
