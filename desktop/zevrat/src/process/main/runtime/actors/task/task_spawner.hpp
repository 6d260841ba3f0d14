#pragma once

// The pool's spawner of process workers: each worker gets a `task_worker`
// service of its own, started through the IPC manager, and keeps it for its
// whole life. The service's messages arrive read with the registries the
// process installed; one whose task value could not be read ends the
// worker's view of its service (its waiters get `Crashed`), as the service's
// end would.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/task/process_worker.hpp"
#include "service/services/task_worker/wire.hpp"

namespace zevrat::process::main::runtime::actors::task {

class TaskSpawner final : public zevrat::task::TaskWorkerSpawner {
public:
    TaskSpawner(rt::Executor executor, ipc::IpcManager manager, UpdatesSender updates);

    asio::awaitable<Result<std::shared_ptr<zevrat::task::TaskWorker>>> spawn_worker(SharedTaskRequest request) override;

private:
    rt::Executor m_executor;
    ipc::IpcManager m_manager;
    UpdatesSender m_updates;
};

}
