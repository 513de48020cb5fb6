#!/usr/bin/env bash
# vkrcard stands beside vkrflash, not on it: what both tools need lives in
# the shared modules below them (session/, flash/, bitstream/, image/, args/,
# console/).  This finds a vkrcard source that includes anything of
# vkrflash/, which would tie the two tools' output and arguments together.
set -u
root=${1:?usage: vkrcard_includes.sh SOURCE_DIR}
cd "$root" || exit 2
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]vkrflash/' vkrcard /dev/null 2>/dev/null)
if [ -n "$hits" ]; then
  echo "vkrcard includes from vkrflash/:"
  echo "$hits"
  exit 1
fi
echo "1 passed, 0 failed"
