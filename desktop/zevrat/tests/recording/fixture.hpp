#pragma once

// What the recording actors' tests share: the task actor over workers that
// answer from a script (one worker per request running at once, each run
// counted by kind), and the command loop of the project tests, which applies
// every store command to a real store manager and keeps what went by.

#include "../projects/fixture.hpp"

#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/tasks/table.hpp>
#include <zevrat/test_support/co_assert.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zevrat::recording_testing {

using namespace zevrat::projects_testing;
using process::main::runtime::actors::task::TaskActor;
using process::main::runtime::actors::task::TaskActorHandle;
using process::main::runtime::actors::task::UpdatesSender;

// The answer to one request, awaited in the worker, so a script may hold a
// run until the test lets it go.
using Script = std::function<asio::awaitable<zevrat::task::TaskOutcome>(zevrat::task::SharedTaskRequest)>;

struct ScriptedTasks {
    Script script;
    std::map<std::string, int> runs;

    int runs_of(std::string const& kind) const
    {
        auto found = runs.find(kind);
        return found == runs.end() ? 0 : found->second;
    }
};

class ScriptedWorker final : public zevrat::task::TaskWorker {
public:
    explicit ScriptedWorker(std::shared_ptr<ScriptedTasks> tasks)
        : m_tasks(std::move(tasks))
    {
    }
    std::string name() const override { return "[scripted worker]"; }
    bool accepts(zevrat::task::TaskRequest const&) const override { return true; }
    asio::awaitable<bool> is_busy() override { co_return m_busy; }
    // The pool drops a worker idle for a second, as it does a process.
    asio::awaitable<rt::TimePoint> last_active() override
    {
        if (!m_last_active)
            m_last_active = co_await rt::now();
        co_return *m_last_active;
    }
    asio::awaitable<zevrat::task::TaskOutcome> execute(zevrat::task::SharedTaskRequest request) override
    {
        m_busy = true;
        ++m_tasks->runs[request->kind];
        auto tasks = m_tasks;
        auto outcome = co_await tasks->script(std::move(request));
        m_busy = false;
        m_last_active = co_await rt::now();
        co_return outcome;
    }
    asio::awaitable<Result<void>> cancel(zevrat::task::TaskRequestId) override { co_return Result<void> {}; }

private:
    std::shared_ptr<ScriptedTasks> m_tasks;
    bool m_busy = false;
    std::optional<rt::TimePoint> m_last_active;
};

class ScriptedSpawner final : public zevrat::task::TaskWorkerSpawner {
public:
    explicit ScriptedSpawner(std::shared_ptr<ScriptedTasks> tasks)
        : m_tasks(std::move(tasks))
    {
    }
    asio::awaitable<Result<std::shared_ptr<zevrat::task::TaskWorker>>> spawn_worker(zevrat::task::SharedTaskRequest) override
    {
        co_return std::shared_ptr<zevrat::task::TaskWorker>(std::make_shared<ScriptedWorker>(m_tasks));
    }

private:
    std::shared_ptr<ScriptedTasks> m_tasks;
};

// The application's task actor, its workers replaced by the script.
inline TaskActorHandle scripted_task_actor(rt::Executor executor, std::shared_ptr<ScriptedTasks> tasks)
{
    return TaskActor::spawn_with(
        std::move(executor),
        [tasks](UpdatesSender) { return std::make_shared<ScriptedSpawner>(tasks); },
        std::make_shared<process::main::runtime::actors::task::KindTableFilter>(zevrat::tasks::kinds()), nullptr);
}

template<typename R, typename Form> zevrat::task::TaskOutcome result_of(Form form)
{
    return zevrat::task::SharedTaskResult(std::make_shared<R>(std::move(form)));
}

}
