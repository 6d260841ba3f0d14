// What readers get without holding the store for long: snapshots that hold
// whole commands and share nothing with the live tree, one project's history
// held while other projects' proceed, and commands that copy deeply.

#include "support.hpp"

#include <zevrat/store/command.hpp>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zevrat::store_manager {
namespace {

    using namespace testing;
    using namespace std::chrono_literals;

    // Every command renames project "p" `patches_per_command` times, to
    // "<command>-0" ... "<command>-<last>"; a tree that shows a name not ending
    // in the last index holds part of a command.
    constexpr int patches_per_command = 16;

    SharedCommand rename_many(int command)
    {
        return std::make_shared<FakeCommand>(std::nullopt, std::nullopt, std::nullopt, [command](Store const&) {
            PatchList patches;
            for (int k = 0; k < patches_per_command; ++k)
                patches.push_back(project_name_patch("p", fmt::format("{}-{}", command, k)));
            return Result<PatchList>(std::move(patches));
        });
    }

    TEST(SnapshotTest, HoldsNoneOrAllOfACommandsRecords)
    {
        StoreManager manager;
        auto runtime = test_support::multi_thread(4);
        ASSERT_TRUE(runtime->block_on(manager.handle_command(create_project("p"))));
        std::uint32_t const base = 1;

        constexpr int writers = 2;
        constexpr int commands_per_writer = 150;
        constexpr int readers = 3;
        auto done = std::make_shared<std::atomic<int>>(0);
        auto write = [](StoreManager manager, int writer, std::shared_ptr<std::atomic<int>> done) -> asio::awaitable<void> {
            for (int i = 0; i < commands_per_writer; ++i)
                EXPECT_TRUE(co_await manager.handle_command(rename_many(writer * commands_per_writer + i)));
            ++*done;
        };
        // Returns the number of snapshots that caught a fault.
        auto read = [](StoreManager manager, std::shared_ptr<std::atomic<int>> done) -> asio::awaitable<int> {
            int faults = 0;
            std::string const last = fmt::format("-{}", patches_per_command - 1);
            while (done->load() < writers) {
                // A task started from a worker runs at once on it, until it
                // first waits: without a turn of its own a reader that never
                // waits for the lock would hold that worker for good.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                auto snapshot = co_await manager.snapshot();
                auto const& name = snapshot.root.projects.at("p").name;
                bool whole = (snapshot.patch_sequence - base) % patches_per_command == 0
                    && (snapshot.patch_sequence == base ? name == "Project" : name.ends_with(last));
                if (!whole) {
                    ADD_FAILURE() << "snapshot at " << snapshot.patch_sequence << " shows " << name;
                    ++faults;
                }
            }
            co_return faults;
        };
        auto body = [&]() -> asio::awaitable<void> {
            std::vector<rt::JoinHandle<void>> tasks;
            std::vector<rt::JoinHandle<int>> reads;
            for (int r = 0; r < readers; ++r)
                reads.push_back(rt::spawn(runtime->executor(), "reader", read(manager, done)));
            for (int w = 0; w < writers; ++w)
                tasks.push_back(rt::spawn(runtime->executor(), "writer", write(manager, w, done)));
            for (auto& task : tasks)
                EXPECT_TRUE(co_await task.join());
            for (auto& task : reads) {
                auto faults = co_await task.join();
                EXPECT_TRUE(faults);
                EXPECT_EQ(faults ? *faults : -1, 0);
            }
        };
        runtime->block_on(body());
        EXPECT_EQ(runtime->block_on(manager.snapshot()).patch_sequence,
            base + writers * commands_per_writer * patches_per_command);
    }

    TEST(SnapshotTest, SharesNothingWithTheLiveStore)
    {
        auto runtime = current_thread();
        StoreManager manager;
        auto fresh = runtime->block_on(manager.snapshot());
        EXPECT_EQ(fresh, Store {});
        EXPECT_EQ(fresh.patch_sequence, 0u);

        // A notification action owns a whole command on the heap: the deepest
        // value of the tree.
        auto notify = std::make_shared<FakeCommand>(std::nullopt, std::nullopt, std::nullopt, [](Store const&) {
            commands::GenericCommand inner;
            inner.kind = commands::CommandKind::ProjectNameUpdate { "inner" };
            Notification notification;
            notification.id = "n";
            notification.actions.push_back(NotificationAction { .label = "Rename", .command = inner });
            AppPatch patch;
            patch.notifications_minsert["n"] = notification;
            return Result<PatchList>(PatchList { GenericPatch(patch, AppScope {}) });
        });
        ASSERT_TRUE(runtime->block_on(manager.handle_command(notify)));
        auto taken = runtime->block_on(manager.snapshot());
        auto const kept = taken;

        // Changing the snapshot leaves the live store alone...
        taken.root.app.notifications.at("n").actions.at(0).command->get()->kind
            = commands::CommandKind::ProjectNameUpdate { "changed" };
        taken.root.projects["x"].id = "x";
        EXPECT_EQ(runtime->block_on(manager.snapshot()), kept);

        // ...and the reverse.
        ASSERT_TRUE(runtime->block_on(manager.handle_command(create_project("p"))));
        auto later = runtime->block_on(manager.snapshot());
        EXPECT_NE(later, kept);
        EXPECT_EQ(later.patch_sequence, kept.patch_sequence + 1);
        EXPECT_EQ(kept.root.projects.size(), 0u);
    }

    struct HistoryAccessTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = test_support::multi_thread(4);
        StoreManager manager;

        // Records exist for the projects that had a command scoped to them.
        void SetUp() override
        {
            for (auto const* id : { "p", "q" }) {
                ASSERT_TRUE(runtime->block_on(manager.handle_command(create_project(id))));
                ASSERT_TRUE(runtime->block_on(manager.handle_command(rename(id, "named", std::nullopt, 1))));
            }
        }
    };

    TEST_F(HistoryAccessTest, UnknownProjectIsNotFoundAndAddsNothing)
    {
        auto lookup = [](StoreManager manager, std::string id) -> asio::awaitable<std::pair<std::string, std::size_t>> {
            auto lock = manager.state();
            // lock-await: a record's gate is taken under the read lock, the history's one lock order.
            auto state = co_await lock->read();
            auto held = co_await state->history.hold_project_history(std::move(id));
            co_return std::pair { held ? std::string("found") : held.error().to_string(), state->history.size() };
        };
        using Found = std::pair<std::string, std::size_t>;
        EXPECT_EQ(runtime->block_on(lookup(manager, "p")), (Found { "found", 2 }));
        // Ids are matched byte for byte: "P" is another project.
        EXPECT_EQ(runtime->block_on(lookup(manager, "P")), (Found { "Project not found", 2 }));
        EXPECT_EQ(runtime->block_on(lookup(manager, "r")), (Found { "Project not found", 2 }));

        StoreManager empty;
        EXPECT_EQ(runtime->block_on(lookup(empty, "p")), (Found { "Project not found", 0 }));
    }

    TEST_F(HistoryAccessTest, HeldRecordMakesItsLookupWaitWhileAnotherProceeds)
    {
        // Holds the project's record under the store's read lock, keeps it
        // until `release` fires, and reports the undo depth it saw.
        auto hold = [](StoreManager manager, std::string id,
                        std::optional<rt::OneshotReceiver<bool>> release) -> asio::awaitable<std::size_t> {
            auto lock = manager.state();
            // lock-await: a record's gate is taken under the read lock (the
            // history's one lock order), and kept until `release` so that the
            // other lookup waits.
            auto state = co_await lock->read();
            auto held = co_await state->history.hold_project_history(std::move(id));
            EXPECT_TRUE(held);
            if (!held)
                co_return 0;
            if (release)
                (void)co_await release->recv();
            co_return (*held)->undo.size();
        };
        auto body = [&]() -> asio::awaitable<void> {
            auto executor = runtime->executor();
            auto [release_first, first_released] = rt::oneshot<bool>();
            auto first = rt::spawn(executor, "holder of p", hold(manager, "p", std::move(first_released)));
            // Let the first holder take the record before the others ask.
            co_await rt::sleep(20ms);
            auto same = rt::spawn(executor, "second of p", hold(manager, "p", std::nullopt));
            auto other = rt::spawn(executor, "holder of q", hold(manager, "q", std::nullopt));
            auto seen = co_await other.join();
            EXPECT_EQ(seen ? *seen : 0u, 1u);
            co_await rt::sleep(20ms);
            EXPECT_FALSE(same.try_join()) << "a held record was handed out twice";
            (void)release_first.send(true);
            EXPECT_TRUE(co_await first.join());
            auto second = co_await same.join();
            EXPECT_EQ(second ? *second : 0u, 1u);
        };
        runtime->block_on(body());
    }

    TEST(CommandCopyTest, CopiesEveryFieldAndSharesNothing)
    {
        Project project;
        project.id = "p";
        project.name = "Original";
        project.scenes["s"].id = "s";
        commands::GenericCommand original;
        original.kind = commands::CommandKind::ProjectCreate { project };
        original.transaction = 3;
        original.interaction = 4;
        original.source_window = 5;

        auto copy = original;
        EXPECT_EQ(copy, original);
        EXPECT_FALSE(copy.scope);
        auto* carried = copy.kind.get_if<commands::CommandKind::ProjectCreate>();
        ASSERT_TRUE(carried);
        EXPECT_EQ(carried->project, project);

        carried->project.name = "Changed";
        carried->project.scenes.at("s").name = "Changed";
        EXPECT_EQ(original.kind.get_if<commands::CommandKind::ProjectCreate>()->project, project);

        original.scope = Scope(ProjectScope { "p" });
        auto scoped = original;
        EXPECT_EQ(scoped.scope, original.scope);
        EXPECT_EQ(scoped.transaction, 3u);
        EXPECT_EQ(scoped.interaction, 4u);
        EXPECT_EQ(scoped.source_window, 5u);
    }

}
}
