#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the
# runtime, store, JSON and IPC tests again under ASan+UBSan, and the runtime and
# store-manager tests under TSan.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
jobs=$(nproc)
# ccache keeps its default per-user cache, so rebuilds on the same machine are cheap.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
(cd build/dev && ctest --output-on-failure -j "$jobs" --timeout 300)

# The sanitizer trees build only the test executables whose labels they run.
sanitized_run() {
  local preset=$1 labels=$2
  shift 2
  local targets=()
  for target in "$@"; do
    if grep -q "^build $target:" "build/$preset/build.ninja" 2>/dev/null \
       || ninja -C "build/$preset" -t targets all 2>/dev/null | grep -q "^$target:"; then
      targets+=("$target")
    fi
  done
  ((${#targets[@]})) || return 0
  cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"
  (cd "build/$preset" && ctest --output-on-failure -j "$jobs" --timeout 600 -L "$labels" -E "_NOT_BUILT$")
}

cmake --preset asan >/dev/null
sanitized_run asan '^(base|rt|json|store|ipc)$' \
  zevrat-base-tests zevrat-rt-tests zevrat-json-tests zevrat-store-core-tests zevrat-store-tests zevrat-ipc-process-tests
cmake --preset tsan >/dev/null
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" sanitized_run tsan '^(rt|storemanager)$' \
  zevrat-rt-tests zevrat-storemanager-tests
# Further CI steps of single libraries (fuzz corpus replays and the like).
for step in tools/ci.d/*.sh; do
  [[ -e "$step" ]] || continue
  echo "== $step"
  bash "$step"
done
echo "All tests passed."
