#pragma once

// What the recording session shares with its worker threads: the answers a
// worker gives (one to its start, at most one to `Finalize`), and the thread
// itself. A worker body returns its fatal error instead of ending the
// process; an exception escaping it is caught at the thread's top. Either is
// kept for `join`, which waits on the runtime's blocking pool so the
// handler's thread never blocks on a worker.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/time/time.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace zevrat::service::services::local_capture::record {

namespace worker_response {
    struct InitializationSuccess { };
    struct InitializationError {
        Error error;
    };
    struct FinalizationSuccess { };
    struct FinalizationError {
        Error error;
    };
}

using EncodeWorkerResponse = std::variant<worker_response::InitializationSuccess,
    worker_response::InitializationError, worker_response::FinalizationSuccess, worker_response::FinalizationError>;

// The variant name, with the error in parentheses for the two error variants.
std::string debug_form(EncodeWorkerResponse const&);

// The request that asks a worker to finish its file and answer. `end` is
// where the source's media ends by the session's timing: a file whose last
// samples were dropped on a full queue is filled up to it (silence, or the
// last frame repeated).
struct Finalize {
    std::optional<zevrat::time::Time> end;
};

// How a worker thread ended.
struct WorkerOutcome {
    std::optional<std::string> panic; // what an escaped exception said
    std::optional<Error> fatal; // the error the body returned
};

class WorkerThread {
public:
    // Starts a thread named `name` running `body`. A returned error is logged
    // ("Worker thread '<name>' ended with an error: ...") and kept; so is an
    // escaped exception, reported as the thread's panic. Fails only when the
    // system cannot start a thread.
    static Result<WorkerThread> start(std::string name, std::function<Result<void>()> body);

    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&&) noexcept = default;
    // Lets a thread that was not joined run to its end on its own.
    ~WorkerThread();

    // Waits for the thread on the blocking pool and tells how it ended.
    asio::awaitable<WorkerOutcome> join();

private:
    struct Shared;
    WorkerThread(std::shared_ptr<std::thread> thread, std::shared_ptr<Shared> shared);

    std::shared_ptr<std::thread> m_thread;
    std::shared_ptr<Shared> m_shared;
};

}
