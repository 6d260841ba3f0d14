#!/usr/bin/env bash
# Runs the timeline tests again under ASan+UBSan. Tick arithmetic saturates
# instead of overflowing; UBSan makes sure no signed overflow slips past that.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target zevrat-interval-utils-tests zevrat-timeline-ops-tests
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 300 -L '^timeline$')
