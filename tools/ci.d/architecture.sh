#!/usr/bin/env bash
# ci.d: needs no build
# Checks docs/architecture.md against the tree (tools/check_architecture.py):
# every library folder under desktop/ has a row, no row names a file, folder
# or text that is gone, and the page describes no work to come outside its
# section for it. Then runs the check's own cases
# (tools/tests/test_check_architecture.py: a planted stale row, text or word
# fails, naming it). With the argument `build` there is nothing to build.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
[[ "${1:-}" != build ]] || exit 0
python3 "$top/tools/check_architecture.py" "$top"
python3 -m unittest discover -s "$top/tools/tests" -p 'test_check_architecture.py'
echo "docs/architecture.md matches the tree; the check fails on a stale row."
