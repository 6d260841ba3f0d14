// The task-worker service body over in-process queues, with scripted bodies:
// updates, a cancellable wait, a failure and a throw.

#include "fake_values.hpp"
#include "service/services/task_worker/serve.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace zevrat::service::services::task_worker {
namespace {

    using namespace std::chrono_literals;
    using namespace zevrat::task;
    using namespace zevrat::task::testing;
    // The wire types of zevrat::service share these names.
    using zevrat::task::TaskError;
    using zevrat::task::TaskOutcome;
    using zevrat::task::TaskPriority;
    using zevrat::task::TaskRequest;

    // Every request of this kind yields exactly four messages, counts 1 to 3 and then the result.
    // The tests rely on that number when they add up or list what was sent.
    asio::awaitable<TaskOutcome> three_updates(SharedTaskContext context, SharedTaskRequest)
    {
        for (int n = 1; n <= 3; ++n)
            (void)co_await context->send_update(std::make_shared<Count>(n));
        co_return SharedTaskResult(std::make_shared<Empty>());
    }
    // How many waits ended on their cancellation.
    int cancelled_waits = 0;
    asio::awaitable<TaskOutcome> wait_for_cancel(SharedTaskContext context, SharedTaskRequest)
    {
        co_await context->cancellation().cancelled();
        // Reached only once the token has fired, so the counter separates bodies that ended on
        // their cancel from bodies the service gave up on.
        ++cancelled_waits;
        co_return TaskError::cancelled();
    }
    // Deaf to its cancellation, as a body blocked in a write would be.
    asio::awaitable<TaskOutcome> hang(SharedTaskContext, SharedTaskRequest)
    {
        // The hour has to outlast `abandon_limit`. Otherwise the body would end by itself and the
        // service would have nothing stuck to report.
        co_await rt::sleep(std::chrono::hours(1));
        co_return TaskError::busy();
    }
    asio::awaitable<TaskOutcome> fail(SharedTaskContext, SharedTaskRequest) { co_return TaskError::other("boom"); }
    asio::awaitable<TaskOutcome> throws(SharedTaskContext, SharedTaskRequest)
    {
        throw std::runtime_error("thrown by the body");
        // Never reached, but it makes the function a coroutine. Without it the exception would
        // leave the plain call that creates the awaitable, not the `co_await` that runs the body.
        co_return TaskError::busy();
    }
    // `serve` looks up a request's kind by the name in the first column. "nope" must stay out of
    // this table, because the last test uses it as the unknown kind.
    TaskDescriptor const kinds[] = {
        { "updates", &three_updates, { 1, 0 } },
        { "wait", &wait_for_cancel, { 1, 0 } },
        { "fail", &fail, { 1, 0 } },
        { "throw", &throws, { 1, 0 } },
        { "hang", &hang, { 1, 0 } },
    };

    // Sets only the id and the kind. That is enough here because none of the scripted bodies reads
    // its request.
    SharedTaskRequest request(TaskRequestId id, std::string kind)
    {
        auto r = std::make_shared<TaskRequest>();
        r->id = id;
        r->kind = std::move(kind);
        return r;
    }

    // What the service sent, as text: "update 1 2" (id, count), "result 1 ok"
    // or "result 1 <error debug>".
    std::string describe(ServiceMessage const& message)
    {
        // A `Count(2)` sent for request 1 becomes "update 1 2". The cast to a reference throws if
        // an update is not a `Count`, so only bodies that send counts fit this helper.
        if (auto* update = std::get_if<UpdateMessage>(&message))
            return "update " + std::to_string(update->id) + " "
                + std::to_string(dynamic_cast<Count const&>(*update->update).n);
        // Throws if the message is neither an update nor a result, so a new kind of service
        // message needs its own branch above.
        auto const& result = std::get<ResultMessage>(message);
        auto const* error = std::get_if<TaskError>(&result.outcome);
        return "result " + std::to_string(result.id) + " " + (error ? error->debug() : "ok");
    }

    // Runs `serve` as a spawned task and records all it sends as text. `sent` is shared with the
    // send callback, so the list stays valid however the struct is moved and however long the
    // service runs.
    struct Service {
        rt::Sender<MainMessage> to_service;
        std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
        rt::JoinHandle<Result<void>> done;

        static Service start(rt::Executor ex, rt::CancellationToken shutdown = {}, std::function<void()> stuck = {})
        {
            // Holds 32 messages, fewer than the 40 requests one test sends in a row. That sender
            // has to wait while the service takes messages out.
            auto [sender, receiver] = rt::bounded<MainMessage>(32);
            Service s;
            s.to_service = std::move(sender);
            auto sent = s.sent;
            // Captures the shared list and not `s`, which is a local of this function. It always
            // reports success, so the service never sees a failed send here.
            Send send = [sent](ServiceMessage message) -> asio::awaitable<Result<void>> {
                sent->push_back(describe(message));
                co_return Result<void> {};
            };
            // `done` carries the service's own result, from which the tests read a clean end or
            // the error that stopped it.
            s.done = rt::spawn(ex, "serve",
                serve(std::move(receiver), std::move(send), std::move(shutdown), kinds, std::move(stuck)));
            return s;
        }
        asio::awaitable<void> post(MainMessage message)
        {
            (void)co_await to_service.send(std::move(message));
            // Lets the service act on this message before the next one is posted. The fixed order
            // of results in the last test depends on this pause.
            co_await rt::sleep(10ms);
        }
    };

    // The main process ends a request's updates at its result, so none may
    // follow it, whichever queue the loop happens to look at first.
    TEST(TaskWorkerServe, NoUpdateFollowsItsRequestsResult)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([]() -> asio::awaitable<void> {
            auto service = Service::start(co_await asio::this_coro::executor);
            // Uses plain sends without the pause of `post`, so that many requests are in progress
            // at once and their updates and results can compete.
            for (TaskRequestId id = 1; id <= 40; ++id)
                (void)co_await service.to_service.send(request(id, "updates"));
            co_await rt::sleep(10ms);
            auto const& sent = *service.sent;
            // 40 requests with three updates and one result each make 160 lines. Without this
            // check, lost updates would let the loop below pass unnoticed.
            EXPECT_EQ(sent.size(), 40u * 4u);
            for (std::size_t i = 0; i < sent.size(); ++i) {
                if (!sent[i].starts_with("result"))
                    continue;
                // The id starts at 7, after "result ". For "result 12 ok" the next space is at 9,
                // so two characters are taken, "12".
                auto id = sent[i].substr(7, sent[i].find(' ', 7) - 7);
                // The space after the id keeps a search for request 1 from matching "update 12 1".
                for (std::size_t j = i + 1; j < sent.size(); ++j)
                    EXPECT_FALSE(sent[j].starts_with("update " + id + " ")) << sent[j] << " after " << sent[i];
            }
        }());
    }

    // Main's end (the queue of its messages closing, or the shutdown token)
    // cancels every request still running and waits for it: a body that
    // ends on its cancel (an export then removes its partial) has ended
    // before the service does, and one deaf to it is reported stuck once
    // `abandon_limit` has passed.
    TEST(TaskWorkerServe, MainsEndCancelsWhatStillRuns)
    {
        // `stuck` is the expected outcome, checked in three ways: the callback ran,
        // `abandon_limit` passed, and no wait ended on its cancel.
        struct Case {
            char const* name;
            bool by_shutdown;
            char const* kind;
            bool stuck;
        };
        Case const cases[] = {
            { "queue closed", false, "wait", false },
            { "shutdown", true, "wait", false },
            { "queue closed, deaf body", false, "hang", true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The counter is global and would otherwise carry the two waits of one case into the
            // next.
            cancelled_waits = 0;
            bool stuck = false;
            auto runtime = test_support::current_thread(rt::Clock::manual());
            // Capturing by reference is sound because the lambda and the locals it refers to live
            // until `block_on` returns.
            runtime->block_on([&]() -> asio::awaitable<void> {
                rt::CancellationToken shutdown;
                auto service = Service::start(co_await asio::this_coro::executor, shutdown, [&] { stuck = true; });
                co_await service.post(request(1, c.kind));
                // Two requests, so that cancelling only one of them would show up in the count of
                // ended waits.
                co_await service.post(request(2, c.kind));
                auto const ended_at = co_await rt::now();
                if (c.by_shutdown) {
                    shutdown.cancel();
                } else {
                    // Moves the only sender into a local that is destroyed at the end of this
                    // block, which closes the queue. Left in `service`, it would keep the queue
                    // open during the join below.
                    auto closed = std::move(service.to_service);
                }
                auto served = co_await service.done.join();
                EXPECT_TRUE(served && *served);
                // Compares two booleans, so it fails both when a deaf body is given up too early
                // and when an obedient one holds the service up to the limit.
                EXPECT_EQ(co_await rt::now() - ended_at >= abandon_limit, c.stuck);
            }());
            EXPECT_EQ(stuck, c.stuck);
            EXPECT_EQ(cancelled_waits, c.stuck ? 0 : 2);
        }
    }

    TEST(TaskWorkerServe, UpdatesInOrderCancelPerRequestAndFaultsAnswered)
    {
        test_support::CapturedLog log;
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([]() -> asio::awaitable<void> {
            auto service = Service::start(co_await asio::this_coro::executor);
            co_await service.post(request(1, "updates"));
            // Two waits: cancelling the older one reaches it though the newer started after it.
            co_await service.post(request(2, "wait"));
            co_await service.post(request(3, "wait"));
            co_await service.post(CancelTask { 2 });
            // No request has id 9. The service must only log this and carry on, as the results of
            // the later requests show.
            co_await service.post(CancelTask { 9 });
            co_await service.post(request(4, "fail"));
            co_await service.post(request(5, "throw"));
            // Request 3 has been waiting since before 4 and 5 were posted, so its result comes
            // after theirs in the expected list.
            co_await service.post(CancelTask { 3 });
            co_await service.post(request(6, "updates"));
            // Results and updates travel on separate queues; each kind keeps
            // its order.
            std::vector<std::string> results, updates;
            for (auto const& line : *service.sent)
                (line.starts_with("result") ? results : updates).push_back(line);
            // Results stand in the order in which requests ended, not in which they were posted.
            // The throw of request 5 becomes `Crashed` and does not stop request 6.
            std::vector<std::string> const expected_results = {
                "result 1 ok", "result 2 Cancelled", R"(result 4 Other("boom"))", "result 5 Crashed",
                "result 3 Cancelled", "result 6 ok",
            };
            std::vector<std::string> const expected_updates = {
                "update 1 1", "update 1 2", "update 1 3", "update 6 1", "update 6 2", "update 6 3",
            };
            EXPECT_EQ(results, expected_results);
            EXPECT_EQ(updates, expected_updates);

            // Has to come last, because an unknown kind ends the whole service with an error
            // instead of answering the one request.
            co_await service.post(request(7, "nope"));
            EXPECT_EQ((co_await service.done.join()).value().error().to_string(), "Failed to find task for kind: nope");
        }());
        EXPECT_TRUE(log.contains("INFO zevrat::service::services::task_worker: Received task request: "
                                 "[kind=updates, id=1, priority=Normal, hash=]"));
        EXPECT_TRUE(log.contains("WARN zevrat::service::services::task_worker: "
                                 "Received task cancellation for unknown request ID: 9"));
        // The text of the exception appears only in the log, since the result sent for request 5
        // is a bare `Crashed`.
        EXPECT_TRUE(log.contains("ERROR zevrat::service::services::task_worker: Task '5' panicked: thrown by the body"));
    }

}
}
