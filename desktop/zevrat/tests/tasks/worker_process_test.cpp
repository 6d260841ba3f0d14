// Process workers over real `zevrat service --service task_worker` children
// running the scripted bodies: updates in order, reuse of one process, a
// cancel, a throwing body, and a child killed mid-request.

#include "../ipc/fixture.hpp"
#include "../ipc/test_program.hpp"
#include "process_actor.hpp"

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/task/task_spawner.hpp"
#include "service_children.hpp"
#include "util/directory.hpp"

#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/table.hpp>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors::task {
namespace {

    using namespace std::chrono_literals;
    namespace scripted = zevrat::tasks::scripted;
    using zevrat::task::TaskError;
    using zevrat::task::TaskOutcome;
    using zevrat::task::TaskPriority;
    using zevrat::task::TaskRequest;
    using zevrat::service::harness::service_children;

    // Describes a task kind to the actor's templates: `create_request<ScriptedUpdates>` takes its
    // `Args`, and `run<ScriptedUpdates>` answers with its `Result`, which is why the tests can
    // read `steps` without a cast.
    struct ScriptedUpdates {
        using Args = scripted::ScriptedTaskArgs;
        using Result = scripted::ScriptedTaskResult;
        using Update = scripted::ScriptedTaskUpdate;
        static constexpr std::string_view kind = "scripted_updates";
        static constexpr std::string_view type_name = "ScriptedTaskArgs";
        static constexpr std::uint64_t max_concurrency = 1;
        static constexpr bool poisonous = false;
        static constexpr bool cacheable = false;
    };

    // Shares the argument, result and update types and hides only `kind`. A template given
    // `ScriptedWait` therefore sees `scripted_wait`, while the base keeps its own name.
    struct ScriptedWait : ScriptedUpdates {
        static constexpr std::string_view kind = "scripted_wait";
    };

    class TaskWorkerProcessTest : public zevrat::testing::IpcTest {
    protected:
        // This static function hides the base's, so the base's setup has to be called by hand, and
        // it comes before the test program is chosen.
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            zevrat::testing::use_test_program();
        }

        // Builds a request without the actor, so the test picks the id that it later cancels or
        // finds on updates. `project` decides the affinity: a worker started for `p1` refuses a
        // request for `p2`.
        static SharedTaskRequest request(TaskRequestId id, std::string kind, std::string project, std::uint64_t steps = 0)
        {
            auto args = std::make_unique<scripted::ScriptedTaskArgs>();
            args->project = std::move(project);
            args->steps = steps;
            auto out = std::make_shared<TaskRequest>();
            out->id = id;
            out->kind = std::move(kind);
            out->args = std::move(args);
            out->priority = TaskPriority::Normal;
            out->max_concurrency = 1;
            return out;
        }

        // A worker over a fresh child, and the receiver of every update. This
        // process reads the child's messages with `registries`: the scripted
        // values unless a test says otherwise.
        struct Started {
            std::shared_ptr<zevrat::task::TaskWorker> worker;
            rt::Receiver<TaskUpdateMessage> updates;
        };
        // `first` only tells the spawner what worker to start; it is not run. The caller has to
        // pass the same request to `execute` itself.
        static asio::awaitable<Started> start_worker(
            SharedTaskRequest first, zevrat::tasks::wire::Registries registries = scripted::registries())
        {
            auto folder = util::directory::ipc_dir();
            auto manager = co_await ipc::IpcManager::start(folder.value());
            EXPECT_TRUE(manager.has_value());
            auto [updates_sender, updates] = rt::bounded<TaskUpdateMessage>(TaskActorHandle::updates_capacity);
            auto executor = co_await asio::this_coro::executor;
            // The spawner is a local and is gone when this coroutine returns, while the worker it
            // made lives on in `Started`.
            TaskSpawner spawner(executor, std::move(manager).value(), std::move(updates_sender), registries);
            auto worker = co_await spawner.spawn_worker(std::move(first));
            EXPECT_TRUE(worker.has_value()) << worker.error().to_string();
            co_return Started { std::move(worker).value(), std::move(updates) };
        }

        // Takes both parameters by value, so the coroutine's frame owns them. The execution can
        // then be spawned and outlive the scope that started it.
        static asio::awaitable<TaskOutcome> execute_on(
            std::shared_ptr<zevrat::task::TaskWorker> worker, SharedTaskRequest request)
        {
            co_return co_await worker->execute(std::move(request));
        }

        // A worker whose child runs request 1, `scripted_wait`, until it is
        // cancelled; the join handle yields that request's outcome.
        asio::awaitable<std::pair<std::shared_ptr<zevrat::task::TaskWorker>, rt::JoinHandle<TaskOutcome>>> start_waiting()
        {
            auto waiting = request(1, "scripted_wait", "p1");
            auto started = co_await start_worker(waiting);
            auto executor = co_await asio::this_coro::executor;
            // Spawned, not awaited: the request ends only by a cancel or the child's death, so
            // awaiting it here would never return to the test that brings about either.
            auto wait = rt::spawn(executor, "scripted wait", execute_on(started.worker, waiting));
            EXPECT_TRUE(co_await eventually([&] { return m_sink->contains("service is ready"); }));
            // The request has left by now; the child takes it before any later message.
            co_await rt::sleep(100ms);
            co_return std::pair { started.worker, std::move(wait) };
        }

        // The main process's actor over the scripted kinds, without a cache.
        static asio::awaitable<TaskActorHandle> start_actor()
        {
            return start_process_actor(scripted::kinds(), scripted::registries());
        }

        // One text for either outcome: an error gives its debug form, such as `Cancelled` or
        // `Other("scripted failure")`, and a result its JSON with the type name, such as
        // `{"type":"ScriptedTaskResult","steps":3}`.
        static std::string outcome_text(TaskOutcome const& outcome)
        {
            if (auto const* error = std::get_if<TaskError>(&outcome))
                return error->debug();
            auto text = zevrat::task::tagged_text(*std::get<zevrat::task::SharedTaskResult>(outcome));
            return text ? *text : text.error().to_string();
        }
    };

    TEST_F(TaskWorkerProcessTest, UpdatesArriveInOrderAndOneProcessServesItsAffinity)
    {
        run([&]() -> asio::awaitable<void> {
            auto first = request(1, "scripted_updates", "p1", 3);
            auto started = co_await start_worker(first);
            ZV_CO_ASSERT(started.worker != nullptr);
            auto outcome = co_await started.worker->execute(first);
            EXPECT_EQ(outcome_text(outcome), R"({"type":"ScriptedTaskResult","steps":3})");
            // The updates are read only after the outcome is in, so they have been waiting in the
            // queue. With 3 steps they must be numbered 1, 2 and 3.
            for (std::uint64_t n = 1; n <= 3; ++n) {
                auto update = co_await started.updates.recv();
                ZV_CO_ASSERT(update.has_value());
                EXPECT_EQ(update->id, 1u);
                EXPECT_EQ(dynamic_cast<scripted::ScriptedTaskUpdate const&>(*update->update).n, n);
            }
            auto second = request(2, "scripted_updates", "p1", 1);
            // Same project, same affinity: the worker takes request 2. The next check differs only
            // in its project, `p2`, and is refused.
            EXPECT_TRUE(started.worker->accepts(*second));
            EXPECT_FALSE(started.worker->accepts(*request(3, "scripted_updates", "p2", 1)));
            outcome = co_await started.worker->execute(second);
            EXPECT_EQ(outcome_text(outcome), R"({"type":"ScriptedTaskResult","steps":1})");
            EXPECT_EQ(service_children("task_worker").size(), 1u);
            // The live children alone would not show a process that was replaced between the
            // requests; one logged spawn rules that out.
            EXPECT_EQ(m_sink->count("Spawning service 'task_worker'"), 1u);
        });
    }

    TEST_F(TaskWorkerProcessTest, CancelAndBodyFaultsAreAnsweredAndTheProcessServesOn)
    {
        run([&]() -> asio::awaitable<void> {
            auto [worker, wait] = co_await start_waiting();
            ZV_CO_ASSERT(worker != nullptr);
            // The id is the one `start_waiting` gave its request. The cancel's own answer says
            // only that it went through; the request's outcome comes from the join below.
            EXPECT_TRUE((co_await worker->cancel(1)).has_value());
            auto cancelled = co_await wait.join();
            ZV_CO_ASSERT(cancelled.has_value());
            EXPECT_EQ(outcome_text(*cancelled), "Cancelled");

            // A body that throws is answered `Crashed` although its process lives on, so that
            // outcome alone does not mean a dead child. A body that returns an error keeps its
            // message instead.
            auto thrown = co_await worker->execute(request(2, "scripted_throw", "p1"));
            EXPECT_EQ(outcome_text(thrown), "Crashed");
            auto failed = co_await worker->execute(request(3, "scripted_failure", "p1"));
            EXPECT_EQ(outcome_text(failed), R"(Other("scripted failure"))");
            EXPECT_EQ(service_children("task_worker").size(), 1u);
        });
    }

    // At the level of a single worker: it does not start another child when its own dies.
    // Replacing it is left to the actor, tested further down.
    TEST_F(TaskWorkerProcessTest, KilledChildAnswersCrashedAndLaterRequestsFailFast)
    {
        run([&]() -> asio::awaitable<void> {
            auto [worker, wait] = co_await start_waiting();
            ZV_CO_ASSERT(worker != nullptr);
            auto children = service_children("task_worker");
            // Exactly one child must be found before the signal is sent: an empty list would make
            // `children[0]` invalid, and with several the wrong process might be hit.
            ZV_CO_ASSERT(children.size() == 1);
            ::kill(children[0], SIGKILL);
            // The waiting body does not finish by itself, so this join returns only because the
            // worker noticed that its child was gone.
            auto crashed = co_await wait.join();
            ZV_CO_ASSERT(crashed.has_value());
            EXPECT_EQ(outcome_text(*crashed), "Crashed");
            EXPECT_TRUE(m_sink->contains(
                R"(Process task worker crashed, affinity [Process ({"project": "p1", "scripted": "true"})])"));
            // Uses the same dead worker again. The request must get its answer at once, not wait
            // for a child that cannot reply.
            auto later = co_await worker->execute(request(2, "scripted_updates", "p1", 1));
            EXPECT_EQ(outcome_text(later), "Crashed");
        });
    }

    // A value this process cannot read ends the worker as a dead service
    // would: its request is answered `Crashed` instead of waiting for good
    // on a message that was dropped.
    TEST_F(TaskWorkerProcessTest, AValueThisProcessCannotReadEndsTheWorker)
    {
        run([&]() -> asio::awaitable<void> {
            auto first = request(1, "scripted_updates", "p1", 1);
            // The child still runs the scripted bodies and sends scripted values, but this side
            // reads with the registries of the regular tasks, which do not know those types.
            auto started = co_await start_worker(first, zevrat::tasks::registries());
            ZV_CO_ASSERT(started.worker != nullptr);
            auto outcome = co_await started.worker->execute(first);
            EXPECT_EQ(outcome_text(outcome), "Crashed");
            // Its update or its result, whichever the child sent first.
            EXPECT_TRUE(m_sink->contains("Failed to read task worker message: unknown variant `ScriptedTask"));
        });
    }

    // The whole path from the main process's actor: each request's updates
    // reach its subscriber in order, and the second request of one project
    // runs in the process the first one started.
    TEST_F(TaskWorkerProcessTest, ActorRunsRequestsInOneProcessPerAffinity)
    {
        run([&]() -> asio::awaitable<void> {
            auto actor = co_await start_actor();
            // Both rounds use project `p1`, so the second can share the first one's process; the
            // differing step counts keep their results and updates apart.
            for (std::uint64_t steps : { 2u, 3u }) {
                scripted::ScriptedTaskArgs args;
                args.project = "p1";
                args.steps = steps;
                auto created = co_await actor.create_request<ScriptedUpdates>(std::move(args), TaskPriority::Normal);
                ZV_CO_ASSERT(created.has_value());
                // Subscribes after the request has its id and before it is run, so there is a
                // receiver when update 1 is sent.
                auto subscriber = co_await actor.subscribe((*created)->id);
                auto result = co_await actor.run<ScriptedUpdates>(*created);
                ZV_CO_ASSERT(result.has_value());
                EXPECT_EQ((*result)->steps, steps);
                for (std::uint64_t n = 1; n <= steps; ++n) {
                    auto update = co_await subscriber.recv();
                    // `recv` yields either an update, at index 0, or `rt::Closed`. Checking the
                    // index first keeps `std::get<0>` from throwing if the stream closes early.
                    ZV_CO_ASSERT(update.index() == 0);
                    EXPECT_EQ(dynamic_cast<scripted::ScriptedTaskUpdate const&>(*std::get<0>(update)).n, n);
                }
                // The stream must close right after the last update. With 2 steps that means 1, 2,
                // then closed, so a surplus update would fail here.
                EXPECT_TRUE(std::holds_alternative<rt::Closed>(co_await subscriber.recv()));
            }
            EXPECT_EQ(m_sink->count("Spawning service 'task_worker'"), 1u);
        });
    }

    // A child killed mid-request: the actor's run answers `Crashed`, and the
    // next request of its affinity is served at once by a new process, not
    // answered `Crashed` by the dead worker the pool has not dropped yet.
    TEST_F(TaskWorkerProcessTest, ActorReplacesAKilledWorkerAtTheNextRequest)
    {
        run([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto actor = co_await start_actor();
            // `tag` carries only a type: `decltype(tag)` selects the kind, so both requests get
            // the same project and thus the same affinity. The lambda holds `actor` by reference,
            // so its coroutine has to be awaited while this test's frame is alive.
            auto make = [&](auto tag) -> asio::awaitable<zevrat::Result<SharedTaskRequest>> {
                scripted::ScriptedTaskArgs args;
                args.project = "p1";
                args.steps = 1;
                co_return co_await actor.create_request<decltype(tag)>(std::move(args), TaskPriority::Normal);
            };
            auto waiting = co_await make(ScriptedWait {});
            ZV_CO_ASSERT(waiting.has_value());
            // Captures nothing and takes the handle and request by value, because it is spawned
            // and runs beside the test. It turns the result into text, so the join yields a plain
            // string to search.
            auto run_wait = [](TaskActorHandle handle, SharedTaskRequest request) -> asio::awaitable<std::string> {
                auto result = co_await handle.run<ScriptedWait>(std::move(request));
                co_return result ? std::string("ok") : result.error().to_string();
            };
            auto wait = rt::spawn(executor, "scripted wait", run_wait(actor, *waiting));
            // Waits for the process to exist; the pause after it gives the request time to reach
            // the child, so that the kill lands in the middle of a run.
            EXPECT_TRUE(co_await eventually([&] { return service_children("task_worker").size() == 1; }));
            co_await rt::sleep(200ms);
            auto children = service_children("task_worker");
            ZV_CO_ASSERT(children.size() == 1);
            ::kill(children[0], SIGKILL);
            auto crashed = co_await wait.join();
            ZV_CO_ASSERT(crashed.has_value());
            // The actor's error is read through `to_string`, so the search is for the lower-case
            // word, not the debug form `Crashed` seen from a bare worker.
            EXPECT_NE(crashed->find("crashed"), std::string::npos) << *crashed;

            // Made straight after the crash is reported, with no pause in which the pool could
            // tidy up.
            auto next = co_await make(ScriptedUpdates {});
            auto served = co_await actor.run<ScriptedUpdates>(*next);
            EXPECT_TRUE(served.has_value()) << served.error().to_string();
            // Two spawns in all: the child that was killed and the one that served the second
            // request.
            EXPECT_EQ(m_sink->count("Spawning service 'task_worker'"), 2u);
        });
    }

}
}
