#!/usr/bin/env bash
# Checks that no code of the main process, the task framework, the service
# handles or the store waits holds a lock across an await
# (tools/lock_await_check.py), then that the check still fails on a small
# coroutine that does. With the argument `build` there is nothing to build.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
[[ "${1:-}" != build ]] || exit 0
check="$top/tools/lock_await_check.py"
python3 "$check" \
  "$top/desktop/zevrat/src/process/main" \
  "$top/desktop/foundation/zevrat-task" \
  "$top/desktop/zevrat/src/service" \
  "$top/desktop/zevrat/src/util"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/held.cpp" <<'CPP'
asio::awaitable<void> Actor::save()
{
    auto guard = co_await m_projects->write();
    co_await m_database.write(guard->changes());
}
CPP
if output=$(python3 "$check" "$scratch"); then
  echo "The lock check passed a write guard held across an await" >&2
  exit 1
fi
if ! grep -q "held.cpp:4" <<<"$output"; then
  echo "The lock check failed without naming the await:" >&2
  echo "$output" >&2
  exit 1
fi
echo "No lock is held across an await; the check fails on one that is."
