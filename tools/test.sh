#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs the
# libraries whose faults show only as memory or thread errors again under
# ASan+UBSan and TSan, then the per-library CI steps of tools/ci.d.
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

# The sanitizer trees build only the test executables of the labels they run.
# Each row: label, then the test executables that carry it.
asan_rows=(
  "base zevrat-base-tests"
  "rt zevrat-rt-tests"
  "json zevrat-json-tests"
  "store zevrat-store-core-tests zevrat-store-tests"
  "ipc zevrat-ipc-process-tests"
  "log zevrat-log-tests"
  "sqlite zevrat-sqlite-manager-tests"
  "persistence zevrat-store-persistence-tests"
  "archive zevrat-async-archive-tests"
  "timeline zevrat-interval-utils-tests zevrat-timeline-ops-tests"
  "richtext zevrat-rich-text-tests"
  "lseq zevrat-store-core-lseq-tests"
  "transcript zevrat-store-transcript-tests"
  "commands zevrat-store-commands-tests"
  "storejson zevrat-store-storejson-tests"
  "storemanager zevrat-storemanager-tests"
)
tsan_rows=(
  "rt zevrat-rt-tests"
  "storemanager zevrat-storemanager-tests"
  "log zevrat-log-tests"
  "sqlite zevrat-sqlite-manager-tests"
  "persistence zevrat-store-persistence-tests"
)

sanitized_run() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  local known labels=() targets=()
  known=$(ninja -C "build/$preset" -t targets all 2>/dev/null | cut -d: -f1)
  for row in "$@"; do
    read -r label row_targets <<<"$row"
    local found=0
    for target in $row_targets; do
      if grep -qx "$target" <<<"$known"; then
        targets+=("$target")
        found=1
      fi
    done
    ((found)) && labels+=("$label")
  done
  ((${#targets[@]})) || return 0
  cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"
  local pattern
  pattern="^($(IFS='|'; echo "${labels[*]}"))\$"
  (cd "build/$preset" && ctest --output-on-failure -j "$jobs" --timeout 600 -L "$pattern" -E "_NOT_BUILT$")
}

sanitized_run asan "${asan_rows[@]}"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" sanitized_run tsan "${tsan_rows[@]}"

# Further CI steps of single libraries (fuzz corpus replays and the like).
for step in tools/ci.d/*.sh; do
  [[ -e "$step" ]] || continue
  echo "== $step"
  bash "$step"
done
echo "All tests passed."
