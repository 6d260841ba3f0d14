#!/usr/bin/env bash
# Checks that every source of the tree, the tests and benchmarks included,
# compiles on its own with g++ 12: the test trees build with clang and
# combine each target's sources into a few translation units, where a source
# that misses an #include is given it by the one before it, and g++ 12's
# coroutine faults never arise. Among what it meets: g++ 12 refuses a braced
# list of values with destructors in a statement that awaits, such as
# `EXPECT_EQ(co_await names(), (std::vector<std::string> { "a" }))` or
# `co_await spawn(args_for({ id, "mic" }))` ("array used as initializer");
# the value is named first instead.
#
# tools/gcc_sources.py configures the tree with g++ and without combined
# units into build/gcc-sources, makes its generated files (no library, tool
# or object), and checks with tools/syntax-only.sh (parsing and template
# instantiation, no code, nothing linked) each source whose key (its command,
# the compiler's version and every file of the checkout or the tree it
# includes) is not in tools/ci.d/gcc-sources.checked. A run where every
# source passes rewrites that list when it changed, and the developer commits
# it with the change: CI then compiles only what the change made unknown.
#
# With the argument `build` (beside the TSan tests) it checks; without it,
# it checks again (the list is current by then), then runs its own cases
# (tools/tests/test_gcc_sources.py). ZEVRAT_GCC_SOURCES_TOP and
# ZEVRAT_GCC_SOURCES_TREE name another source tree and build folder (the
# cases' small trees, whose list is <top>/tools/ci.d/gcc-sources.checked);
# ZEVRAT_JOBS the number of checks at once (default: the CPUs).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
if ! command -v g++-12 >/dev/null; then
  echo "g++-12 is not installed: the sources are not checked with it."
  exit 0
fi
python3 "$top/tools/gcc_sources.py" --source "${ZEVRAT_GCC_SOURCES_TOP:-$top}" \
  --tree "${ZEVRAT_GCC_SOURCES_TREE:-$top/build/gcc-sources}" --jobs "${ZEVRAT_JOBS:-$(nproc)}"
[[ "${1:-}" != build ]] || exit 0
if [[ -z "${ZEVRAT_GCC_SOURCES_TOP:-}" ]]; then
  python3 -m unittest discover -s "$top/tools/tests" -p 'test_gcc_sources.py'
fi
echo "Every source compiles on its own with g++ 12."
