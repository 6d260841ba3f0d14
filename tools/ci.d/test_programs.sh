#!/usr/bin/env bash
# Checks that every program the tests start by name (window managers,
# compositing managers, X and sound tools, checkers such as ffprobe) is
# installed, from a package that tools/deps/debian-packages.txt names
# (tools/check_test_programs.py reads the names from the tests' sources), and
# fails naming each one that is not. Then runs the check's own cases
# (tools/tests/test_check_test_programs.py: a program missing from PATH or
# installed by hand fails, naming it). It looks at the installed programs, so
# it runs after the package install; with the argument `build` there is
# nothing to build.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
[[ "${1:-}" != build ]] || exit 0
python3 "$top/tools/check_test_programs.py" "$top"
python3 -m unittest discover -s "$top/tools/tests" -p 'test_check_test_programs.py'
echo "Every program the tests start is installed from the package list; the check fails on one that is not."
