// The task actor over fake workers: updates reach subscribers per request id,
// and a run closes its id's channel.

#include "fake_values.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::task {
namespace {

    using namespace std::chrono_literals;
    using namespace zevrat::task;
    using namespace zevrat::task::testing;


    // Gives the actor's templates a task type and the table its row. Its `run` is not what
    // produces the updates here, since the fake worker's `execute` answers the requests.
    struct Export {
        static constexpr std::string_view kind = "export_video";
        static constexpr std::string_view type_name = "zevrat::tasks::export_video::ExportVideoTask";
        static constexpr std::uint64_t max_concurrency = 4;
        static constexpr bool poisonous = false;
        static constexpr bool cacheable = false;
        using Args = ProjectArgs;
        using Result = Empty;
        using Update = Count;
        static asio::awaitable<TaskBodyOutcome<Empty>> run(ProjectArgs const&, SharedTaskContext) { co_return Empty {}; }
    };
    TaskDescriptor const rows[] = { descriptor_of<Export>() };

    // Sends `updates` updates, then waits until the test releases it.
    struct Worker : TaskWorker {
        // Filled in by the factory in `spawn_over` when the actor is spawned, so `execute` must
        // not run before that.
        UpdatesSender updates;
        int count;
        // Cancelled before the run, it lets `execute` return straight after its last update.
        // Cancelled later, it holds the run open while the test reads.
        rt::CancellationToken release;
        bool busy = false;
        std::string name() const override { return "[worker]"; }
        bool accepts(TaskRequest const&) const override { return true; }
        asio::awaitable<bool> is_busy() override { co_return busy; }
        asio::awaitable<rt::TimePoint> last_active() override { co_return co_await rt::now(); }
        asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) override
        {
            busy = true;
            for (int i = 1; i <= count; ++i) {
                // Numbered from 1, so a subscriber can tell from the value which updates it
                // missed.
                TaskUpdateMessage message { request->id, std::make_shared<Count>(i) };
                (void)co_await updates.send(std::move(message));
            }
            co_await release.cancelled();
            busy = false;
            co_return SharedTaskResult(std::make_shared<Empty>());
        }
        // Reports success without ending `execute`; only `release` does that.
        asio::awaitable<Result<void>> cancel(TaskRequestId) override { co_return Result<void> {}; }
    };
    // Hands out the same worker however often it is asked, so the test's own pointer reaches the
    // worker that runs the request.
    struct Spawner : TaskWorkerSpawner {
        std::shared_ptr<Worker> worker;
        asio::awaitable<Result<std::shared_ptr<TaskWorker>>> spawn_worker(SharedTaskRequest) override
        {
            co_return std::shared_ptr<TaskWorker>(worker);
        }
    };

    // Handles over a fake worker that the test owns.
    TaskActorHandle spawn_over(rt::Executor ex, std::shared_ptr<Worker> worker)
    {
        // The actor passes the sending end of its updates queue to this factory. The worker keeps
        // it, which is how its updates reach the actor. A worker serves one actor, as a second
        // spawn would overwrite its sender.
        return TaskActor::spawn_with(
            ex,
            [worker](UpdatesSender updates) {
                worker->updates = std::move(updates);
                auto spawner = std::make_shared<Spawner>();
                spawner->worker = worker;
                return spawner;
            },
            std::make_shared<KindTableFilter>(rows), nullptr);
    }

    // A run that ends right after its updates: they still wait in the updates
    // queue when the run's result is in, and reach the subscriber before the end.
    TEST(TaskActor, UpdatesQueuedBeforeTheResultArriveBeforeTheEnd)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        auto worker = std::make_shared<Worker>();
        worker->count = 3;
        worker->release.cancel();
        // The worker comes in as a parameter, which the coroutine copies into its own frame, so it
        // does not depend on the lambda object as a capture would.
        runtime->block_on([](std::shared_ptr<Worker> worker) -> asio::awaitable<void> {
            auto handle = spawn_over(co_await asio::this_coro::executor, worker);
            auto request = (co_await handle.create_request<Export>(ProjectArgs {}, TaskPriority::High)).value();
            // Subscribing needs the request's id and so follows `create_request`. It comes before
            // the run because the run closes the channel at its end.
            auto receiver = co_await handle.subscribe(request->id);
            // Waits for the whole run before the first read, so all three updates must already be
            // held for the subscriber. Three is below the sixteen it can hold, so none is lost.
            EXPECT_TRUE((co_await handle.run<Export>(request)).has_value());
            for (int n = 1; n <= 3; ++n) {
                auto next = co_await receiver.recv();
                EXPECT_EQ(next.index(), 0u);
                // `EXPECT_EQ` does not stop the test, and `std::get<0>` would throw on another
                // alternative. The `ASSERT` macros cannot be used here, as they contain a plain
                // `return`, which a coroutine does not allow.
                if (next.index() != 0)
                    co_return;
                EXPECT_EQ(dynamic_cast<Count const&>(*std::get<0>(next)).n, n);
            }
            EXPECT_TRUE(std::holds_alternative<rt::Closed>(co_await receiver.recv()));
        }(worker));
    }

    // Seventeen updates to a subscriber that reads none: it is told it lagged
    // by one, then gets the sixteen newest, then the end once the run is over.
    TEST(TaskActor, UnreadSubscriberLagsThenGetsTheNewestSixteen)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        auto worker = std::make_shared<Worker>();
        // One more than the sixteen updates kept for a slow subscriber, so exactly the oldest is
        // dropped.
        worker->count = 17;
        runtime->block_on([](std::shared_ptr<Worker> worker) -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto handle = spawn_over(ex, worker);
            auto request = (co_await handle.create_request<Export>(ProjectArgs {}, TaskPriority::High)).value();
            auto receiver = co_await handle.subscribe(request->id);
            // Spawned and not awaited, because the worker holds the run open until `release`,
            // which is cancelled only further down.
            auto run = rt::spawn(ex, "run", handle.run<Export>(request));
            // Gives all seventeen updates time to arrive before the first read. A read in between
            // would make room, and nothing would be missed.
            co_await rt::sleep(100ms);

            auto first = co_await receiver.recv();
            EXPECT_EQ(first.index(), 1u);
            if (auto* lagged = std::get_if<rt::Lagged>(&first)) {
                EXPECT_EQ(lagged->missed, 1u);
            }
            // Starts at 2, because update 1 is the one reported as missed: 17 sent less 16 kept.
            for (int n = 2; n <= 17; ++n) {
                auto next = co_await receiver.recv();
                EXPECT_EQ(dynamic_cast<Count const&>(*std::get<0>(next)).n, n);
            }
            // Released only after the sixteen reads, so those updates are received while the run
            // is still open, and the end comes after them.
            worker->release.cancel();
            EXPECT_TRUE((co_await run.join()).value().has_value());
            EXPECT_TRUE(std::holds_alternative<rt::Closed>(co_await receiver.recv()));
            // The actor forgets a request when its run ends, so a late cancel is answered with an
            // error and does not reach the worker, whose own `cancel` would succeed.
            EXPECT_EQ((co_await handle.cancel(request->id)).error().to_string(), "Task not found: 1");
        }(worker));
    }

}
}
