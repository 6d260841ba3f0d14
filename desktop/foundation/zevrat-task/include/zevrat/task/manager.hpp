#pragma once

// The task manager: the one place where a typed task becomes running work.
// It builds requests, serves cacheable kinds from the result cache, joins an
// equal request (same hash) that is already running instead of starting a
// second one, hands new requests to the first executor that accepts their
// kind, and cancels a running request by id. It never runs task code and
// never sees updates. Copies share everything; any task may call any method.

#include <zevrat/rt/lock.hpp>
#include <zevrat/task/typed.hpp>

#include <memory>
#include <unordered_map>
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

// Hands out request ids from 1 upwards, in the order of the calls.
class TaskIdCounter {
public:
    asio::awaitable<TaskRequestId> next();

private:
    rt::Mutex<std::uint64_t> m_value { 0 };
};

class TaskManager {
public:
    TaskManager(std::shared_ptr<TaskResultCache> cache, std::vector<std::shared_ptr<TaskExecutor>> executors);

    // Hashes the arguments first: when that fails no id is taken.
    template<TypedTask T>
    asio::awaitable<Result<SharedTaskRequest>> create_request(typename T::Args args, TaskPriority priority)
    {
        ZV_CO_TRY(auto hash, request_hash(T::kind, args));
        auto id = co_await m_shared->ids.next();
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

private:
    using Downcast = std::function<Result<SharedTaskResult>(SharedTaskResult)>;
    asio::awaitable<Result<SharedTaskResult>> run_erased(SharedTaskRequest, bool cacheable, Downcast);

    struct Running {
        std::shared_ptr<TaskExecutor> executor;
        std::shared_ptr<rt::Mutex<SharedTaskResult>> slot;
        TaskRequestId request_id;
        TaskPriority priority; // as started; a joiner's raise is not recorded
    };
    struct Shared {
        std::shared_ptr<TaskResultCache> cache;
        std::vector<std::shared_ptr<TaskExecutor>> executors;
        TaskIdCounter ids;
        rt::Mutex<std::unordered_map<std::string, Running>> running;
    };
    std::shared_ptr<Shared> m_shared;
};

}
