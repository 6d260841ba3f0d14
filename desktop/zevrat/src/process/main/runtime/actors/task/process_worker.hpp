#pragma once

// A worker of the pool that runs its requests in one `task_worker` service:
// one request at a time, one affinity for its whole life. It hands updates to
// the task actor's updates queue and each outcome to the `execute` that waits
// for it.
//
// One task on the main runtime, with a request queue of 8 (executions, busy
// and activity questions, cancellations), the service's incoming messages
// and a stop token, cancelled when the worker is dropped. Only that task
// touches the service connection, the requests sent and not yet answered,
// the executions waiting for their turn and the activity stamp. `name` and
// `accepts` read the affinity, which never changes, in the caller's task.
//
// When the service's messages end for any reason but the worker's own drop
// (the service ended, or a result found no waiter), the worker is finished:
// every waiter gets `Crashed`, every later `execute` answers `Crashed` at
// once, it accepts no request any more (the pool starts another worker for
// the next one) and lets go of its service; the pool drops it once it has
// been idle.
//
// A cancelled request whose outcome has not come `cancel_grace` after its
// cancel was sent has a body that does not end (a read that never returns,
// on a disk or mount gone bad): the worker kills its service, waits up to
// `kill_wait` for the exit, so that what the body held (a partial's lock)
// is let go, answers the request `Cancelled` and is finished.

#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/tasks/wire.hpp>

#include <atomic>
#include <chrono>

namespace zevrat::process::main::runtime::actors::task {

namespace worker_messages = zevrat::tasks::wire;

// What a worker needs of its service: a way to send it messages. The
// service's messages arrive on the receiver given to `ProcessTaskWorker::start`,
// which closes when the service ends.
class TaskServiceConnection {
public:
    virtual ~TaskServiceConnection() = default;
    virtual asio::awaitable<Result<void>> send(worker_messages::MainMessage message) = 0;
    // Kills the service at once and waits up to `timeout` for its exit;
    // false when it had not exited by then.
    virtual asio::awaitable<bool> kill(rt::Duration timeout) = 0;
};

class ProcessTaskWorker final : public zevrat::task::TaskWorker {
public:
    static constexpr std::size_t request_capacity = 8;
    static constexpr rt::Duration cancel_grace = std::chrono::seconds(2);
    static constexpr rt::Duration kill_wait = std::chrono::seconds(1);

    static std::shared_ptr<ProcessTaskWorker> start(rt::Executor executor, zevrat::task::TaskAffinity affinity,
        std::shared_ptr<TaskServiceConnection> connection, rt::Receiver<worker_messages::ServiceMessage> incoming,
        UpdatesSender updates);
    ~ProcessTaskWorker() override;

    // "[Process ({"key": "value", ...})]"
    std::string name() const override;
    bool accepts(zevrat::task::TaskRequest const& request) const override;
    // True from the start of an execution until its outcome is answered.
    asio::awaitable<bool> is_busy() override;
    // The worker's start, then the end of its latest execution.
    asio::awaitable<rt::TimePoint> last_active() override;
    asio::awaitable<zevrat::task::TaskOutcome> execute(SharedTaskRequest request) override;
    // Sends the cancellation; "Process task worker has ended" once the
    // worker has let go of its service.
    asio::awaitable<Result<void>> cancel(TaskRequestId id) override;

    struct Execute {
        SharedTaskRequest request;
        rt::OneshotSender<zevrat::task::TaskOutcome> reply;
    };
    struct IsBusy {
        rt::OneshotSender<bool> reply;
    };
    struct LastActive {
        rt::OneshotSender<rt::TimePoint> reply;
    };
    struct Cancel {
        TaskRequestId id = 0;
        rt::OneshotSender<Result<void>> reply;
    };
    using Request = std::variant<Execute, IsBusy, LastActive, Cancel>;

private:
    ProcessTaskWorker() = default;

    zevrat::task::TaskAffinity m_affinity;
    // Set by the worker's task once it is finished; read by `accepts`.
    std::shared_ptr<std::atomic<bool>> m_finished = std::make_shared<std::atomic<bool>>(false);
    // Sending does not change the worker.
    mutable rt::Sender<Request> m_requests;
    rt::CancellationToken m_stop;
};

}
