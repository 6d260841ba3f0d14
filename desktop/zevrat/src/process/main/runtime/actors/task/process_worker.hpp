#pragma once

// A worker of the pool that runs its requests in one `task_worker` service:
// one request at a time, one affinity for its whole life. Its message loop
// hands updates to the task actor's updates queue and each outcome to the
// `execute` that waits for it.
//
// When the loop ends for any reason but the worker's own drop (the service
// ended, or a result found no waiter), the worker is finished: every waiter
// gets `Crashed`, every later `execute` answers `Crashed` at once, and the
// worker lets go of its service; the pool drops it once it has been idle.

#include "process/main/runtime/actors/task/task_actor.hpp"
#include "service/services/task_worker/serve.hpp"

#include <atomic>
#include <mutex>

namespace zevrat::process::main::runtime::actors::task {

namespace worker_messages = zevrat::service::services::task_worker;

// What a worker needs of its service: a way to send it messages. The
// service's messages arrive on the receiver given to `ProcessTaskWorker::start`,
// which closes when the service ends.
class TaskServiceConnection {
public:
    virtual ~TaskServiceConnection() = default;
    virtual asio::awaitable<Result<void>> send(worker_messages::MainMessage message) = 0;
};

class ProcessTaskWorker final : public zevrat::task::TaskWorker {
public:
    static std::shared_ptr<ProcessTaskWorker> start(rt::Executor executor, zevrat::task::TaskAffinity affinity,
        std::shared_ptr<TaskServiceConnection> connection, rt::Receiver<worker_messages::ServiceMessage> incoming,
        UpdatesSender updates);
    ~ProcessTaskWorker() override;

    // "[Process ({"key": "value", ...})]"
    std::string name() const override;
    bool accepts(zevrat::task::TaskRequest const& request) const override;
    asio::awaitable<bool> is_busy() override;
    asio::awaitable<rt::TimePoint> last_active() override;
    asio::awaitable<zevrat::task::TaskOutcome> execute(SharedTaskRequest request) override;
    asio::awaitable<Result<void>> cancel(TaskRequestId id) override;

    struct Shared {
        rt::Mutex<std::unordered_map<TaskRequestId, rt::OneshotSender<zevrat::task::TaskOutcome>>> pending;
        std::atomic<bool> finished = false;
        std::mutex connection_mutex; // never held across a wait
        std::shared_ptr<TaskServiceConnection> connection;
    };

private:
    ProcessTaskWorker() = default;

    zevrat::task::TaskAffinity m_affinity;
    std::shared_ptr<rt::Mutex<bool>> m_execution_lock = std::make_shared<rt::Mutex<bool>>();
    std::shared_ptr<rt::Mutex<rt::TimePoint>> m_last_active;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    rt::CancellationToken m_stop;
};

}
