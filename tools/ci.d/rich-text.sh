#!/usr/bin/env bash
# Runs the rich-text, sequence key and transcript edit tests under ASan+UBSan:
# they split, trim and index into UTF-8 text and nested documents, where an
# off-by-one shows only as an out-of-bounds read.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
jobs=$(nproc)
cmake --preset asan >/dev/null
targets=()
for target in zevrat-rich-text-tests zevrat-store-core-lseq-tests zevrat-store-transcript-tests; do
  if ninja -C build/asan -t targets all 2>/dev/null | grep -q "^$target:"; then
    targets+=("$target")
  fi
done
((${#targets[@]})) || exit 0
cmake --build --preset asan -j "$jobs" --target "${targets[@]}"
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600 -L '^(richtext|lseq|transcript)$' -E "_NOT_BUILT$")
