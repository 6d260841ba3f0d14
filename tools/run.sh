#!/usr/bin/env bash
# Installs what is missing, builds the optimized program (the `release`
# preset), and runs it with the given arguments.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zevrat
exec build/release/desktop/zevrat/bin/zevrat "$@"
