#pragma once

// Suites over the real task bodies in `zevrat service --service task_worker`
// children of the shipped program (which runs its real kind table whatever
// the scripted bodies' variable says), and a run's failure read as the task
// gave it.

#include "../ipc/fixture.hpp"

#include <zevrat/task/task.hpp>

#include <string>

namespace zevrat::testing {

class RealTaskBodiesTest : public IpcTest { };

// The task's own failure (`Cancelled`, `Other("...")`), the other error's
// text, or "succeeded".
template<typename Value> std::string task_failure_of(Result<Value> const& answer)
{
    if (answer.has_value())
        return "succeeded";
    auto error = zevrat::task::task_error_of(answer.error());
    return error ? error->debug() : answer.error().to_string();
}

}
