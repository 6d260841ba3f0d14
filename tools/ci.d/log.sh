#!/usr/bin/env bash
# The logging library under TSan and ASan+UBSan: its session reader runs one
# thread per log file beside its consumer, and its outputs are written from
# many threads at once.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
jobs=$(nproc)

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target zevrat-log-tests
(cd build/tsan && TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" \
    ctest --output-on-failure -j "$jobs" --timeout 600 -L '^log$' -E "_NOT_BUILT$")

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target zevrat-log-tests
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600 -L '^log$' -E "_NOT_BUILT$")
