#!/usr/bin/env bash
# Linker launcher for trees whose objects are only checked (tools/syntax-only.sh
# leaves empty files for them): links nothing and leaves an empty file where
# the executable or library would be, so targets that other targets wait for
# (a tool a test runs, a library a test loads) count as built.
set -euo pipefail
while (($#)); do
  if [[ "$1" == -o ]]; then
    : >"$2"
    exit 0
  fi
  shift
done
echo "link-nothing.sh: no -o in the link command" >&2
exit 1
