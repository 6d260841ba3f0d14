#!/usr/bin/env bash
# Builds the JSON text reader's libFuzzer target with clang 16 (ASan+UBSan), the
# compiler of every other tree, in its own tree and replays the committed corpus, then fuzzes from it for a few
# seconds. New inputs go to a temporary folder, never into the repository.
# With the argument `build` it only builds the target.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$top/build/json-fuzz"
corpus="$top/desktop/foundation/zevrat-json/fuzz/corpus"
cmake -S "$top" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DZEVRAT_FUZZ=ON -DZEVRAT_SANITIZE=asan -DZEVRAT_BENCH=OFF >/dev/null
cmake --build "$tree" --target zevrat-json-fuzz -j "$(nproc)"
[[ "${1:-}" != build ]] || exit 0
fuzzer="$(find "$tree" -name zevrat-json-fuzz -type f -perm -u+x | head -n 1)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Every committed input once, then a short run seeded from them.
"$fuzzer" -runs=0 "$corpus"
"$fuzzer" -max_total_time="${JSON_FUZZ_SECONDS:-5}" -detect_leaks=1 -timeout=5 "$scratch" "$corpus" 2>&1 | tail -n 3
