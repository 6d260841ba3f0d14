#include <zevrat/base/log.hpp>
#include <zevrat/task/manager.hpp>

#include <fmt/format.h>

namespace zevrat::task {

namespace {
    constexpr std::string_view manager_log_target = "zevrat_task::manager";
}

asio::awaitable<TaskRequestId> TaskIdCounter::next()
{
    auto guard = co_await m_value.lock();
    co_return ++*guard;
}

TaskManager::TaskManager(std::shared_ptr<TaskResultCache> cache, std::vector<std::shared_ptr<TaskExecutor>> executors)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->cache = std::move(cache);
    m_shared->executors = std::move(executors);
}

asio::awaitable<Result<SharedTaskResult>> TaskManager::run_erased(
    SharedTaskRequest request, bool cacheable, Downcast downcast)
{
    auto shared = m_shared;
    bool use_cache = cacheable && shared->cache;
    if (use_cache) {
        if (auto cached = co_await shared->cache->get(request->hash)) {
            auto typed = downcast(std::move(cached));
            if (typed)
                co_return std::move(typed).value();
            ZV_WARN(manager_log_target, "Cached task result is of unexpected type: {}", typed.error().to_string());
            co_await shared->cache->remove(request->hash);
        }
    }

    auto table = co_await shared->running.lock();
    if (auto found = table->find(request->hash); found != table->end()) {
        // An equal request is running: join it.
        auto slot = found->second.slot;
        if (more_urgent(request->priority, found->second.priority)) {
            auto executor = found->second.executor;
            auto running_id = found->second.request_id;
            auto refused = co_await executor->set_priority(running_id, request->priority);
            if (refused)
                co_return to_error(*refused);
        }
        { auto released = std::move(table); }
        auto result = co_await slot->lock();
        if (*result)
            co_return downcast(*result);
        co_return Error("Deduplicated task result failed " + request->kind);
    }

    std::shared_ptr<TaskExecutor> executor;
    for (auto const& candidate : shared->executors) {
        if (candidate->accepts(request->kind)) {
            executor = candidate;
            break;
        }
    }
    if (!executor)
        co_return Error("No executor found for task " + request->kind);

    auto slot = std::make_shared<rt::Mutex<SharedTaskResult>>();
    auto slot_guard = co_await slot->lock();
    (*table)[request->hash] = Running { executor, slot, request->id, request->priority };
    { auto released = std::move(table); }

    auto outcome = co_await executor->execute(request);
    if (auto* error = std::get_if<TaskError>(&outcome)) {
        {
            auto again = co_await shared->running.lock();
            again->erase(request->hash);
        }
        { auto released = std::move(slot_guard); }
        co_return to_error(*error);
    }
    auto typed = downcast(std::get<SharedTaskResult>(std::move(outcome)));
    if (typed)
        *slot_guard = typed.value();
    { auto released = std::move(slot_guard); } // wakes the joiners
    {
        auto again = co_await shared->running.lock();
        again->erase(request->hash);
    }
    if (!typed)
        co_return std::move(typed).error();
    if (use_cache)
        co_await shared->cache->set(request->hash, typed.value());
    co_return std::move(typed).value();
}

asio::awaitable<Result<void>> TaskManager::cancel(TaskRequestId id)
{
    auto shared = m_shared;
    std::shared_ptr<TaskExecutor> executor;
    {
        auto table = co_await shared->running.lock();
        for (auto const& [hash, running] : *table) {
            if (running.request_id == id) {
                executor = running.executor;
                break;
            }
        }
    }
    if (!executor)
        co_return Error(fmt::format("Task not found: {}", id));
    co_return co_await executor->cancel(id);
}

}
