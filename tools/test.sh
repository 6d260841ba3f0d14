#!/usr/bin/env bash
# Installs what is missing, builds every test executable once with ASan+UBSan
# and runs every test in that tree, then builds the test executables of the
# labels whose code runs on several threads at once with TSan and runs those,
# then the further CI steps of tools/ci.d. Prints the wall time of each step as
# it ends and all of them at the end.
#
# The compile steps and the ASan tests keep every CPU busy (the tests run one
# more at a time than there are CPUs); the package install, the configure
# steps, the tail of the ASan build and the few TSan tests do not. So the
# tools/ci.d checks that need no build run beside the install, the TSan tree
# is configured beside the ASan tree, and the TSan build and the tools/ci.d
# builds run beside the ASan build at the lowest priority, where they take
# the CPU time its jobs leave (its last combined units compile one at a
# time). They are stopped while the ASan tests run and go on after them: a
# build beside the ASan tests slows them by more than it gains (measured on
# two CPUs, 160 s of tests against 134 at nice 19, 271 s in the idle
# scheduling class). The builds run beside only when the machine's memory
# holds the heavy jobs of both trees at once (ZEVRAT_HEAVY_JOB_MB each, as
# in cmake/zevrat.cmake); otherwise one after the other.
#
# There is no plain (unsanitized) test tree: each test runs under ASan+UBSan,
# which fails on everything the plain run would and on memory errors and
# undefined behaviour besides. tools/run.sh builds the optimized program
# (the release preset) and the dev preset the unoptimized one for developers,
# with the same compiler (clang 16).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
# nproc honours the CPU affinity, so `taskset -c 0,1` runs two jobs.
jobs="${ZEVRAT_JOBS:-$(nproc)}"

# ccache hashes paths under the checkout relative to it, and the objects hold
# none of them (the build maps the checkout out of debug info and __FILE__), so
# a fresh clone on this machine reuses the objects of any other checkout that
# was built with the same flags. ccache would otherwise hash the build folder's
# absolute path into every object built with debug info; the prefix map leaves
# only its path below the checkout in the object, so it need not.
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# The labels whose tests drive real concurrency inside one process, run
# again under TSan: the runtime's executors and channels, the store manager's
# lock and broadcast, the logger's writer and collector threads, the SQLite
# manager's shared connections and the store's concurrent project loads
# (`persistence`), the task framework's manager, worker pool and task actor
# (`tasks`), the window actor beside the window host's packet queue
# (`window`), the noise filter's deep-filter engines on two threads over one
# shared model (`noise`), whose ONNX plans (`onnx`) their copies share, the
# playback session and its renderer workers (`playback`) and the export
# bodies' renderer threads beside their encoders (`export`). Races inside the
# uninstrumented sound and X client libraries are left out (tools/tsan.supp).
#
# The process tests (zevrat-process-tests, which links the whole program and
# starts it as its services: the main process's actors beside real service
# processes, the capture service's threads, the recording, playback and
# transcription actors) run in the ASan tree only. Building the whole program
# a second time with TSan cost a cold two-core run about ten minutes (612 s of
# build, some 120 s of tests), for which its goal of 25 minutes has no room;
# the library tests of their labels above still run under TSan.
tsan_labels=(rt storemanager log sqlite persistence tasks window noise onnx playback export)
tsan_left_out=(zevrat-process-tests)

# now: the clock in microseconds; since <start>: the time since then, as
# "12.3 s".
now() { echo "${EPOCHREALTIME/./}"; }
since() {
  local took=$((($(now) - $1) / 100000))
  echo "$((took / 10)).$((took % 10)) s"
}

timings=()
run_start=$(now)
declare -A beside_pids beside_logs
report_timings() {
  local status=$? pid
  # A failed run leaves nothing building behind it.
  # A stopped one takes the signal once it goes on.
  for pid in "${beside_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
    # shellcheck disable=SC2046 # one word per process
    kill -CONT $(tree_of "$pid") 2>/dev/null || true
  done
  ((${#timings[@]})) || return 0
  echo "== wall time of each step"
  printf '  %s\n' "${timings[@]}"
  printf '  %-32s %9s\n' "the whole run" "$(since "$run_start")"
  return "$status"
}
trap report_timings EXIT

# step <name> <command...>: runs the command and records its wall time.
step() {
  local name=$1
  shift
  local start
  start=$(now)
  echo "== step: $name"
  "$@"
  local took
  took=$(since "$start")
  timings+=("$(printf '%-32s %9s' "$name" "$took")")
  echo "== step: $name: $took"
}

# The test executables that carry the given labels, read from the
# test-targets.txt the build writes into the tree. A label no executable
# carries (a renamed or removed test target) fails the run.
targets_of() {
  local tree=$1 label line
  shift
  for label in "$@"; do
    if ! line=$(grep -E "^$label( |\$)" "$tree/test-targets.txt"); then
      echo "No test executable carries the label '$label' in $tree/test-targets.txt" >&2
      return 1
    fi
    echo "${line#* }"
  done
}

# ctest fails on a label with no test; a test executable that was not built
# shows up as a failing <target>_NOT_BUILT test, so none drops out unseen.
# Many tests wait on child processes, windows and sound servers, so one test
# more than there are CPUs keeps them busy: on two CPUs the ASan tests take
# 82 s three at a time against 99 s two at a time.
# A test executable that fails is run once more, and the run passes only when
# that second run passes: its first failure is still printed whole. A test
# that hangs is ended after 900 s, well past the longest (the ending process
# tests, some 500 s on two CPUs). The capture tests' desktop tables, real
# window managers through takes of several seconds each, would run longer
# as one test on two CPUs: each row is a test of its own, and the longest
# tests start first (their COST, cmake/zevrat.cmake).
run_ctest() {
  local tree=$1
  shift
  (cd "$tree" && ctest --output-on-failure --no-tests=error -j "$((jobs + 1))" --timeout 900 \
    --repeat until-pass:2 "$@")
}

# Errors still reach standard error. The TSan tree builds the test folders of
# its labels only (ZEVRAT_TEST_LABELS, cmake/zevrat.cmake): an executable that
# holds several labels' folders leaves out those it would not run; and it
# holds no tests of the executables it leaves out (ZEVRAT_TESTS_LEFT_OUT).
configure() {
  local labels=()
  if [[ "$1" == tsan ]]; then
    labels=("-DZEVRAT_TEST_LABELS=$(IFS=';'; echo "${tsan_labels[*]}")"
      "-DZEVRAT_TESTS_LEFT_OUT=$(IFS=';'; echo "${tsan_left_out[*]}")")
  fi
  cmake --preset "$1" "${labels[@]}" >/dev/null
}

# beside <name> <command...>: starts the command in the background at the
# lowest priority, its output kept in a log; `joined <name>` waits for it,
# records its wall time and prints the log when it failed (or always with
# ZEVRAT_CI_VERBOSE set).
beside() {
  local name=$1
  shift
  local log
  log=$(mktemp)
  beside_logs[$name]=$log
  # Job control puts the job in a process group of its own, which a failed
  # run stops whole.
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    start=$(now)
    status=0
    "$@" || status=$?
    echo "== beside: $name: $(since "$start"), status $status"
    exit "$status"
  ) </dev/null >"$log" 2>&1 &
  beside_pids[$name]=$!
  set +m
  echo "== beside: $name (started)"
}

# tree_of <pid>: the process and every process below it. Ninja starts each
# job in a process group of its own, so a signal to the beside job's group
# does not reach its compilers.
tree_of() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do
    tree_of "$child"
  done
}

# paused <name> / resumed <name>: stops a beside job with everything it
# started, and lets it go on. The second round stops what a process forked
# while the first went down the tree.
paused() {
  local _
  for _ in 1 2; do
    # shellcheck disable=SC2046 # one word per process
    kill -STOP $(tree_of "${beside_pids[$1]}") 2>/dev/null || true
  done
  echo "== beside: $1 (stopped)"
}
resumed() {
  # shellcheck disable=SC2046 # one word per process
  kill -CONT $(tree_of "${beside_pids[$1]}") 2>/dev/null || true
  echo "== beside: $1 (going on)"
}

joined() {
  local name=$1 status=0
  wait "${beside_pids[$name]}" || status=$?
  local log=${beside_logs[$name]} line
  line=$(tail -n 1 "$log")
  if ((status)) || [[ -n "${ZEVRAT_CI_VERBOSE:-}" ]]; then
    cat "$log"
  fi
  rm -f "$log"
  local took=${line#*: "$name": }
  timings+=("$(printf '%-32s %9s' "$name (beside)" "${took%%,*}")")
  echo "$line"
  return "$status"
}

# tsan_build [jobs]: builds the TSan tree's test executables.
tsan_build() {
  local targets
  targets=$(targets_of build/tsan "${tsan_labels[@]}") || return
  # shellcheck disable=SC2086 # one word per target
  cmake --build --preset tsan -j "${1:-$jobs}" --target $targets
}

# Further CI steps (fuzz corpus replays, the architecture page's check).
# Each is run once with `build`, beside the ASan build or the TSan tests, and
# once without an argument, beside the TSan tests. A step whose script holds
# the line "# ci.d: needs no build" (it checks the sources with python3 alone)
# runs whole beside the package install instead, when python3 is there before
# it.
ci_steps=()
early_ci_steps=()
for ci_step in tools/ci.d/*.sh; do
  if [[ ! -e "$ci_step" ]]; then
    continue
  elif grep -qx '# ci.d: needs no build' "$ci_step" && command -v python3 >/dev/null; then
    early_ci_steps+=("$ci_step")
  else
    ci_steps+=("$ci_step")
  fi
done
ci_builds() {
  local ci_step
  for ci_step in "${ci_steps[@]}"; do
    bash "$ci_step" build || return
  done
}
# ci_checks <steps...>: runs each step whole, naming it first.
ci_checks() {
  local ci_step
  for ci_step in "$@"; do
    echo "== $ci_step"
    bash "$ci_step" || return
  done
}
ci_builds_and_checks() {
  ci_builds && ci_checks "${ci_steps[@]}"
}

# The jobs a build beside the ASan build may run: as many as the machine's
# memory holds heavy jobs beyond the ASan build's own, at most as many as it
# has; none when that is none.
heavy_job_mb=${ZEVRAT_HEAVY_JOB_MB:-2048}
memory_mb=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)
beside_jobs=$((memory_mb / heavy_job_mb - jobs))
((beside_jobs <= jobs)) || beside_jobs=$jobs

if ((${#early_ci_steps[@]})); then
  beside "ci.d: checks" ci_checks "${early_ci_steps[@]}"
fi
step "install packages" bash tools/install-deps.sh
beside "tsan: configure" configure tsan
step "asan: configure" configure asan
if ((beside_jobs > 0)); then
  joined "tsan: configure"
  beside "tsan: build" tsan_build "$beside_jobs"
  beside "ci.d: builds" ci_builds
  step "asan: build" cmake --build --preset asan -j "$jobs"
  paused "tsan: build"
  paused "ci.d: builds"
  step "asan: every test" run_ctest build/asan
  resumed "tsan: build"
  step "tsan: build (rest)" joined "tsan: build"
  resumed "ci.d: builds"
  step "ci.d: builds (rest)" joined "ci.d: builds"
  beside "ci.d: steps" ci_checks "${ci_steps[@]}"
else
  step "asan: build" cmake --build --preset asan -j "$jobs"
  joined "tsan: configure"
  step "asan: every test" run_ctest build/asan
  step "tsan: build" tsan_build
  beside "ci.d: steps" ci_builds_and_checks
fi
# The tools/ci.d checks run beside the TSan tests, most of which one long test
# runs alone. They are never stopped: a fuzz run counts its time limits on
# the wall clock.
pattern="^($(IFS='|'; echo "${tsan_labels[*]}"))\$"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 suppressions=$top/tools/tsan.supp}"
step "tsan: threaded tests" run_ctest build/tsan -L "$pattern"
step "ci.d: steps (rest)" joined "ci.d: steps"
if ((${#early_ci_steps[@]})); then
  step "ci.d: checks (rest)" joined "ci.d: checks"
fi
echo "All tests passed."
