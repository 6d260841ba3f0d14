#pragma once

// The pool's spawner of process workers: each worker gets a `task_worker`
// service of its own, started through the IPC manager, and keeps it for its
// whole life. The service's messages are read with the main side's registries
// on their way to the worker; one that cannot be read ends the worker's view
// of its service (its waiters get `Crashed`), as the service's end would.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/task/process_worker.hpp"
#include "service/services/task_worker/wire.hpp"

namespace zevrat::process::main::runtime::actors::task {

class TaskSpawner final : public zevrat::task::TaskWorkerSpawner {
public:
    // `registries` must outlive the spawner and every worker it starts.
    TaskSpawner(rt::Executor executor, ipc::IpcManager manager, UpdatesSender updates,
        worker_messages::Registries const& registries);

    asio::awaitable<Result<std::shared_ptr<zevrat::task::TaskWorker>>> spawn_worker(SharedTaskRequest request) override;

private:
    rt::Executor m_executor;
    ipc::IpcManager m_manager;
    UpdatesSender m_updates;
    worker_messages::Registries const* m_registries;
};

}
