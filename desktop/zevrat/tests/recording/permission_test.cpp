// The permission actor over the task actor with scripted workers, on the
// manual clock: a check at start and on every 10 s tick, one update per
// change, refreshes, the actor's end after a failed check, and the handle's
// permission requests.

#include "fixture.hpp"

#include "process/main/runtime/actors/permission/permission_actor.hpp"

#include <zevrat/tasks/generated/tasks.hpp>

using namespace zevrat;
using namespace zevrat::recording_testing;
using process::main::runtime::actors::permission::PermissionActor;
using process::main::runtime::actors::permission::PermissionActorHandle;
using process::main::runtime::actors::permission::RequestPermissionsTaskArgs;
using std::chrono::seconds;

namespace {

struct PermissionTest : ::testing::Test {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
    CommandLoop loop;
    test_support::CapturedLog log;
    std::shared_ptr<ScriptedTasks> tasks = std::make_shared<ScriptedTasks>();
    tasks::forms::CheckPermissionsTaskResult granted { true, true, true, true };
    // How long the next check takes, and whether the checks crash.
    rt::Duration check_takes {};
    bool crash = false;
    rt::CancellationToken request_gate;
    std::vector<std::size_t> requested;
    PermissionActorHandle handle;

    PermissionTest()
    {
        request_gate.cancel();
        tasks->script = [this](zevrat::task::SharedTaskRequest request) -> asio::awaitable<zevrat::task::TaskOutcome> {
            if (request->kind == "request_permissions") {
                auto const& args = dynamic_cast<tasks::RequestPermissionsTaskArgs const&>(*request->args);
                requested.push_back(args.index());
                co_await request_gate.cancelled();
                co_return result_of<tasks::RequestPermissionsTaskResult>(tasks::forms::RequestPermissionsTaskResult { true });
            }
            auto takes = std::exchange(check_takes, rt::Duration {});
            if (takes > rt::Duration {})
                co_await rt::sleep(takes);
            if (crash)
                co_return zevrat::task::TaskError::crashed();
            co_return result_of<tasks::CheckPermissionsTaskResult>(granted);
        };
    }

    void run(std::function<asio::awaitable<void>()> body)
    {
        runtime->block_on([](PermissionTest* t, std::function<asio::awaitable<void>()> body) -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            t->loop.start(ex);
            t->handle = PermissionActor::spawn(ex, scripted_task_actor(ex, t->tasks), t->loop.commands(), rt::CancellationToken());
            co_await body();
        }(this, std::move(body)));
    }

    static asio::awaitable<void> settle() { co_await rt::sleep(std::chrono::milliseconds(1)); }

    asio::awaitable<store::Permissions> permissions()
    {
        auto state = loop.store_manager.state();
        auto guard = co_await state->read();
        co_return guard->store.root.app.permissions;
    }

    std::size_t updates() const { return loop.kinds().size(); }
};

TEST_F(PermissionTest, TwoChecksAtStartThenOneUpdatePerChange)
{
    run([this]() -> asio::awaitable<void> {
        co_await settle();
        EXPECT_EQ(tasks->runs_of("check_permissions"), 2);
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> { "app.permissions.update" }));
        auto stored = co_await permissions();
        EXPECT_EQ(stored, (store::Permissions { true, true, true, true, true }));
        EXPECT_EQ(log.count("Permissions changed: Permissions { loaded: true, has_camera_permission: true, "
                            "has_microphone_permission: true, has_accessibility_permission: true, "
                            "has_screen_capture_permission: true }"),
            1u);

        // The camera is switched off: the next tick tells the store, once.
        granted.camera = false;
        co_await rt::sleep(seconds(10));
        co_await settle();
        EXPECT_EQ(tasks->runs_of("check_permissions"), 3);
        EXPECT_EQ(updates(), 2u);
        EXPECT_EQ(co_await permissions(), (store::Permissions { true, false, true, true, true }));
        co_await rt::sleep(seconds(20));
        co_await settle();
        EXPECT_EQ(tasks->runs_of("check_permissions"), 5);
        EXPECT_EQ(updates(), 2u);

        // A refresh runs a check of its own, and sends nothing unchanged.
        EXPECT_TRUE(co_await handle.refresh());
        EXPECT_TRUE(co_await handle.refresh());
        co_await settle();
        EXPECT_EQ(tasks->runs_of("check_permissions"), 7);
        EXPECT_EQ(updates(), 2u);
    });
}

// Ticks that fell due during a 25 s check come at once afterwards.
TEST_F(PermissionTest, TicksMissedDuringALongCheckComeAtOnce)
{
    run([this]() -> asio::awaitable<void> {
        co_await settle(); // the start's check and the first tick's
        check_takes = seconds(25);
        EXPECT_TRUE(co_await handle.refresh());
        co_await rt::sleep(seconds(25));
        co_await settle();
        // The long check, then the ticks of 10 s and 20 s one after another.
        EXPECT_EQ(tasks->runs_of("check_permissions"), 5);
        co_await rt::sleep(seconds(5));
        co_await settle();
        EXPECT_EQ(tasks->runs_of("check_permissions"), 6);
    });
}

// A crashed check ends the actor for good; the store keeps what it had and
// permission requests still run.
TEST_F(PermissionTest, AFailedCheckEndsTheActor)
{
    run([this]() -> asio::awaitable<void> {
        co_await settle();
        crash = true;
        EXPECT_TRUE(co_await handle.refresh());
        co_await settle();
        EXPECT_EQ(log.count("Failed to initialize permission actor: crashed"), 1u);
        co_await rt::sleep(seconds(30));
        EXPECT_EQ(tasks->runs_of("check_permissions"), 3);
        auto refreshed = co_await handle.refresh();
        ZV_CO_ASSERT(!refreshed);
        EXPECT_EQ(refreshed.error().to_string(), "channel closed");
        EXPECT_EQ(co_await permissions(), (store::Permissions { true, true, true, true, true }));
        EXPECT_TRUE(co_await handle.request_permissions(RequestPermissionsTaskArgs(tasks::forms::request_permissions_args::Screen {})));
    });
}

// Two requests for the camera at once run the task once and both complete;
// none triggers a check.
TEST_F(PermissionTest, IdenticalRequestsShareOneRun)
{
    request_gate = rt::CancellationToken();
    run([this]() -> asio::awaitable<void> {
        co_await settle();
        auto ex = co_await asio::this_coro::executor;
        auto camera = RequestPermissionsTaskArgs(tasks::forms::request_permissions_args::Camera {});
        auto first = rt::spawn(ex, "first", handle.request_permissions(camera));
        auto second = rt::spawn(ex, "second", handle.request_permissions(camera));
        co_await settle();
        request_gate.cancel();
        EXPECT_TRUE((co_await first.join()).value());
        EXPECT_TRUE((co_await second.join()).value());
        EXPECT_EQ(requested, (std::vector<std::size_t> { 1 }));
        EXPECT_TRUE(co_await handle.request_permissions(
            RequestPermissionsTaskArgs(tasks::forms::request_permissions_args::Accessibility {})));
        EXPECT_EQ(requested, (std::vector<std::size_t> { 1, 3 }));
        EXPECT_EQ(tasks->runs_of("check_permissions"), 2);
    });
}

}
