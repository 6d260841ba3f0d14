#pragma once

// Runtimes, tasks, blocking jobs and timers.
//
// A `Runtime` owns its io_contexts and the threads that run them:
// - `Flavor::MultiThread`: worker threads (the main process's runtime), each
//   running an io_context of its own. `spawn` places each new task on the
//   next worker in turn: its own worker, where its timers and I/O complete
//   and where a thread outside the runtime wakes it. An idle worker waits in
//   its own io_context, so waking one never waits for another worker to be
//   scheduled, as waking the idle threads of one shared io_context can (its
//   condition variable may hold the waker until the thread it woke before has
//   run).
// - `Flavor::CurrentThread`: no worker thread; tasks run only inside
//   `block_on`, on the calling thread (a component that asks for a runtime of
//   its own runs one on its own thread). With a manual clock, `block_on` moves
//   the clock to the next deadline whenever every task waits and no blocking
//   job runs, so tests of long waits take no real time.
// Each runtime also has a pool of threads for blocking work (`spawn_blocking`)
// and a `Clock`.
//
// A woken task runs on its own worker, beside the task that woke it, except
// a task handed its reply (a one-shot value) by another task of its runtime:
// woken alone by that task's step, it runs on the waking task's worker once
// that step, up to its next suspension, has ended. So a request and its reply,
// and the requests that follow to the same task, pass without waking a thread
// per message. Keep the steps between suspensions short and move long
// computations to `spawn_blocking`: the tasks queued on a worker wait for its
// step to end.
//
// Destroying a runtime stops its workers, waits for blocking jobs that are
// running (queued ones are dropped: their awaiting tasks are gone too), and then
// destroys every task that has not finished, running the destructors of its
// frame: senders and tokens held there are released as usual. Its io_contexts
// go only once every task is gone, since a frame destroyed on one worker may
// queue (the destruction of) a task of another.
//
// Tasks are `asio::awaitable`s. Pass coroutine arguments by value: a reference
// parameter dangles once the caller's frame moves on.

#include <zevrat/base/log.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/oneshot.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zevrat::rt {

enum class Flavor {
    MultiThread,
    CurrentThread,
};

struct RuntimeOptions {
    Flavor flavor = Flavor::MultiThread;
    // Worker threads of a multi-thread runtime; 0 means one per hardware thread.
    unsigned worker_threads = 0;
    // Threads of the pool for blocking work.
    unsigned blocking_threads = 4;
    // Prefix of the workers' thread names (the system keeps 15 characters).
    std::string thread_name = "rt-worker";
    Clock clock = Clock::system();
};

namespace detail {
    class BlockingPool;
    std::string describe_exception(std::exception_ptr const&);
    void log_task_failure(std::string_view name, std::exception_ptr const&);
    // Runs `job` on the blocking pool of the runtime of `executor`, then the step
    // it returns (the delivery of its outcome), once the job no longer counts as
    // running.
    void submit_blocking(Executor const& executor, std::function<std::function<void()>()> job);

    // A blocking job with its type erased: `run` does the work and keeps what
    // it yields for the awaiting task.
    class BlockingJob {
    public:
        virtual ~BlockingJob() = default;
        virtual void run() = 0;
    };

    struct WorkerSet;

    // Counts one task of a runtime for as long as the task's frame exists.
    class TaskSlot {
    public:
        explicit TaskSlot(std::shared_ptr<WorkerSet> workers);
        TaskSlot(TaskSlot&& other) noexcept = default;
        TaskSlot& operator=(TaskSlot&&) = delete;
        ~TaskSlot();

    private:
        std::shared_ptr<WorkerSet> m_workers;
    };

    // Where a task spawned from `executor` runs: the next worker of its runtime
    // (`executor` itself on an io_context no multi-thread runtime owns), and its
    // slot in the runtime's count of tasks.
    struct Placement {
        Executor executor;
        TaskSlot slot;
    };
    Placement place(Executor const& executor);

    // Runs `job` on the blocking pool of the current runtime and resumes once
    // it has run; an exception `run` threw is rethrown here. The one compiled
    // body behind every `spawn_blocking`, so each call site adds only its job.
    asio::awaitable<void> run_blocking(std::shared_ptr<BlockingJob> job);
}

class Runtime {
public:
    // Builds the runtime and starts its worker threads; fails when a thread
    // cannot be created.
    static Result<std::unique_ptr<Runtime>> create(RuntimeOptions options = {});
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    // The first worker's executor; tasks spawned on it are spread over every
    // worker.
    Executor executor() { return m_executor; }
    Clock const& clock() const { return m_options.clock; }
    Flavor flavor() const { return m_options.flavor; }

    // Runs `task` to its end and returns its value (or rethrows its exception)
    // on the calling thread, which must not be a worker of this runtime. On a
    // current-thread runtime this is where all of its tasks run.
    template<typename T> T block_on(asio::awaitable<T> task);

private:
    class WorkerContext;

    explicit Runtime(RuntimeOptions options);
    Result<void> start();
    void drive_until(std::function<bool()> const& finished);
    void drop_tasks();

    RuntimeOptions m_options;
    std::vector<std::unique_ptr<WorkerContext>> m_contexts;
    Executor m_executor;
    struct Threads;
    std::unique_ptr<Threads> m_threads;
};

// The handle of a spawned task. Dropping it detaches the task; `join` waits
// for it and yields its value, or an error when the task threw (the exception
// has been logged with the task's name) or was destroyed unfinished.
template<typename T> class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(OneshotReceiver<Result<T>> result)
        : m_result(std::move(result))
    {
    }

    asio::awaitable<Result<T>> join()
    {
        auto result = co_await m_result.recv();
        if (!result)
            co_return Error("task ended without a result");
        co_return std::move(result).value();
    }

    // The task's outcome if it has finished, without waiting.
    std::optional<Result<T>> try_join()
    {
        auto result = m_result.try_recv();
        if (!result)
            return std::nullopt;
        if (!*result)
            return Result<T>(Error("task ended without a result"));
        return std::move(*result).value();
    }

private:
    OneshotReceiver<Result<T>> m_result;
};

// Starts `task` on `executor`. An exception that escapes the task is logged at
// error level, target "zevrat::rt", as "Task '<name>' failed: <what>", and
// reaches the joiner as an error; it never passes silently.
template<typename T> JoinHandle<T> spawn(Executor const& executor, std::string name, asio::awaitable<T> task)
{
    auto [sender, receiver] = oneshot<Result<T>>();
    auto body = [](std::string name, asio::awaitable<T> task, OneshotSender<Result<T>> sender,
                    detail::TaskSlot) -> asio::awaitable<void> {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                (void)sender.send(Result<void> {});
            } else {
                (void)sender.send(Result<T>(co_await std::move(task)));
            }
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        detail::log_task_failure(name, failure);
        (void)sender.send(
            Result<T>(Error(fmt::format("Task '{}' failed: {}", name, detail::describe_exception(failure)))));
    };
    auto placement = detail::place(executor);
    asio::co_spawn(placement.executor,
        body(std::move(name), std::move(task), std::move(sender), std::move(placement.slot)), asio::detached);
    return JoinHandle<T>(std::move(receiver));
}

// Runs `job` on the blocking pool of the runtime of `executor` and returns at
// once; nothing waits for it. For work a caller joins by its own means (a
// latch, a counter under a lock); an exception `job` throws ends the process.
inline void post_blocking(Executor const& executor, std::function<void()> job)
{
    detail::submit_blocking(executor, [job = std::move(job)] {
        job();
        return std::function<void()>([] { });
    });
}

// Runs `job` on the blocking pool of the current runtime and yields its value;
// an exception thrown by `job` is rethrown in the awaiting task. The awaiting
// task's worker thread is free meanwhile.
template<typename F> asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F job)
{
    using R = std::invoke_result_t<F>;
    struct Job final : detail::BlockingJob {
        explicit Job(F f)
            : job(std::move(f))
        {
        }
        void run() override
        {
            // The job's captures are released on the pool thread once it has
            // run, whether it returned or threw.
            struct Release {
                std::optional<F>& job;
                ~Release() { job.reset(); }
            } release { job };
            if constexpr (std::is_void_v<R>)
                (*job)();
            else
                value.emplace((*job)());
        }
        std::optional<F> job;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    };
    auto state = std::make_shared<Job>(std::move(job));
    co_await detail::run_blocking(state);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*state->value);
}

// The current time on the clock of the current runtime.
asio::awaitable<TimePoint> now();

// Suspends the current task for `duration` (until `deadline`) on the clock of
// its runtime.
asio::awaitable<void> sleep(Duration duration);
asio::awaitable<void> sleep_until(TimePoint deadline);

// Lets the tasks already queued on the current worker run before the caller
// goes on. A loop whose `select` always finds a branch ready never suspends
// otherwise, and the tasks that feed its other branches wait as long.
asio::awaitable<void> yield_now();

// A timer branch of `select`. `Timeout::after(d)` counts from the start of the
// `select` call that takes it (a loop that selects again restarts it);
// `Timeout::at(t)` is a fixed deadline.
struct TimedOut {
    bool operator==(TimedOut const&) const = default;
};

class Timeout {
public:
    static Timeout after(Duration duration) { return Timeout(duration, std::nullopt); }
    static Timeout at(TimePoint deadline) { return Timeout(Duration::zero(), deadline); }

    std::optional<TimePoint> const& deadline() const { return m_deadline; }
    Duration duration() const { return m_duration; }

private:
    Timeout(Duration duration, std::optional<TimePoint> deadline)
        : m_duration(duration)
        , m_deadline(deadline)
    {
    }
    Duration m_duration;
    std::optional<TimePoint> m_deadline;
};

template<typename T> T Runtime::block_on(asio::awaitable<T> task)
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto body = [](asio::awaitable<T> task, std::shared_ptr<Outcome> outcome,
                    detail::TaskSlot) -> asio::awaitable<void> {
        std::optional<Stored> value;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->failure = failure;
        outcome->done = true;
        outcome->done_signal.notify_all();
    };
    auto placement = detail::place(m_executor);
    asio::co_spawn(placement.executor, body(std::move(task), outcome, std::move(placement.slot)), asio::detached);
    drive_until([&] {
        std::lock_guard lock(outcome->mutex);
        return outcome->done;
    });
    {
        std::unique_lock lock(outcome->mutex);
        outcome->done_signal.wait(lock, [&] { return outcome->done; });
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

}
