/*
 * Lets equal task requests share one run. A single actor coroutine owns the table of running
 * hashes; handles send it messages through a bounded queue and wait for one-shot replies. A run
 * looks in the cache first, then asks the actor to start: the answer is an executor to use, the
 * result of an equal run already under way, or an error. A caller given an executor runs the task
 * in its own coroutine and then reports the end, which frees the hash and answers the joiners. The
 * actor handles one message at a time, so its table needs no lock.
 */
#include <zevrat/base/log.hpp>
#include <zevrat/task/manager.hpp>

#include <fmt/format.h>

#include <unordered_map>

namespace zevrat::task {

// Named, not anonymous: unity builds put this file beside others.
namespace manager_actor {

    constexpr std::string_view manager_log_target = "zevrat_task::manager";

    using Request = TaskManager::Request;

    struct Running {
        std::shared_ptr<TaskExecutor> executor;
        TaskRequestId request_id;
        TaskPriority priority; // as started; a joiner's raise is not recorded
        // Answered in arrival order once the run has ended.
        std::vector<rt::OneshotSender<TaskManager::StartAnswer>> joiners;
    };

    struct State {
        std::shared_ptr<TaskResultCache> cache;
        std::vector<std::shared_ptr<TaskExecutor>> executors;
        // Raised before it is handed out, so the first id is 1.
        std::uint64_t last_id = 0;
        // Keyed by request hash. An entry stays from the start answer until a Finished message for
        // that hash is handled.
        std::unordered_map<std::string, Running> running;
    };

    // Sends the answer; a caller that stopped waiting loses nothing of ours.
    template<typename T> void answer(rt::OneshotSender<T>& reply, T value)
    {
        (void)reply.send(std::move(value));
    }

    asio::awaitable<void> start(State& state, TaskManager::Start start)
    {
        auto const& request = *start.request;
        if (auto found = state.running.find(request.hash); found != state.running.end()) {
            // An equal request is running: join it. While its executor raises
            // the priority this actor handles nothing else, so the raise lands
            // before any later request of ours reaches the executor.
            auto& running = found->second;
            // The comparison is with the priority at the start, so two joiners that are both more
            // urgent than that each ask the executor, even when the second is no more urgent than
            // the first.
            if (more_urgent(request.priority, running.priority)) {
                auto executor = running.executor;
                auto refused = co_await executor->set_priority(running.request_id, request.priority);
                // A refusal fails this joiner alone; the run and the earlier joiners are left as
                // they were.
                if (refused) {
                    answer(start.reply, TaskManager::StartAnswer(to_error(*refused)));
                    co_return;
                }
            }
            // No other request was handled meanwhile: the entry is still there.
            running.joiners.push_back(std::move(start.reply));
            co_return;
        }
        // The first executor that accepts the kind wins, so the order of the list given to spawn()
        // is an order of preference.
        for (auto const& candidate : state.executors) {
            if (candidate->accepts(request.kind)) {
                state.running[request.hash] = Running { candidate, request.id, request.priority, {} };
                answer(start.reply, TaskManager::StartAnswer(candidate));
                co_return;
            }
        }
        answer(start.reply, TaskManager::StartAnswer(Error("No executor found for task " + request.kind)));
    }

    void finish(State& state, TaskManager::Finished finished)
    {
        auto found = state.running.find(finished.hash);
        if (found == state.running.end())
            return;
        // Moved out before the erase, which destroys the entry that holds them. A null result is
        // passed on as it is and tells the joiners that the run failed.
        auto joiners = std::move(found->second.joiners);
        state.running.erase(found);
        for (auto& joiner : joiners)
            answer(joiner, TaskManager::StartAnswer(TaskManager::Joined { finished.result }));
    }

    // Looks up the executor and leaves the cancelling to the caller, so the actor does not wait
    // for it. The table is keyed by hash, hence the scan; the id compared is that of the request
    // that started the run, and a null pointer means no match.
    void cancel(State& state, TaskManager::Cancel cancel)
    {
        for (auto const& [hash, running] : state.running) {
            if (running.request_id == cancel.id) {
                answer(cancel.reply, running.executor);
                return;
            }
        }
        answer(cancel.reply, std::shared_ptr<TaskExecutor> {});
    }

    // Takes the state by value, so it lives in the coroutine's frame for as long as the loop runs.
    asio::awaitable<void> run(State state, rt::Receiver<Request> requests)
    {
        for (;;) {
            auto next = co_await requests.recv();
            if (!next)
                co_return; // every handle and every run has gone
            if (auto* id = std::get_if<TaskManager::NextId>(&*next))
                answer(id->reply, ++state.last_id);
            else if (auto* started = std::get_if<TaskManager::Start>(&*next))
                co_await start(state, std::move(*started));
            else if (auto* finished = std::get_if<TaskManager::Finished>(&*next))
                finish(state, std::move(*finished));
            else
                cancel(state, std::get<TaskManager::Cancel>(std::move(*next)));
        }
    }

    // Tells the actor that a started run has ended, however the run's task
    // leaves: a caller that stops waiting still frees the hash and answers
    // the joiners (with a failed run), through a task of its own since a
    // destructor cannot wait for room in the queue.
    class FinishGuard {
    public:
        FinishGuard(rt::Sender<Request> requests, rt::Executor executor, std::string hash)
            : m_requests(std::move(requests))
            , m_executor(std::move(executor))
            , m_hash(std::move(hash))
        {
        }
        FinishGuard(FinishGuard const&) = delete;
        FinishGuard& operator=(FinishGuard const&) = delete;
        ~FinishGuard()
        {
            if (m_sent)
                return;
            // The sender and the hash go in as parameters, not captures: parameters are kept in
            // the coroutine's frame, while the lambda object is gone at the end of this statement.
            // The null result marks the run as failed.
            rt::spawn(m_executor, "task manager finish",
                [](rt::Sender<Request> requests, std::string hash) -> asio::awaitable<void> {
                    Request finished(TaskManager::Finished { std::move(hash), nullptr });
                    (void)co_await requests.send(std::move(finished));
                }(std::move(m_requests), std::move(m_hash)));
        }

        asio::awaitable<void> send(SharedTaskResult result)
        {
            // Set before the wait, so the destructor adds no second Finished once a send has
            // begun. A second one could end a newer run of the same hash.
            m_sent = true;
            Request finished(TaskManager::Finished { m_hash, std::move(result) });
            (void)co_await m_requests.send(std::move(finished));
        }

    private:
        rt::Sender<Request> m_requests;
        rt::Executor m_executor;
        std::string m_hash;
        bool m_sent = false;
    };

    Error actor_gone()
    {
        return Error("Task manager has ended");
    }

}

TaskManager TaskManager::spawn(
    rt::Executor executor, std::shared_ptr<TaskResultCache> cache, std::vector<std::shared_ptr<TaskExecutor>> executors)
{
    auto [sender, receiver] = rt::bounded<manager_actor::Request>(request_capacity);
    manager_actor::State state;
    state.cache = cache;
    state.executors = std::move(executors);
    // The actor gets the receiving end and no sender. If it held one, the queue would stay open
    // and the loop would not end after the last handle and run had gone.
    rt::spawn(executor, "task manager", manager_actor::run(std::move(state), std::move(receiver)));
    TaskManager manager(std::move(sender));
    manager.m_cache = std::move(cache);
    return manager;
}

asio::awaitable<Result<TaskRequestId>> TaskManager::next_id()
{
    auto [reply, answer] = rt::oneshot<TaskRequestId>();
    manager_actor::Request asked(NextId { std::move(reply) });
    // There are two ways to find the actor gone: the queue refuses the message, or the message is
    // dropped unanswered and the reply comes back empty.
    if (!co_await m_requests.send(std::move(asked)))
        co_return manager_actor::actor_gone();
    auto id = co_await answer.recv();
    if (!id)
        co_return manager_actor::actor_gone();
    co_return *id;
}

asio::awaitable<Result<SharedTaskResult>> TaskManager::run_erased(
    SharedTaskRequest request, bool cacheable, Downcast downcast)
{
    // Copied before the first wait; after these two lines no member is used, so the rest does not
    // depend on this handle staying alive.
    auto cache = m_cache;
    auto requests = m_requests;
    bool use_cache = cacheable && cache;
    if (use_cache) {
        if (auto cached = co_await cache->get(request->hash)) {
            auto typed = downcast(std::move(cached));
            if (typed)
                co_return std::move(typed).value();
            ZV_WARN(manager_actor::manager_log_target, "Cached task result is of unexpected type: {}", typed.error().to_string());
            // A value of the wrong type is removed and then treated as a miss: the request goes on
            // to the actor below.
            co_await cache->remove(request->hash);
        }
    }

    auto [reply, answer] = rt::oneshot<StartAnswer>();
    manager_actor::Request asked(Start { request, std::move(reply) });
    if (!co_await requests.send(std::move(asked)))
        co_return manager_actor::actor_gone();
    auto started = co_await answer.recv();
    if (!started)
        co_return manager_actor::actor_gone();
    if (auto* error = std::get_if<Error>(&*started))
        co_return std::move(*error);
    if (auto* joined = std::get_if<Joined>(&*started)) {
        // The joiner checks the type for itself, since the shared result is type-erased. It leaves
        // the cache alone; storing is up to the caller that ran the task.
        if (joined->result)
            co_return downcast(joined->result);
        co_return Error("Deduplicated task result failed " + request->kind);
    }

    auto executor = std::get<std::shared_ptr<TaskExecutor>>(std::move(*started));
    auto runtime = co_await asio::this_coro::executor;
    // Must exist before the execute below: from here on, leaving early by an exception or by
    // destruction of this coroutine still reports the end of the run.
    manager_actor::FinishGuard finished(requests, runtime, request->hash);
    auto outcome = co_await executor->execute(request);
    if (auto* error = std::get_if<TaskError>(&outcome)) {
        SharedTaskResult none;
        // Joiners are sent a null result and so get a general failure message; the executor's own
        // error goes to this caller alone.
        co_await finished.send(std::move(none));
        co_return to_error(*error);
    }
    auto typed = downcast(std::get<SharedTaskResult>(std::move(outcome)));
    // A result of another type than the kind's is published as none.
    SharedTaskResult published = typed ? typed.value() : nullptr;
    // Sent ahead of the cache write, so the joiners do not wait for it.
    co_await finished.send(std::move(published));
    if (!typed)
        co_return std::move(typed).error();
    if (use_cache)
        co_await cache->set(request->hash, typed.value());
    co_return std::move(typed).value();
}

asio::awaitable<Result<void>> TaskManager::cancel(TaskRequestId id)
{
    auto [reply, answer] = rt::oneshot<std::shared_ptr<TaskExecutor>>();
    manager_actor::Request asked(Cancel { id, std::move(reply) });
    if (!co_await m_requests.send(std::move(asked)))
        co_return manager_actor::actor_gone();
    auto executor = co_await answer.recv();
    // An empty reply means the actor has gone; a reply holding a null pointer means that no
    // running entry has this id.
    if (!executor)
        co_return manager_actor::actor_gone();
    if (!*executor)
        co_return Error(fmt::format("Task not found: {}", id));
    co_return co_await (*executor)->cancel(id);
}

}
