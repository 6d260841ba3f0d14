#pragma once

// The messages between the main process and a `task_worker` process, as the
// two sides hold them, and their wire forms (the generated
// `service/types/task_worker.hpp`). Task values travel as tagged objects
// inside the messages; each side reads them with the registries it is given:
// the worker process the arguments it can run, the main process the updates
// and results it knows. A value that could not be read makes the reading
// function fail with its read error, which ends the worker or the service the
// way an unreadable message does.

#include "service/types/task_worker.hpp"

#include <zevrat/task/registry.hpp>

#include <variant>

namespace zevrat::tasks::wire {

// The three registries one side reads with; each must outlive its users. A
// null registry reads nothing ("No registry for these task values").
struct Registries {
    task::TaskValueRegistry<task::TaskArgs> const* args = nullptr;
    task::TaskValueRegistry<task::TaskUpdate> const* updates = nullptr;
    task::TaskValueRegistry<task::TaskResult> const* results = nullptr;
};

// From the main process: a request to run, or the cancellation of one.
struct CancelTask {
    task::TaskRequestId id = 0;
};
using MainMessage = std::variant<task::SharedTaskRequest, CancelTask>;

// From the worker process: one update of a running request, or its outcome.
struct UpdateMessage {
    task::TaskRequestId id = 0;
    task::SharedTaskUpdate update;
};
struct ResultMessage {
    task::TaskRequestId id = 0;
    task::TaskOutcome outcome;
};
using ServiceMessage = std::variant<UpdateMessage, ResultMessage>;

// A request's wire form. Fails when it has no arguments or they cannot be
// written.
Result<service::TaskRequest> write_request(task::TaskRequest const& request);
// The request that `wire` carries, or the error its arguments were read with.
Result<task::SharedTaskRequest> read_request(service::TaskRequest const& wire, Registries const& registries);

Result<service::TaskWorkerMainMessage> write_main(MainMessage const& message);
Result<MainMessage> read_main(service::TaskWorkerMainMessage const& message, Registries const& registries);

Result<service::TaskWorkerServiceMessage> write_service(ServiceMessage const& message);
Result<ServiceMessage> read_service(service::TaskWorkerServiceMessage const& message, Registries const& registries);

}
