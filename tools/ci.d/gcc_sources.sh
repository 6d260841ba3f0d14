#!/usr/bin/env bash
# Checks that every test and benchmark source compiles on its own with g++ 12:
# the test trees build with clang and combine each target's sources into a
# few translation units, where a source that misses an #include is given it
# by the one before it, and g++ 12's coroutine faults never arise; the dev and
# release presets build each source alone with g++. The whole tree, the
# benchmarks included, is configured with g++ and without combined units into
# build/gcc-sources, and each test, benchmark and test-helper object is checked by
# tools/syntax-only.sh (parsing and template instantiation, no code, nothing
# linked). Among what it meets: g++ 12 refuses a braced list of values with
# destructors in a statement that awaits, such as `EXPECT_EQ(co_await names(),
# (std::vector<std::string> { "a" }))` or `co_await spawn(args_for({ id,
# "mic" }))` ("array used as initializer"); the value is named first instead.
# With the argument `build` (beside the TSan tests) it checks; without
# it, it checks again what changed or failed since, then runs its own cases
# (tools/tests/test_gcc_sources.py: a test source without its GoogleTest
# include fails the check). ZEVRAT_GCC_SOURCES_TOP and ZEVRAT_GCC_SOURCES_TREE
# name another source tree and build folder (the cases' small trees).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
source_dir="${ZEVRAT_GCC_SOURCES_TOP:-$top}"
tree="${ZEVRAT_GCC_SOURCES_TREE:-$top/build/gcc-sources}"
if ! command -v g++-12 >/dev/null; then
  echo "g++-12 is not installed: the sources are not checked with it."
  exit 0
fi
cmake -S "$source_dir" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Check \
  -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 \
  -DCMAKE_C_COMPILER_LAUNCHER="$top/tools/syntax-only.sh" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$top/tools/syntax-only.sh" \
  -DCMAKE_C_LINKER_LAUNCHER="$top/tools/link-nothing.sh" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$top/tools/link-nothing.sh" \
  -DZEVRAT_UNITY=OFF -DZEVRAT_BENCH=ON -DZEVRAT_BENCH_CHECK=OFF >/dev/null
# The objects of the test and benchmark sources and their helpers (and the
# generated sources they need), but no library or executable: the objects
# are empty files. The program's own sources are left to the dev and release
# presets, which build each of them alone with g++: checking them here too
# would double the step, past what a two-core run can hide beside the TSan
# tests.
mapfile -t objects < <(ninja -C "$tree" -t targets all | awk -F': ' '$2 ~ /^(C|CXX)_COMPILER__/ { print $1 }' \
  | grep -E '(^|/)(tests|bench|harness|zevrat-test-support|zevrat-media-test-support)/')
if ((${#objects[@]} == 0)); then
  echo "No object to check in $tree" >&2
  exit 1
fi
# -k 0: every source that fails is named, not only the first.
ninja -C "$tree" -k 0 -j "${ZEVRAT_JOBS:-$(nproc)}" "${objects[@]}"
[[ "${1:-}" != build ]] || exit 0
if [[ -z "${ZEVRAT_GCC_SOURCES_TOP:-}" ]]; then
  python3 -m unittest discover -s "$top/tools/tests" -p 'test_gcc_sources.py'
fi
echo "Every test and benchmark source compiles on its own with g++ 12."
