#!/usr/bin/env bash
# ci.d: needs no build
# Checks that no code under desktop/, tests included, holds a lock across an
# await without the reason it must (tools/lock_await_check.py), then runs the
# check's own cases (tools/tests/test_lock_await_check.py: each form of
# holding a lock is reported, a released guard is not). With the argument
# `build` there is nothing to build.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
[[ "${1:-}" != build ]] || exit 0
python3 "$top/tools/lock_await_check.py" "$top/desktop"
python3 -m unittest discover -s "$top/tools/tests" -p 'test_lock_await_check.py'
echo "No lock is held across an await without its reason; the check reports each form it knows."
