/*
 * Runs a worker's body on a named thread and keeps how it ended until someone asks. The thread and
 * its WorkerThread share one outcome, which the thread fills as its last step and join reads after
 * waiting, so the result outlives whichever side goes first.
 */
#include "service/services/local_capture/record/worker.hpp"

#include "service/worker_thread.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <mutex>
#include <system_error>

namespace zevrat::service::services::local_capture::record {

namespace {
    constexpr char const* worker_target = "zevrat::service::services::local_capture::record";
}

std::string debug_form(EncodeWorkerResponse const& response)
{
    return std::visit(
        [](auto const& variant) -> std::string {
            using T = std::decay_t<decltype(variant)>;
            // The last branch takes whatever is left, so a new alternative needs its own branch or
            // it would be named FinalizationError.
            if constexpr (std::is_same_v<T, worker_response::InitializationSuccess>)
                return "InitializationSuccess";
            else if constexpr (std::is_same_v<T, worker_response::InitializationError>)
                return "InitializationError(" + variant.error.to_string() + ")";
            else if constexpr (std::is_same_v<T, worker_response::FinalizationSuccess>)
                return "FinalizationSuccess";
            else
                return "FinalizationError(" + variant.error.to_string() + ")";
        },
        response);
}

// Written by the thread before it ends, read after the join.
struct WorkerThread::Shared {
    std::mutex mutex;
    WorkerOutcome outcome;
};

WorkerThread::WorkerThread(std::shared_ptr<std::thread> thread, std::shared_ptr<Shared> shared)
    : m_thread(std::move(thread))
    , m_shared(std::move(shared))
{
}

WorkerThread::~WorkerThread()
{
    // Destroying a std::thread that is still joinable ends the process, hence the detach. After a
    // move m_thread is null and there is nothing to let go.
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

Result<WorkerThread> WorkerThread::start(std::string name, std::function<Result<void>()> body)
{
    auto shared = std::make_shared<Shared>();
    try {
        // The thread holds its own reference to the shared outcome, so it can still write there
        // after being detached.
        auto thread = std::make_shared<std::thread>([name, body = std::move(body), shared] {
            platform::set_current_thread_name(name);
            std::optional<Error> fatal;
            auto panic = run_reporting_panics([&] {
                auto result = body();
                if (!result)
                    fatal = std::move(result).error();
            });
            if (fatal)
                ZV_ERROR(worker_target, "Worker thread '{}' ended with an error: {}", name, fatal->to_string());
            // Locked only once the body is done, so the lock is never held while the worker works.
            std::lock_guard lock(shared->mutex);
            shared->outcome.panic = std::move(panic);
            shared->outcome.fatal = std::move(fatal);
        });
        return WorkerThread(std::move(thread), std::move(shared));
    } catch (std::system_error const& error) {
        // Only a failed thread start lands here; what the body throws stays on its own thread.
        return Error("Failed to spawn thread " + name + ": " + error.what());
    }
}

asio::awaitable<WorkerOutcome> WorkerThread::join()
{
    // Local copies keep the thread object and the outcome alive while the coroutine is suspended,
    // even if this WorkerThread is moved from meanwhile.
    auto thread = m_thread;
    auto shared = m_shared;
    if (thread && thread->joinable()) {
        // Joining blocks: on the blocking pool, so the runtime runs on.
        auto wait = [thread] { thread->join(); };
        co_await rt::spawn_blocking(std::move(wait));
    }
    std::lock_guard lock(shared->mutex);
    // The outcome is copied, not moved, so a later join finds the thread no longer joinable and
    // gives the same answer at once.
    co_return shared->outcome;
}

}
