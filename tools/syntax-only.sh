#!/usr/bin/env bash
# Compiler launcher for sources that are only checked: runs the compile command
# it is given with -fsyntax-only (parsing and template instantiation, no code)
# and leaves an empty file where the object would be, so the build tool sees
# the step done until a source or a header changes.
set -euo pipefail
out=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  if [[ "${args[i]}" == -o ]]; then
    out="${args[i + 1]}"
  fi
done
"$@" -fsyntax-only
if [[ -n "$out" ]]; then
  : >"$out"
fi
