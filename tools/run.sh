#!/usr/bin/env bash
# Installs what is missing, builds the program, and runs it with the given arguments.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target zevrat
exec build/dev/desktop/zevrat/zevrat "$@"
