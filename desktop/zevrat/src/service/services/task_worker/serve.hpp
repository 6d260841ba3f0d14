#pragma once

// The body of the `task_worker` service, apart from the wire: it starts every
// request it is sent as a task of its own, forwards each update the task
// sends and its one outcome, and cancels a running request on demand. The
// caller turns IPC messages into `MainMessage`s and `ServiceMessage`s back.
//
// Each running request keeps its own cancellation token until its outcome is
// delivered, so a cancel reaches whichever request it names, also when later
// requests started meanwhile.

#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/task/task.hpp>
#include <zevrat/tasks/wire.hpp>

#include <chrono>
#include <functional>
#include <span>

namespace zevrat::service::services::task_worker {

using tasks::wire::CancelTask;
using tasks::wire::MainMessage;
using tasks::wire::ResultMessage;
using tasks::wire::ServiceMessage;
using tasks::wire::UpdateMessage;

// Queues one message for the main process; an error ends the service.
using Send = std::function<asio::awaitable<Result<void>>(ServiceMessage)>;

// How long the requests still running when the service ends (`shutdown`
// cancelled, or `incoming` closed: the main process is gone) have to end
// once cancelled; below the time a service whose parent died is given.
inline constexpr rt::Duration abandon_limit = std::chrono::milliseconds(1500);

// Runs until `shutdown` is cancelled or `incoming` closes (success), or until
// a request names a kind that `kinds` lacks ("Failed to find task for kind: ")
// or a message cannot be sent (that error). A body that throws is answered
// with `Crashed` and logged as "Task '<id>' panicked: <what>". At its end the
// requests still running are cancelled and waited for, up to
// `abandon_limit`; `stuck` runs when one has not ended by then.
asio::awaitable<Result<void>> serve(rt::Receiver<MainMessage> incoming, Send send, rt::CancellationToken shutdown,
    std::span<task::TaskDescriptor const> kinds, std::function<void()> stuck = {});

}
