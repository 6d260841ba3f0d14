/*
 * Checks how store changes reach a window's page as scripts: a full snapshot or a single patch.
 * The first test goes through the window actor and its own store. The others start run_store_sync
 * directly through ManualSync, with a separate store and event channel, so the test decides how
 * far the task lags and when either channel ends. Scripts arrive from another task, so each test
 * waits for a script count before it compares kinds and order.
 */
#include "fixture.hpp"
#include "process/main/runtime/actors/window/store_sync.hpp"

namespace zevrat::process::main::runtime::actors::window::testing {
namespace {

    namespace wm = zevrat::window;

    // One committed patch (the diagnostics toggle).
    void commit(ActorFixture& f)
    {
        ASSERT_TRUE(f.run(f.store.handle_command(command_of(CommandKind::SettingsShowTimelineDiagnosticsToggle {}))));
    }

    // Waits for at least `count` scripts, so a surplus one does not fail here; the comparison of
    // the whole list afterwards catches it.
    bool wait_for_scripts(ActorFixture& f, WindowId window, std::size_t count)
    {
        return f.manager.wait_for([&] { return f.manager.scripts(window).size() >= count; });
    }

    // Every window's page gets every patch; a stale-snapshot request is
    // answered to the asking page only.
    TEST(StoreSync, PatchesReachEveryPageSnapshotsOnlyTheAskingOne)
    {
        ActorFixture f;
        ASSERT_TRUE(f.run(f.actor->create_main_window()));
        ASSERT_TRUE(f.run(f.actor->create_teleprompter_window()));
        commit(f);
        // Both pages must hold their snapshot and first patch before the request, or the new
        // snapshot could land ahead of the patch and change the order compared below.
        ASSERT_TRUE(wait_for_scripts(f, 1, 2) && wait_for_scripts(f, 2, 2));
        f.manager.handle().post(wm::packet::StaleSnapshot { 2 });
        // Waiting here keeps the second commit out of the snapshot, which is why it must show
        // patch_sequence 1.
        ASSERT_TRUE(wait_for_scripts(f, 2, 3));
        commit(f);
        ASSERT_TRUE(wait_for_scripts(f, 1, 3) && wait_for_scripts(f, 2, 4));
        EXPECT_EQ(script_kinds(f.manager.scripts(1)), (std::vector<std::string> { "StoreSnapshot", "StorePatch", "StorePatch" }));
        EXPECT_EQ(script_kinds(f.manager.scripts(2)),
            (std::vector<std::string> { "StoreSnapshot", "StorePatch", "StoreSnapshot", "StorePatch" }));
        auto fresh = f.manager.scripts(2)[2];
        EXPECT_NE(fresh.find(R"("patch_sequence":1,)"), std::string::npos) << fresh;
    }

    // Holds the far ends of the channels a sync task listens to. Dropping `events` or the whole
    // struct is how a test ends one of them.
    struct ManualSync {
        explicit ManualSync(ActorFixture& f, std::size_t store_capacity = 10000)
            : store(store_capacity)
        {
            auto [sender, receiver] = rt::broadcast<WindowActorEvent>(4);
            events = std::move(sender);
            first_events = std::move(receiver);
            // Subscribing here, before the task starts, lets commits made in between pile up and
            // overflow `store_capacity`.
            updates = store.subscribe();
            (void)f;
        }
        // Starts the task for window 1 of `f`'s fake loop.
        rt::JoinHandle<void> start(ActorFixture& f)
        {
            // Moves both receivers out, so one ManualSync can start one task. The state is read
            // now and therefore includes commits made before the start.
            StoreSync sync { f.manager.handle(), PageEvents {}, 1, std::move(updates), std::move(first_events), store.state() };
            return rt::spawn(f.runtime->executor(), "sync", run_store_sync(std::move(sync)));
        }
        store_manager::StoreManager store;
        rt::BroadcastSender<WindowActorEvent> events;
        rt::BroadcastReceiver<WindowActorEvent> first_events;
        rt::BroadcastReceiver<store::StoreUpdate> updates;
    };

    void commit_to(ActorFixture& f, store_manager::StoreManager& store)
    {
        ASSERT_TRUE(f.run(store.handle_command(command_of(CommandKind::SettingsShowTimelineDiagnosticsToggle {}))));
    }

    // A task that fell behind the store's broadcast gets one snapshot in place
    // of what it lost, then the updates still kept and those that follow. A
    // patch committed after the subscription reaches the page although the
    // snapshot holds it too.
    TEST(StoreSync, LagIsMadeUpByOneSnapshot)
    {
        ActorFixture f;
        // Posted straight to the loop, not asked of the actor, so the scripts of window 1 come
        // from the manual task alone.
        f.manager.handle().post(wm::packet::CreateWindow {});
        ManualSync sync(f, 2);
        // With room for 2 updates, commits 1 to 3 are lost and 4 and 5 are kept: the warning
        // counts 3, the snapshot stands at 5, and patches 4 and 5 still follow it.
        for (int i = 0; i < 5; ++i)
            commit_to(f, sync.store);
        test_support::CapturedLog log;
        auto task = sync.start(f);
        ASSERT_TRUE(wait_for_scripts(f, 1, 3));
        commit_to(f, sync.store);
        ASSERT_TRUE(wait_for_scripts(f, 1, 4));
        auto scripts = f.manager.scripts(1);
        EXPECT_EQ(script_kinds(scripts), (std::vector<std::string> { "StoreSnapshot", "StorePatch", "StorePatch", "StorePatch" }));
        EXPECT_NE(scripts[0].find(R"("patch_sequence":5,)"), std::string::npos);
        EXPECT_NE(scripts[1].find(R"("sequence":4})"), std::string::npos) << scripts[1];
        EXPECT_NE(scripts[3].find(R"("sequence":6})"), std::string::npos) << scripts[3];
        EXPECT_EQ(log.count("WARN zevrat::process::main::runtime::actors::window: Window actor lagged store updates: 3, "
                            "resending snapshot..."),
            1u);
    }

    // Another window's close does not end the task, its own does; without the
    // actor's events it goes on forwarding until the store is gone.
    TEST(StoreSync, EndsAtItsOwnCloseOrTheStoresEnd)
    {
        ActorFixture f;
        f.manager.handle().post(wm::packet::CreateWindow {});
        {
            ManualSync sync(f);
            auto task = sync.start(f);
            ASSERT_TRUE(sync.events.send(actor_event::WindowClosed { 2 }));
            ASSERT_TRUE(sync.events.send(actor_event::StaleSnapshot { 2 }));
            commit_to(f, sync.store);
            ASSERT_TRUE(wait_for_scripts(f, 1, 1));
            EXPECT_EQ(script_kinds(f.manager.scripts(1)), std::vector<std::string> { "StorePatch" });
            EXPECT_FALSE(task.try_join());
            ASSERT_TRUE(sync.events.send(actor_event::WindowClosed { 1 }));
            EXPECT_TRUE(f.run(task.join()));
        }
        // Without this the first task's patch would already satisfy the wait for one script below.
        f.manager.clear();
        // Optional, so that reset() can destroy the store while the task is still running.
        std::optional<ManualSync> sync(f);
        auto task = sync->start(f);
        // Replacing the sender closes the event channel; the patch that follows shows the task
        // outlives it.
        sync->events = {};
        commit_to(f, sync->store);
        ASSERT_TRUE(wait_for_scripts(f, 1, 1));
        EXPECT_FALSE(task.try_join());
        test_support::CapturedLog log;
        sync.reset();
        EXPECT_TRUE(f.run(task.join()));
        EXPECT_EQ(log.count("Failed to receive store update in window actor: "), 1u);
    }

}
}
