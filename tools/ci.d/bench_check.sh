#!/usr/bin/env bash
# Checks that every benchmark still compiles: builds the target
# zevrat-bench-check of the ASan tree (cmake/zevrat.cmake, ZEVRAT_BENCH_CHECK),
# whose units only check the benchmarks' sources and are left out of that
# tree's default build. tools/test.sh runs it with `build` beside the TSan
# tests, where the CPUs have time to spare, and again at the end, when
# nothing is left to check. Configures the tree if it is missing.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
if [[ ! -f build/asan/build.ninja ]]; then
  cmake --preset asan >/dev/null
fi
cmake --build --preset asan --target zevrat-bench-check -j "${ZEVRAT_JOBS:-$(nproc)}"
