#pragma once

// The pool's spawner of process workers: each worker gets a `task_worker`
// service of its own, started through the IPC manager, and keeps it for its
// whole life. The service's messages are read with the registries the
// spawner was given; one whose task value could not be read ends the
// worker's view of its service (its waiters get `Crashed`), as the service's
// end would. Starting a worker starts a process: the pool does it in a task
// of its own.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/task/process_worker.hpp"

namespace zevrat::process::main::runtime::actors::task {

class TaskSpawner final : public zevrat::task::TaskWorkerSpawner {
public:
    // `registries` must outlive the spawner and its workers.
    TaskSpawner(rt::Executor executor, ipc::IpcManager manager, UpdatesSender updates,
        zevrat::tasks::wire::Registries const& registries);

    asio::awaitable<Result<std::shared_ptr<zevrat::task::TaskWorker>>> spawn_worker(SharedTaskRequest request) override;

private:
    rt::Executor m_executor;
    ipc::IpcManager m_manager;
    UpdatesSender m_updates;
    zevrat::tasks::wire::Registries m_registries;
};

}
