#include "process/main/runtime/actors/task/process_worker.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace zevrat::process::main::runtime::actors::task {

// Named, not anonymous: unity builds put this file beside others.
namespace process_worker_actor {

    constexpr std::string_view worker_log_target = "zevrat::process::main::runtime::actors::task::executor::worker::process";

    using zevrat::task::TaskError;
    using zevrat::task::TaskOutcome;
    using Request = ProcessTaskWorker::Request;

    struct State {
        std::string name;
        UpdatesSender updates;
        std::shared_ptr<TaskServiceConnection> connection; // null once finished
        bool finished = false;
        // Requests sent to the service whose outcome has not arrived.
        std::unordered_map<TaskRequestId, rt::OneshotSender<TaskOutcome>> pending;
        // The execution in flight, and those waiting for their turn.
        std::optional<TaskRequestId> running;
        std::deque<ProcessTaskWorker::Execute> waiting;
        // Cancellations that came before their request was sent (the pool
        // asks for both at once for a request cancelled while it was
        // queued): each goes to the service right after its request.
        std::unordered_set<TaskRequestId> cancel_once_sent;
        rt::TimePoint last_active;
        // The latest request told to cancel, and the token that fires
        // `cancel_grace` after that (a fresh one, never fired, when none).
        std::optional<TaskRequestId> overdue_id;
        rt::CancellationToken overdue;
        std::shared_ptr<std::atomic<bool>> finished_flag;
    };

    // Gives the request `id`, whose cancel was just sent, `cancel_grace` to
    // answer; a second cancel of it (the user pressing Cancel again) gives
    // no more.
    asio::awaitable<void> watch_cancel(State& state, TaskRequestId id)
    {
        if (state.overdue_id == id)
            co_return;
        state.overdue = rt::CancellationToken {};
        state.overdue_id = id;
        auto executor = co_await asio::this_coro::executor;
        rt::spawn(executor, "task cancel grace", [](rt::CancellationToken overdue) -> asio::awaitable<void> {
            co_await rt::sleep(ProcessTaskWorker::cancel_grace);
            overdue.cancel();
        }(state.overdue));
    }

    asio::awaitable<void> start_next(State& state);

    // The execution in flight has been answered: stamp the activity and start
    // the next one.
    asio::awaitable<void> end_execution(State& state)
    {
        state.running.reset();
        state.last_active = co_await rt::now();
        co_await start_next(state);
    }

    asio::awaitable<void> start_next(State& state)
    {
        while (!state.running && !state.waiting.empty()) {
            auto execute = std::move(state.waiting.front());
            state.waiting.pop_front();
            auto id = execute.request->id;
            if (state.finished) {
                (void)execute.reply.send(TaskError::crashed());
                state.last_active = co_await rt::now();
                continue;
            }
            state.running = id;
            state.pending[id] = std::move(execute.reply);
            worker_messages::MainMessage message(std::move(execute.request));
            auto sent = co_await state.connection->send(std::move(message));
            if (sent && state.cancel_once_sent.erase(id) > 0) {
                worker_messages::MainMessage cancel(worker_messages::CancelTask { id });
                auto cancelled = co_await state.connection->send(std::move(cancel));
                if (!cancelled)
                    ZV_WARN(worker_log_target, "Failed to send task cancellation: {}", cancelled.error().to_string());
                else
                    co_await watch_cancel(state, id);
            }
            if (sent)
                co_return;
            auto found = state.pending.find(id);
            if (found != state.pending.end()) {
                (void)found->second.send(TaskError::other(sent.error()));
                state.pending.erase(found);
            }
            state.running.reset();
            state.last_active = co_await rt::now();
        }
    }

    // Every waiter gets `Crashed`; the worker answers later requests at once
    // and lets go of its service.
    asio::awaitable<void> finish(State& state)
    {
        state.finished = true;
        state.finished_flag->store(true);
        state.connection.reset();
        auto waiters = std::move(state.pending);
        state.pending.clear();
        for (auto& [id, sender] : waiters) {
            if (!sender.send(TaskError::crashed())) {
                ZV_ERROR(worker_log_target, "Failed to handle worker crash: Failed to send task result: {}", id);
                break;
            }
        }
        if (state.running)
            co_await end_execution(state);
    }

    // Handles one message of the service; false when it finished the worker.
    asio::awaitable<bool> receive(State& state, worker_messages::ServiceMessage message)
    {
        if (auto* update = std::get_if<worker_messages::UpdateMessage>(&message)) {
            // The loop waits for room: a full updates queue holds back this
            // worker's results as well as its updates.
            TaskUpdateMessage forwarded { update->id, std::move(update->update) };
            auto sent = co_await state.updates.send(std::move(forwarded));
            if (!sent)
                ZV_WARN(worker_log_target, "Failed to send task update: {}", sent.error().to_string());
            co_return true;
        }
        auto& result = std::get<worker_messages::ResultMessage>(message);
        auto found = state.pending.find(result.id);
        if (found == state.pending.end()) {
            ZV_WARN(worker_log_target, "Received task result for unknown request ID: {}", result.id);
            co_return true;
        }
        auto waiter = std::move(found->second);
        state.pending.erase(found);
        if (!waiter.send(std::move(result.outcome))) {
            ZV_ERROR(worker_log_target, "Failed to handle task worker message: Failed to send task result: {}", result.id);
            co_await finish(state);
            co_return false;
        }
        if (state.running == result.id)
            co_await end_execution(state);
        co_return true;
    }

    asio::awaitable<void> handle(State& state, Request request)
    {
        if (auto* execute = std::get_if<ProcessTaskWorker::Execute>(&request)) {
            state.waiting.push_back(std::move(*execute));
            co_await start_next(state);
        } else if (auto* busy = std::get_if<ProcessTaskWorker::IsBusy>(&request)) {
            (void)busy->reply.send(state.running.has_value());
        } else if (auto* active = std::get_if<ProcessTaskWorker::LastActive>(&request)) {
            (void)active->reply.send(state.last_active);
        } else {
            auto& cancel = std::get<ProcessTaskWorker::Cancel>(request);
            if (!state.connection) {
                (void)cancel.reply.send(Result<void>(Error("Process task worker has ended")));
                co_return;
            }
            // A request not sent yet (waiting for its turn, or not come)
            // takes its cancellation with it.
            if (!state.pending.contains(cancel.id)) {
                state.cancel_once_sent.insert(cancel.id);
                (void)cancel.reply.send(Result<void> {});
                co_return;
            }
            // Sent by this task, so it follows the request it names.
            worker_messages::MainMessage message(worker_messages::CancelTask { cancel.id });
            auto sent = co_await state.connection->send(std::move(message));
            if (sent)
                co_await watch_cancel(state, cancel.id);
            (void)cancel.reply.send(std::move(sent));
        }
    }

    // The grace of the latest cancel has passed: a request that has still
    // not answered ends `Cancelled` once its service is killed, and the
    // worker is finished.
    asio::awaitable<void> end_overdue(State& state)
    {
        auto const id = state.overdue_id;
        state.overdue_id.reset();
        state.overdue = rt::CancellationToken {};
        if (!id || !state.connection || !state.pending.contains(*id))
            co_return;
        auto const grace = std::chrono::duration_cast<std::chrono::milliseconds>(ProcessTaskWorker::cancel_grace);
        ZV_WARN(worker_log_target, "Task {} did not end within {} ms of its cancel: killing its worker process, affinity {}",
            *id, grace.count(), state.name);
        if (!co_await state.connection->kill(ProcessTaskWorker::kill_wait))
            ZV_ERROR(worker_log_target, "The worker process of task {} had not exited {} ms after its kill", *id,
                std::chrono::duration_cast<std::chrono::milliseconds>(ProcessTaskWorker::kill_wait).count());
        // Nothing else of this task ran during the kill: the waiter is there.
        auto found = state.pending.find(*id);
        (void)found->second.send(TaskError::cancelled());
        state.pending.erase(found);
        co_await finish(state);
    }

    asio::awaitable<void> run(State state, rt::Receiver<Request> requests,
        rt::Receiver<worker_messages::ServiceMessage> incoming, rt::CancellationToken stop)
    {
        // Once the worker has finished, `incoming` is a queue that never
        // yields (its sender stays here), so one select serves both states.
        rt::Sender<worker_messages::ServiceMessage> silent;
        auto go_silent = [&] {
            auto [sender, receiver] = rt::bounded<worker_messages::ServiceMessage>(1);
            silent = std::move(sender);
            incoming = std::move(receiver);
        };
        for (;;) {
            auto event = co_await rt::select(requests, incoming, stop, state.overdue);
            if (event.index() == 2)
                co_return;
            if (event.index() == 3) {
                co_await end_overdue(state);
                // The killed service's messages are no longer heard: its
                // end is no crash to tell.
                if (state.finished)
                    go_silent();
                continue;
            }
            if (event.index() == 0) {
                auto& request = std::get<0>(event);
                if (!request)
                    co_return; // the worker has gone
                co_await handle(state, std::move(*request));
                continue;
            }
            auto& message = std::get<1>(event);
            bool receiving = false;
            if (!message) {
                ZV_ERROR(worker_log_target, "Process task worker crashed, affinity {}", state.name);
                co_await finish(state);
            } else {
                receiving = co_await receive(state, std::move(*message));
            }
            if (!receiving)
                go_silent();
        }
    }

}

std::shared_ptr<ProcessTaskWorker> ProcessTaskWorker::start(rt::Executor executor, zevrat::task::TaskAffinity affinity,
    std::shared_ptr<TaskServiceConnection> connection, rt::Receiver<worker_messages::ServiceMessage> incoming,
    UpdatesSender updates)
{
    std::shared_ptr<ProcessTaskWorker> worker(new ProcessTaskWorker());
    worker->m_affinity = std::move(affinity);
    auto [sender, receiver] = rt::bounded<process_worker_actor::Request>(request_capacity);
    worker->m_requests = std::move(sender);
    process_worker_actor::State state;
    state.name = worker->name();
    state.updates = std::move(updates);
    state.connection = std::move(connection);
    state.last_active = rt::clock_of(executor).now();
    state.finished_flag = worker->m_finished;
    rt::spawn(executor, "process task worker", process_worker_actor::run(std::move(state), std::move(receiver), std::move(incoming), worker->m_stop));
    return worker;
}

ProcessTaskWorker::~ProcessTaskWorker()
{
    m_stop.cancel();
}

std::string ProcessTaskWorker::name() const
{
    return "[Process (" + m_affinity.debug() + ")]";
}

bool ProcessTaskWorker::accepts(zevrat::task::TaskRequest const& request) const
{
    return !m_finished->load() && request.args && request.args->affinity() == m_affinity;
}

asio::awaitable<bool> ProcessTaskWorker::is_busy()
{
    auto [reply, answer] = rt::oneshot<bool>();
    process_worker_actor::Request asked(IsBusy { std::move(reply) });
    if (!co_await m_requests.send(std::move(asked)))
        co_return false;
    auto busy = co_await answer.recv();
    co_return busy && *busy;
}

asio::awaitable<rt::TimePoint> ProcessTaskWorker::last_active()
{
    auto [reply, answer] = rt::oneshot<rt::TimePoint>();
    process_worker_actor::Request asked(LastActive { std::move(reply) });
    if (co_await m_requests.send(std::move(asked))) {
        auto stamp = co_await answer.recv();
        if (stamp)
            co_return *stamp;
    }
    co_return co_await rt::now();
}

asio::awaitable<zevrat::task::TaskOutcome> ProcessTaskWorker::execute(SharedTaskRequest request)
{
    auto [reply, answer] = rt::oneshot<zevrat::task::TaskOutcome>();
    process_worker_actor::Request asked(Execute { std::move(request), std::move(reply) });
    if (!co_await m_requests.send(std::move(asked)))
        co_return zevrat::task::TaskError::crashed();
    auto outcome = co_await answer.recv();
    if (!outcome)
        co_return zevrat::task::TaskError::other("Failed to receive task result: channel closed");
    co_return std::move(outcome).value();
}

asio::awaitable<Result<void>> ProcessTaskWorker::cancel(TaskRequestId id)
{
    auto [reply, answer] = rt::oneshot<Result<void>>();
    process_worker_actor::Request asked(Cancel { id, std::move(reply) });
    if (!co_await m_requests.send(std::move(asked)))
        co_return Error("Process task worker has ended");
    auto sent = co_await answer.recv();
    if (!sent)
        co_return Error("Process task worker has ended");
    co_return std::move(sent).value();
}

}
