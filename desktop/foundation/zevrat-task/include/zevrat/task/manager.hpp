#pragma once

// The task manager: the one place where a typed task becomes running work.
// It builds requests, serves cacheable kinds from the result cache, joins an
// equal request (same hash) that is already running instead of starting a
// second one, hands new requests to the first executor that accepts their
// kind, and cancels a running request by id. It never runs task code and
// never sees updates.
//
// One task on the given runtime, with a request queue of 32 and no
// broadcasts, timers or shutdown token of its own: it ends once every handle
// and every run in flight has let go of its queue. Only that task touches the
// id counter and the in-flight table. `TaskManager` is its handle: copies
// reach the same actor, any task may call any method, and the cache, the
// executor's run and the downcast happen in the caller's task, which tells
// the actor when its run has ended.

#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/task/typed.hpp>

#include <memory>
#include <vector>

namespace zevrat::task {

class TaskExecutor {
public:
    virtual ~TaskExecutor() = default;
    virtual bool accepts(std::string_view kind) const = 0;
    virtual asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) = 0;
    // Nothing, or the `TaskError` that stopped the change.
    virtual asio::awaitable<std::optional<TaskError>> set_priority(TaskRequestId id, TaskPriority priority) = 0;
    virtual asio::awaitable<Result<void>> cancel(TaskRequestId id) = 0;
};

// The optional result cache, keyed by request hash. Never fails towards the
// manager: an implementation logs its own failures, and a failed `get` is a miss.
class TaskResultCache {
public:
    virtual ~TaskResultCache() = default;
    virtual asio::awaitable<SharedTaskResult> get(std::string hash) = 0; // null: nothing stored
    virtual asio::awaitable<void> set(std::string hash, SharedTaskResult result) = 0;
    virtual asio::awaitable<void> remove(std::string hash) = 0;
};

class TaskManager {
public:
    static constexpr std::size_t request_capacity = 32;

    // Starts the actor on `executor`; the first request gets id 1.
    static TaskManager spawn(
        rt::Executor executor, std::shared_ptr<TaskResultCache> cache, std::vector<std::shared_ptr<TaskExecutor>> executors);

    // Hashes the arguments first: when that fails no id is taken.
    template<TypedTask T>
    asio::awaitable<Result<SharedTaskRequest>> create_request(typename T::Args args, TaskPriority priority)
    {
        ZV_CO_TRY(auto hash, request_hash(T::kind, args));
        ZV_CO_TRY(auto id, co_await next_id());
        auto request = std::make_shared<TaskRequest>();
        request->id = id;
        request->kind = std::string(T::kind);
        request->args = std::make_unique<typename T::Args const>(std::move(args));
        request->hash = std::move(hash);
        request->priority = priority;
        request->poisonous = T::poisonous;
        request->max_concurrency = T::max_concurrency;
        co_return SharedTaskRequest(std::move(request));
    }

    // Each caller gets its own copy of the result. A `TaskError` from the
    // executor comes back through `to_error`, so `task_error_of` finds it.
    template<TypedTask T>
    asio::awaitable<Result<std::shared_ptr<typename T::Result const>>> run(SharedTaskRequest request)
    {
        Downcast downcast = [](SharedTaskResult erased) -> Result<SharedTaskResult> {
            ZV_TRY(auto typed, downcast_result<T>(std::move(erased)));
            return SharedTaskResult(std::move(typed));
        };
        ZV_CO_TRY(auto result, co_await run_erased(std::move(request), T::cacheable, std::move(downcast)));
        co_return std::static_pointer_cast<typename T::Result const>(std::move(result));
    }

    // "Task not found: <id>" unless a run with that id is in flight.
    asio::awaitable<Result<void>> cancel(TaskRequestId id);

    // The actor's requests. A run asks to `Start`; the answer is the executor
    // to run on, or the outcome of the equal run it joined (a null result: the
    // joined run failed), or the error that ends it. A started run reports
    // `Finished` with its typed result (null: it failed), which answers its
    // joiners and takes it out of the table.
    using Downcast = std::function<Result<SharedTaskResult>(SharedTaskResult)>;
    struct Joined {
        SharedTaskResult result;
    };
    using StartAnswer = std::variant<std::shared_ptr<TaskExecutor>, Joined, Error>;
    struct NextId {
        rt::OneshotSender<TaskRequestId> reply;
    };
    struct Start {
        SharedTaskRequest request;
        rt::OneshotSender<StartAnswer> reply;
    };
    struct Finished {
        std::string hash;
        SharedTaskResult result;
    };
    struct Cancel {
        TaskRequestId id = 0;
        rt::OneshotSender<std::shared_ptr<TaskExecutor>> reply;
    };
    using Request = std::variant<NextId, Start, Finished, Cancel>;

private:
    explicit TaskManager(rt::Sender<Request> requests)
        : m_requests(std::move(requests))
    {
    }
    asio::awaitable<Result<TaskRequestId>> next_id();
    asio::awaitable<Result<SharedTaskResult>> run_erased(SharedTaskRequest, bool cacheable, Downcast);

    std::shared_ptr<TaskResultCache> m_cache;
    // Sending does not change the handle; copies share the queue.
    mutable rt::Sender<Request> m_requests;
};

}
