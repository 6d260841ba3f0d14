#pragma once

// The `task_worker` messages as they travel, turned into the service body's
// messages and back. Task values travel as tagged objects inside the
// messages and are read by the messages' own readers, with the registries
// the process installed at start-up (`install_registries`): the worker
// process reads the arguments it can run, the main process the updates and
// results it knows. A value that could not be read reaches these functions
// as its read error, which ends the worker or the service the way an
// unreadable message does.

#include "service/services/task_worker/serve.hpp"
#include "service/types/task_worker.hpp"

#include <zevrat/task/registry.hpp>

namespace zevrat::service::services::task_worker {

// The three registries one process reads with; each must outlive its users.
struct Registries {
    task::TaskValueRegistry<task::TaskArgs> const* args = nullptr;
    task::TaskValueRegistry<task::TaskUpdate> const* updates = nullptr;
    task::TaskValueRegistry<task::TaskResult> const* results = nullptr;
};

// Makes `registries` the ones every task-worker message of this process is
// read with, and returns those installed before. Called at start-up before
// the first message can arrive; tests put the earlier ones back.
Registries install_registries(Registries const& registries);

// Installs registries for one scope and puts the earlier ones back at its end
// (tests and benches that read messages with registries of their own).
class ScopedRegistries {
public:
    explicit ScopedRegistries(Registries const& registries)
        : m_before(install_registries(registries))
    {
    }
    ~ScopedRegistries() { install_registries(m_before); }
    ScopedRegistries(ScopedRegistries const&) = delete;
    ScopedRegistries& operator=(ScopedRegistries const&) = delete;

private:
    Registries m_before;
};

// A request's wire form. Fails when it has no arguments or they cannot be
// written.
Result<service::TaskRequest> write_request(task::TaskRequest const& request);
// The request that `wire` carries, or the error its arguments were read with.
Result<task::SharedTaskRequest> read_request(service::TaskRequest const& wire);

Result<TaskWorkerMainMessage> write_main(MainMessage const& message);
Result<MainMessage> read_main(TaskWorkerMainMessage const& message);

Result<TaskWorkerServiceMessage> write_service(ServiceMessage const& message);
Result<ServiceMessage> read_service(TaskWorkerServiceMessage const& message);

}
