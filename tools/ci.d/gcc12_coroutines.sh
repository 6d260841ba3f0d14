#!/usr/bin/env bash
# Checks the g++ 12 coroutine faults that rt/runtime.hpp tells the code to
# steer around, with the reproducers in tools/gcc12/: each is built by g++ 12
# at -O0 and at -O2 (with ASan, so a double destruction cannot pass
# unseen) and run twice. The form the tree writes (`named`) must run clean;
# the faulty form must still fail, or the note in runtime.hpp (and the
# named-first steps it asks for) no longer has a reason and this step says
# so. Skipped where g++-12 is not installed. With the argument `build` it
# only builds the reproducers (into build/gcc12, beside the TSan tests);
# without it, it builds what is missing or older than its source, then runs
# them.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
if ! command -v g++-12 >/dev/null; then
  echo "g++-12 is not installed: the coroutine faults are not checked."
  exit 0
fi
out="$top/build/gcc12"
mkdir -p "$out"
levels=(-O0 -O2)

build() {
  local source name level binary
  for source in "$top"/tools/gcc12/*.cpp; do
    name="$(basename "$source" .cpp)"
    for level in "${levels[@]}"; do
      binary="$out/$name$level"
      [[ "$binary" -nt "$source" ]] && continue
      g++-12 -std=c++20 "$level" -DASIO_STANDALONE -DASIO_NO_DEPRECATED -fsanitize=address -pthread \
        -o "$binary" "$source"
    done
  done
}

build
[[ "${1:-}" != build ]] || exit 0

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
for source in "$top"/tools/gcc12/*.cpp; do
  name="$(basename "$source" .cpp)"
  for level in "${levels[@]}"; do
    binary="$out/$name$level"
    if ! "$binary" named >"$scratch/out" 2>&1; then
      echo "$name $level: the named form fails:" >&2
      cat "$scratch/out" >&2
      failed=1
    fi
    # In a shell of its own, whose report of the crash goes nowhere.
    if ASAN_OPTIONS=detect_leaks=0 bash -c '"$0"' "$binary" >/dev/null 2>&1; then
      echo "$name $level: the fault no longer shows; drop its note in rt/runtime.hpp" >&2
      failed=1
    fi
  done
done
[[ $failed == 0 ]] || exit 1
echo "Each g++ 12 coroutine fault of rt/runtime.hpp still shows, and the named form avoids it."
