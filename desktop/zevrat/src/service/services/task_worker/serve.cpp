/*
 * Runs task bodies side by side behind one loop that does all the sending. Each accepted request
 * gets a cancellation token in a shared map, a body task, and a delivery task that joins the body,
 * queues its outcome and then removes the token. Updates and outcomes come back to the loop
 * through two bounded queues. When shutdown fires or the incoming queue closes, the loop stops
 * sending, cancels the tokens left in the map and counts outcomes until the bodies have ended or
 * the time limit passes.
 */
#include "service/services/task_worker/serve.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <unordered_map>

namespace zevrat::service::services::task_worker {

namespace {

    constexpr std::string_view serve_log_target = "zevrat::service::services::task_worker";

    using task::TaskRequestId;

    struct Delivery {
        TaskRequestId id;
        task::TaskOutcome outcome;
    };
    struct Update {
        TaskRequestId id;
        task::SharedTaskUpdate update;
    };

    // Shared by the loop and every delivery task. The loop's copies of the two
    // senders keep both queues open while it runs.
    struct State {
        rt::Sender<Delivery> results;
        rt::Sender<Update> updates;
        // A request's token is here from before its body is spawned until its outcome has been
        // queued. The loop and the delivery tasks both change the map, hence the lock.
        rt::Mutex<std::unordered_map<TaskRequestId, rt::CancellationToken>> running;
    };

    // What a body sees of the service. It holds its own token and sender, so it depends on nothing
    // in the loop's frame.
    class Context final : public task::TaskContext {
    public:
        Context(rt::CancellationToken token, rt::Sender<Update> updates, TaskRequestId id)
            : m_token(std::move(token))
            , m_updates(std::move(updates))
            , m_id(id)
        {
        }
        rt::CancellationToken cancellation() const override { return m_token; }
        asio::awaitable<Result<void>> send_update(task::SharedTaskUpdate update) override
        {
            // The body names no request: the id is stamped here, so an update goes out under the
            // id the context was made with.
            Update message { m_id, std::move(update) };
            co_return co_await m_updates.send(std::move(message));
        }

    private:
        rt::CancellationToken m_token;
        rt::Sender<Update> m_updates;
        TaskRequestId m_id;
    };

    struct BodyEnd {
        task::TaskOutcome outcome;
        std::string panic; // empty unless the body threw
    };

    asio::awaitable<BodyEnd> run_body(task::TaskDescriptor::Run run, task::SharedTaskContext context,
        task::SharedTaskRequest request)
    {
        try {
            auto outcome = co_await run(std::move(context), std::move(request));
            co_return BodyEnd { std::move(outcome), {} };
        } catch (...) {
            // The prefix keeps this text non-empty even when the exception has no message, and
            // run_task relies on that to spot a throw.
            auto what = rt::detail::describe_exception(std::current_exception());
            co_return BodyEnd { task::TaskError::crashed(), "panicked: " + what };
        }
    }

    // Waits for the body, queues its outcome, then retires the request's token.
    asio::awaitable<void> run_task(rt::JoinHandle<BodyEnd> body, TaskRequestId id, std::shared_ptr<State> state,
        rt::Sender<Delivery> results)
    {
        auto ended = co_await body.join();
        // Starts as crashed, so the two failure branches only log and an answer is still
        // delivered.
        task::TaskOutcome outcome = task::TaskError::crashed();
        if (!ended) {
            ZV_ERROR(serve_log_target, "Task '{}' panicked: cancelled: {}", id, ended.error().to_string());
        } else if (!ended->panic.empty()) {
            ZV_ERROR(serve_log_target, "Task '{}' {}", id, ended->panic);
        } else {
            outcome = std::move(ended->outcome);
        }
        Delivery delivery { id, std::move(outcome) };
        // Queued before the token is erased: while this waits for room, a cancel still finds the
        // request.
        auto queued = co_await results.send(std::move(delivery));
        if (!queued)
            ZV_ERROR(serve_log_target, "Failed to send task result: {}", queued.error().to_string());
        auto running = co_await state->running.lock();
        running->erase(id);
    }

    // Cancels every request still running and waits, up to `limit`, for
    // their bodies to end as a cancel ends them (an export removing its
    // partial): no main process is left to hear of them. False when one is
    // still running then.
    asio::awaitable<bool> abandon_running(
        State& state, rt::Receiver<Delivery>& results, rt::Receiver<Update>& updates, rt::Duration limit)
    {
        std::size_t left = 0;
        {
            // The lock is held for this block only, as run_task needs it to erase its entry.
            auto running = co_await state.running.lock();
            for (auto& [id, token] : *running)
                token.cancel();
            left = running->size();
        }
        if (left == 0)
            co_return true;
        ZV_INFO(serve_log_target, "Cancelling the {} task(s) still running", left);
        // A fixed point in time, so wake-ups do not extend the wait: with a limit of 1500 ms, an
        // outcome after 1000 ms leaves 500 ms for the rest.
        auto const deadline = co_await rt::now() + limit;
        while (left > 0) {
            // Updates are taken and dropped: a body waiting on a full update queue could otherwise
            // not go on to its end.
            auto event = co_await rt::select(results, updates, rt::Timeout::at(deadline));
            if (event.index() == 2)
                co_return false;
            if (event.index() == 0)
                --left;
        }
        co_return true;
    }

}

asio::awaitable<Result<void>> serve(rt::Receiver<MainMessage> incoming, Send send, rt::CancellationToken shutdown,
    std::span<task::TaskDescriptor const> kinds, std::function<void()> stuck)
{
    // The captured references stay valid across the waits because this is awaited inside serve,
    // whose frame owns them. With an empty `stuck`, a timeout still ends in success.
    auto abandon = [&](auto& state, auto& results, auto& updates) -> asio::awaitable<Result<void>> {
        if (!co_await abandon_running(*state, results, updates, abandon_limit) && stuck)
            stuck();
        co_return Result<void> {};
    };
    auto executor = co_await asio::this_coro::executor;
    // Room for one outcome: other delivery tasks wait in their send until the loop takes it.
    auto [result_sender, results] = rt::bounded<Delivery>(1);
    auto [update_sender, updates] = rt::bounded<Update>(16);
    // Shared, since a delivery task may still be finishing after serve has returned.
    auto state = std::make_shared<State>();
    state->results = std::move(result_sender);
    state->updates = std::move(update_sender);

    for (;;) {
        // The argument order fixes the indexes tested below: 0 shutdown, 1 outcome, 2 update, 3
        // main message.
        auto event = co_await rt::select(shutdown, results, updates, incoming);
        if (event.index() == 0) {
            ZV_DEBUG(serve_log_target, "Task worker service received shutdown request, terminating");
            co_return co_await abandon(state, results, updates);
        }
        if (event.index() == 1) {
            auto& delivery = std::get<1>(event);
            if (!delivery) {
                ZV_DEBUG(serve_log_target, "Task worker service received result channel close, terminating");
                co_return Result<void> {};
            }
            // A task's updates are all queued before its result, but the
            // result may win this pass: the updates still queued go first, so
            // the main process, which ends a request's updates at its result,
            // loses none of them.
            while (auto update = updates.try_recv()) {
                UpdateMessage earlier { update->id, std::move(update->update) };
                ZV_CO_TRY_VOID(co_await send(std::move(earlier)));
            }
            ResultMessage message { delivery->id, std::move(delivery->outcome) };
            ZV_CO_TRY_VOID(co_await send(std::move(message)));
            continue;
        }
        if (event.index() == 2) {
            auto& update = std::get<2>(event);
            if (!update) {
                ZV_DEBUG(serve_log_target, "Task worker service received update channel close, terminating");
                co_return Result<void> {};
            }
            UpdateMessage message { update->id, std::move(update->update) };
            ZV_CO_TRY_VOID(co_await send(std::move(message)));
            continue;
        }
        auto& received = std::get<3>(event);
        if (!received) {
            ZV_DEBUG(serve_log_target, "Task worker service received main channel close, terminating");
            co_return co_await abandon(state, results, updates);
        }
        if (auto* cancel = std::get_if<CancelTask>(&*received)) {
            // This only signals the body: the entry stays, and the request is still answered with
            // the outcome the body then gives.
            auto running = co_await state->running.lock();
            auto found = running->find(cancel->id);
            // A cancel can arrive after its request has ended, so an unknown id is logged and the
            // loop goes on.
            if (found == running->end())
                ZV_WARN(serve_log_target, "Received task cancellation for unknown request ID: {}", cancel->id);
            else
                found->second.cancel();
            continue;
        }
        auto request = std::get<task::SharedTaskRequest>(std::move(*received));
        ZV_INFO(serve_log_target, "Received task request: {}", request->summary());
        auto const* row = task::find_task_kind(kinds, request->kind);
        if (!row)
            co_return Error("Failed to find task for kind: " + request->kind);
        // Not derived from `shutdown`, which is why abandon_running has to cancel each token
        // itself.
        rt::CancellationToken token;
        {
            // Stored before anything is spawned: a quick body could otherwise reach the erase in
            // run_task first and leave a stale entry behind.
            auto running = co_await state->running.lock();
            (*running)[request->id] = token;
        }
        auto context = std::make_shared<Context>(token, state->updates, request->id);
        auto body = rt::spawn(executor, "task body", run_body(row->run, std::move(context), request));
        rt::spawn(executor, "task delivery", run_task(std::move(body), request->id, state, state->results));
    }
}

}
