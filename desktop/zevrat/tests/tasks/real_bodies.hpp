#pragma once

// Suites over the real task bodies in `zevrat service --service task_worker`
// children: the scripted kinds other suites of this process switch on are
// switched off, and a run's failure is read as the task gave it.

#include "../ipc/fixture.hpp"

#include <zevrat/task/task.hpp>
#include <zevrat/tasks/scripted.hpp>

#include <cstdlib>
#include <string>

namespace zevrat::testing {

class RealTaskBodiesTest : public IpcTest {
protected:
    static void SetUpTestSuite()
    {
        IpcTest::SetUpTestSuite();
        // The real kind table: the child must not run the scripted bodies.
        ::unsetenv(tasks::scripted::enable_variable);
    }
};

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
