#pragma once

// The `task_worker` messages as they travel, turned into the service body's
// typed messages and back. Task values travel as tagged objects; each side
// reads them with its registry of the value's family, so a worker reads only
// the arguments it can run and the main process only the updates and
// results it knows.

#include "service/services/task_worker/serve.hpp"
#include "service/types/task_worker.hpp"

#include <zevrat/task/registry.hpp>

namespace zevrat::service::services::task_worker {

// The three registries one side reads with; each must outlive its users.
struct Registries {
    task::TaskValueRegistry<task::TaskArgs> const* args = nullptr;
    task::TaskValueRegistry<task::TaskUpdate> const* updates = nullptr;
    task::TaskValueRegistry<task::TaskResult> const* results = nullptr;
};

// A request's wire form: the arguments tagged, keys sorted. Fails only when
// the arguments cannot be written.
Result<service::TaskRequest> write_request(task::TaskRequest const& request);
// Reads a request's arguments with `args`; the fields around them were
// checked when the message was parsed.
Result<task::SharedTaskRequest> read_request(service::TaskRequest const& wire, task::TaskValueRegistry<task::TaskArgs> const& args);

Result<TaskWorkerMainMessage> write_main(MainMessage const& message);
Result<MainMessage> read_main(TaskWorkerMainMessage const& message, Registries const& registries);

Result<TaskWorkerServiceMessage> write_service(ServiceMessage const& message);
Result<ServiceMessage> read_service(TaskWorkerServiceMessage const& message, Registries const& registries);

}
