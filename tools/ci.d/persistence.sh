#!/usr/bin/env bash
# The persistence libraries (SQLite manager, project and key-value stores, zip
# archives and file digests) under ASan+UBSan and TSan: their connection pool
# and concurrent load/save tests run on several threads.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
jobs=$(nproc)
targets=(zevrat-sqlite-manager-tests zevrat-store-persistence-tests zevrat-async-archive-tests)

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target "${targets[@]}"
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600 -L '^(sqlite|persistence|archive)$' -E "_NOT_BUILT$")

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${targets[@]}"
(cd build/tsan && TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" \
    ctest --output-on-failure -j "$jobs" --timeout 600 -L '^(sqlite|persistence|archive)$' -E "_NOT_BUILT$")
