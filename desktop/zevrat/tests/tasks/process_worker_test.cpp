// A process worker connected to the task-worker service body in this process:
// the service "process" ends when the test closes its queues.

#include "fake_values.hpp"
#include "process/main/runtime/actors/task/process_worker.hpp"
#include "service/services/task_worker/serve.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::task {
namespace {

    using namespace std::chrono_literals;
    using namespace zevrat::task;
    using namespace zevrat::task::testing;
    namespace body = zevrat::service::services::task_worker;

    asio::awaitable<TaskOutcome> two_ticks_then_wait(SharedTaskContext context, SharedTaskRequest)
    {
        (void)co_await context->send_update(std::make_shared<Count>(0));
        (void)co_await context->send_update(std::make_shared<Count>(0));
        co_await context->cancellation().cancelled();
        co_return TaskError::cancelled();
    }
    // Released by the test only once it is done: a body stuck in a read
    // that does not end when cancelled.
    rt::CancellationToken read_returns;
    asio::awaitable<TaskOutcome> tick_then_stick(SharedTaskContext context, SharedTaskRequest)
    {
        (void)co_await context->send_update(std::make_shared<Count>(0));
        co_await read_returns.cancelled();
        co_return TaskError::other("read at last");
    }
    TaskDescriptor const kinds[]
        = { { "export_video", &two_ticks_then_wait, { 1, 0 } }, { "stuck_export", &tick_then_stick, { 1, 0 } } };

    // The service body behind queues; `kill` ends it as a dying process would.
    struct InProcessService : TaskServiceConnection {
        rt::Sender<worker_messages::MainMessage> to_service;
        rt::CancellationToken killed;
        int kills = 0;

        asio::awaitable<Result<void>> send(worker_messages::MainMessage message) override
        {
            co_return co_await to_service.send(std::move(message));
        }
        asio::awaitable<bool> kill(rt::Duration) override
        {
            ++kills;
            killed.cancel();
            co_return true;
        }

        static std::pair<std::shared_ptr<InProcessService>, rt::Receiver<worker_messages::ServiceMessage>> start(
            rt::Executor ex)
        {
            auto [main_sender, main_receiver] = rt::bounded<worker_messages::MainMessage>(32);
            auto [out_sender, out_receiver] = rt::bounded<worker_messages::ServiceMessage>(128);
            auto service = std::make_shared<InProcessService>();
            service->to_service = std::move(main_sender);
            auto out = std::make_shared<rt::Sender<worker_messages::ServiceMessage>>(std::move(out_sender));
            body::Send send = [out](worker_messages::ServiceMessage m) -> asio::awaitable<Result<void>> {
                co_return co_await out->send(std::move(m));
            };
            // The service's end drops `send` and with it the last sender.
            rt::spawn(ex, "service", body::serve(std::move(main_receiver), std::move(send), service->killed, kinds));
            return { service, std::move(out_receiver) };
        }
    };

    SharedTaskRequest request(TaskRequestId id, std::string project, std::string kind = "export_video")
    {
        auto r = std::make_shared<TaskRequest>();
        r->id = id;
        r->kind = std::move(kind);
        r->args = std::make_unique<ProjectArgs>(std::move(project));
        return r;
    }

    // A worker of project p1 over the service body, and the receiver of its updates.
    struct Started {
        std::shared_ptr<InProcessService> service;
        std::shared_ptr<ProcessTaskWorker> worker;
        rt::Receiver<TaskUpdateMessage> updates;
    };
    Started start_worker(rt::Executor ex)
    {
        auto [updates_sender, updates] = rt::bounded<TaskUpdateMessage>(16);
        auto [service, incoming] = InProcessService::start(ex);
        auto affinity = TaskAffinity::from_pairs({ { "project", "p1" }, { "export_video", "true" } });
        auto worker = ProcessTaskWorker::start(ex, affinity, service, std::move(incoming), updates_sender);
        return { service, std::move(worker), std::move(updates) };
    }

    TEST(ProcessTaskWorker, UpdatesCancelAndCrashOfItsService)
    {
        test_support::CapturedLog log;
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto [service, worker, updates] = start_worker(ex);

            EXPECT_EQ(worker->name(), R"([Process ({"export_video": "true", "project": "p1"})])");
            EXPECT_TRUE(worker->accepts(*request(1, "p1")));
            EXPECT_FALSE(worker->accepts(*request(1, "p2")));
            auto before = co_await worker->last_active();
            co_await rt::sleep(5ms);

            // Updates arrive in order; a cancel returns what the body returns.
            auto first = rt::spawn(ex, "execute", worker->execute(request(1, "p1")));
            auto a = co_await updates.recv();
            auto b = co_await updates.recv();
            EXPECT_EQ(a->id, 1u);
            EXPECT_EQ(b->id, 1u);
            EXPECT_TRUE(co_await worker->is_busy());
            EXPECT_TRUE((co_await worker->cancel(1)).has_value());
            EXPECT_EQ(std::get<TaskError>((co_await first.join()).value()), TaskError::cancelled());
            co_await rt::sleep(10ms);
            EXPECT_FALSE(co_await worker->is_busy());
            EXPECT_GT(co_await worker->last_active(), before);

            // The service dies mid-request: the waiter gets Crashed, and so does
            // every later request, at once.
            auto second = rt::spawn(ex, "execute", worker->execute(request(2, "p1")));
            (void)co_await updates.recv();
            (void)co_await updates.recv();
            service->killed.cancel();
            EXPECT_EQ(std::get<TaskError>((co_await second.join()).value()), TaskError::crashed());
            EXPECT_EQ(std::get<TaskError>(co_await worker->execute(request(3, "p1"))), TaskError::crashed());
            EXPECT_TRUE((co_await worker->cancel(3)).is_error());
            EXPECT_EQ(service->kills, 0) << "a body that ends at its cancel keeps its service";
        }());
        EXPECT_TRUE(log.contains("ERROR zevrat::process::main::runtime::actors::task::executor::worker::process: "
                                 R"(Process task worker crashed, affinity [Process ({"export_video": "true", "project": "p1"})])"));
    }


    // A second request waits in the worker until the first one's outcome is
    // in: its service runs one request at a time, in the order they came.
    TEST(ProcessTaskWorker, ASecondRequestWaitsForTheFirstOutcome)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto [service, worker, updates] = start_worker(ex);

            auto first = rt::spawn(ex, "execute", worker->execute(request(1, "p1")));
            auto second = rt::spawn(ex, "execute", worker->execute(request(2, "p1")));
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ((co_await updates.recv())->id, 1u);
            co_await rt::sleep(10ms);
            EXPECT_FALSE(updates.try_recv().has_value()); // the second was not sent
            EXPECT_TRUE((co_await worker->cancel(1)).has_value());
            EXPECT_EQ(std::get<TaskError>((co_await first.join()).value()), TaskError::cancelled());

            for (int i = 0; i < 2; ++i)
                EXPECT_EQ((co_await updates.recv())->id, 2u);
            EXPECT_TRUE(co_await worker->is_busy());
            EXPECT_TRUE((co_await worker->cancel(2)).has_value());
            EXPECT_EQ(std::get<TaskError>((co_await second.join()).value()), TaskError::cancelled());
        }());
    }


    // A cancellation that comes before its request was sent (the pool asks
    // for both at once for a request cancelled while it was queued, and they
    // may arrive in either order) follows the request to the service instead
    // of reaching it first and being dropped there.
    TEST(ProcessTaskWorker, ACancelBeforeItsRequestFollowsTheRequest)
    {
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto [service, worker, updates] = start_worker(ex);

            EXPECT_TRUE((co_await worker->cancel(1)).has_value());
            EXPECT_EQ(std::get<TaskError>(co_await worker->execute(request(1, "p1"))), TaskError::cancelled());

            // The same for a request still waiting behind another.
            auto second = rt::spawn(ex, "execute", worker->execute(request(2, "p1")));
            auto third = rt::spawn(ex, "execute", worker->execute(request(3, "p1")));
            for (int i = 0; i < 4; ++i)
                (void)co_await updates.recv();
            EXPECT_TRUE((co_await worker->cancel(3)).has_value());
            EXPECT_TRUE((co_await worker->cancel(2)).has_value());
            EXPECT_EQ(std::get<TaskError>((co_await second.join()).value()), TaskError::cancelled());
            EXPECT_EQ(std::get<TaskError>((co_await third.join()).value()), TaskError::cancelled());
        }());
    }

    // A body that does not end when cancelled (stuck in a read): its service
    // is killed once the grace of its first cancel has passed, the request
    // ends Cancelled, not Crashed, and the worker accepts no more requests, so
    // that the next one gets a fresh service instead of a Crashed answer.
    TEST(ProcessTaskWorker, ACancelNotAnsweredInTimeKillsItsService)
    {
        test_support::CapturedLog log;
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto [service, worker, updates] = start_worker(ex);
            auto stuck = rt::spawn(ex, "execute", worker->execute(request(1, "p1", "stuck_export")));
            (void)co_await updates.recv();
            auto const cancelled_at = co_await rt::now();
            EXPECT_TRUE((co_await worker->cancel(1)).has_value());
            // Pressed again, the cancel gives the body no more time.
            co_await rt::sleep(1500ms);
            EXPECT_TRUE((co_await worker->cancel(1)).has_value());
            auto outcome = co_await stuck.join();
            auto const took = co_await rt::now() - cancelled_at;
            EXPECT_EQ(std::get<TaskError>(outcome.value()), TaskError::cancelled());
            EXPECT_EQ(service->kills, 1);
            EXPECT_GE(took, ProcessTaskWorker::cancel_grace);
            EXPECT_LT(took, ProcessTaskWorker::cancel_grace + 100ms);
            EXPECT_FALSE(worker->accepts(*request(2, "p1")));
            EXPECT_FALSE(co_await worker->is_busy());
            read_returns.cancel();
        }());
        EXPECT_EQ(log.count("Task 1 did not end within 2000 ms of its cancel: killing its worker process"), 1u);
        EXPECT_FALSE(log.contains("Process task worker crashed")) << "a kill asked for is no crash";
    }

}
}
