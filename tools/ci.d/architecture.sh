#!/usr/bin/env bash
# Checks that every library folder under desktop/ has a row in the "Where
# things live" table of docs/architecture.md (tools/check_architecture.py),
# then that the check itself still fails: on a copy of the page and of the
# folders' CMakeLists.txt files with one made-up library folder added, it
# must fail and name that folder. With the argument `build` there is nothing
# to build.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
[[ "${1:-}" != build ]] || exit 0
check="$top/tools/check_architecture.py"
python3 "$check" "$top"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/docs"
cp "$top/docs/architecture.md" "$scratch/docs/"
(cd "$top" && find desktop -name CMakeLists.txt -print0) | while IFS= read -r -d '' lists; do
  mkdir -p "$scratch/$(dirname "$lists")"
  cp "$top/$lists" "$scratch/$lists"
done
python3 "$check" "$scratch" >/dev/null || {
  echo "The architecture check fails on a plain copy of the tree" >&2
  exit 1
}
made_up=desktop/foundation/zevrat-made-up
mkdir -p "$scratch/$made_up"
echo 'zevrat_library(zevrat-made-up SOURCES src/made_up.cpp DEPS zevrat-base)' >"$scratch/$made_up/CMakeLists.txt"
if output=$(python3 "$check" "$scratch"); then
  echo "The architecture check passed a library folder with no row ($made_up)" >&2
  exit 1
fi
if ! grep -qx "  $made_up" <<<"$output"; then
  echo "The architecture check failed without naming $made_up:" >&2
  echo "$output" >&2
  exit 1
fi
echo "Every library folder has a row in docs/architecture.md; the check fails on a made-up one."
