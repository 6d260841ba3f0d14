#!/usr/bin/env bash
# Builds the optimized program and recording_bench (the `release` preset) and
# runs the benchmark's --frames-kept takes on two cores: the share of a 30 fps
# screen file's frames kept while the moving screen and the microphone (and
# then the fake camera too) record, beside ffmpeg encoding the same frames.
# Usage: frames_kept.sh [the benchmark's --frames-kept arguments]; the cores
# are ZEVRAT_BENCH_CORES (`0,1` by default, as `taskset -c` reads them).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release --target zevrat recording_bench zevrat-fake-camera
exec taskset -c "${ZEVRAT_BENCH_CORES:-0,1}" build/release/bench/recording_bench/recording_bench --frames-kept "$@"
