#!/usr/bin/env bash
# Compiler launcher for sources that are only checked: runs the compile command
# it is given with -fsyntax-only (parsing and template instantiation, no code)
# and leaves an empty file where the object would be, so the build tool sees
# the step done until a source or a header changes.
#
# ccache keeps no result of a syntax check, so this launcher keeps its own: a
# check that passed leaves a stamp named by the hash of the preprocessed
# source and of the command (checkout paths and the options of
# CCACHE_IGNOREOPTIONS taken out, as ccache does), and the same check in any
# checkout is then skipped.
# CCACHE_DISABLE turns that off too.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
# The command without its output path; `out` is that path.
out=
command=()
while (($#)); do
  if [[ "$1" == -o ]]; then
    out="$2"
    shift 2
  else
    command+=("$1")
    shift
  fi
done

stamp=
if [[ -z "${CCACHE_DISABLE:-}" ]]; then
  stamps="${XDG_CACHE_HOME:-$HOME/.cache}/zevrat/syntax-checked"
  # The command and the preprocessed text without line markers, both with the
  # checkout's path taken out: the text holds it where a definition names a
  # file of the build tree, and a unit that checks several benchmarks carries
  # any one benchmark's such definitions. Preprocessing writes the dependency
  # file too, which the build tool reads after a skipped check as after a run
  # one.
  # The options ccache is told to ignore (a trailing * matching any rest)
  # stay out of the key too.
  read -ra ignore <<<"${CCACHE_IGNOREOPTIONS:-}"
  keyed=()
  for arg in "${command[@]}"; do
    for ignored in "${ignore[@]}"; do
      # shellcheck disable=SC2053 # the ignored option is a pattern
      [[ "$arg" == $ignored ]] && continue 2
    done
    keyed+=("$arg")
  done
  top_pattern=$(printf '%s\n' "$top" | sed 's/[]\/$*.^[]/\\&/g')
  key=$({
    printf '%s\n' "${keyed[@]}"
    "${command[@]}" -E -P
  } | sed "s/$top_pattern//g" | sha256sum)
  stamp="$stamps/${key%% *}"
  if [[ -e "$stamp" ]]; then
    [[ -z "$out" ]] || : >"$out"
    exit 0
  fi
fi

"${command[@]}" -fsyntax-only
if [[ -n "$stamp" ]]; then
  mkdir -p "${stamp%/*}"
  : >"$stamp"
fi
if [[ -n "$out" ]]; then
  : >"$out"
fi
