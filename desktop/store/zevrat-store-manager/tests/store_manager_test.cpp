// Command application, record numbering and the update broadcast.

#include "support.hpp"

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;

    struct ManagerTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = current_thread();
        StoreManager manager;

        Result<void> run(SharedCommand command)
        {
            return runtime->block_on(manager.handle_command(std::move(command)));
        }
        Store snapshot() { return runtime->block_on(manager.snapshot()); }
    };

    TEST_F(ManagerTest, CommandRecordsAreNumberedAppliedAndBroadcastInOneUpdate)
    {
        auto receiver = manager.subscribe();
        ASSERT_TRUE(run(create_project("p")));
        auto two_renames
            = std::make_shared<FakeCommand>(Scope(ProjectScope { "p" }), std::nullopt, std::nullopt, [](Store const&) {
                  return Result<PatchList>(PatchList { project_name_patch("p", "A"), project_name_patch("p", "B") });
              });
        ASSERT_TRUE(run(two_renames));

        auto store = snapshot();
        EXPECT_EQ(store.patch_sequence, 3u);
        EXPECT_EQ(store.root.projects.at("p").name, "B");
        auto updates = drain(receiver);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(sequences(updates[0]), std::vector<std::uint32_t>({ 1 }));
        EXPECT_EQ(sequences(updates[1]), std::vector<std::uint32_t>({ 2, 3 }));
    }

    // A failing handler leaves no trace: no record, no sequence number, no
    // update; only the project's (empty) history record exists afterwards.
    TEST_F(ManagerTest, FailingCommandChangesNothingAndSendsNothing)
    {
        ASSERT_TRUE(run(create_project("p")));
        auto receiver = manager.subscribe();
        auto refused = std::make_shared<FakeCommand>(Scope(SceneScope { .scene_id = "s", .project_id = "p" }),
            std::nullopt, 1u, [](Store const&) -> Result<PatchList> { return Error("Expected a project scope"); });
        auto result = run(refused);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Expected a project scope");
        EXPECT_EQ(snapshot().patch_sequence, 1u);
        EXPECT_TRUE(drain(receiver).empty());
        // The record exists (empty), so undo is a quiet no-op, not "Project not found".
        EXPECT_TRUE(runtime->block_on(manager.undo("p")));
        EXPECT_TRUE(drain(receiver).empty());
    }

    TEST_F(ManagerTest, NothingIsSentForEmptyListsOrWithoutReceivers)
    {
        CapturedLog log;
        auto nothing = std::make_shared<FakeCommand>(
            std::nullopt, std::nullopt, std::nullopt, [](Store const&) { return Result<PatchList>(PatchList {}); });

        // No receiver: the command applies, nothing is sent, nothing logged.
        ASSERT_TRUE(run(create_project("p")));
        auto late = manager.subscribe();
        ASSERT_TRUE(run(nothing));
        manager.broadcast_patches({});
        EXPECT_TRUE(drain(late).empty());
        EXPECT_EQ(snapshot().patch_sequence, 1u);

        // A receiver that subscribes between two updates sees only the second.
        ASSERT_TRUE(run(create_project("q")));
        auto updates = drain(late);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(sequences(updates[0]), std::vector<std::uint32_t>({ 2 }));
        EXPECT_TRUE(log.lines().empty());
    }

    TEST_F(ManagerTest, HistoryBroadcastCarriesBothDepths)
    {
        auto receiver = manager.subscribe();
        ProjectHistory history;
        history.undo.resize(3);
        manager.broadcast_history("p", history);
        auto updates = drain(receiver);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(std::get<HistoryUpdate>(updates[0]), (HistoryUpdate { "p", 3, 0 }));
    }

    // The sender never waits for a slow receiver; the receiver learns how many
    // updates it lost, then resynchronises from a snapshot and the rest.
    TEST_F(ManagerTest, LaggingReceiverIsToldAndResynchronisesFromASnapshot)
    {
        ASSERT_TRUE(run(create_project("p")));
        auto slow = manager.subscribe();
        auto fast = manager.subscribe();
        std::size_t const total = StoreManager::update_capacity + 5;
        for (std::size_t i = 0; i < total; ++i) {
            ASSERT_TRUE(run(rename("p", std::to_string(i), std::nullopt, std::nullopt)));
            if (i % 1000 == 0)
                drain(fast);
        }
        auto first = slow.try_recv();
        ASSERT_TRUE(first);
        ASSERT_TRUE(std::holds_alternative<rt::Lagged>(*first));
        EXPECT_EQ(std::get<rt::Lagged>(*first).missed, 5u);

        auto replica = snapshot();
        CapturedLog quiet;
        for (auto const& update : drain(slow))
            ASSERT_TRUE(replica.apply_records(std::get<std::vector<GenericPatchRecord>>(update)));
        EXPECT_EQ(replica, snapshot());
        EXPECT_EQ(replica.root.projects.at("p").name, std::to_string(total - 1));
    }

    // A replica at 5 given 4, 5, 6 skips the first two with a warning naming
    // both numbers and applies the third.
    TEST_F(ManagerTest, ReplicaSkipsRecordsItAlreadyHolds)
    {
        ASSERT_TRUE(run(create_project("p")));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(run(rename("p", "n" + std::to_string(i), std::nullopt, std::nullopt)));
        auto replica = snapshot();
        ASSERT_EQ(replica.patch_sequence, 5u);
        auto record = [](std::uint32_t sequence) {
            return GenericPatchRecord { sequence, std::make_shared<GenericPatch const>(project_name_patch("p", "x")) };
        };
        CapturedLog log;
        auto inverses = replica.apply_records({ record(4), record(5), record(6) });
        ASSERT_TRUE(inverses);
        EXPECT_EQ(inverses->size(), 1u);
        EXPECT_EQ(replica.patch_sequence, 6u);
        std::string const text = "WARN zevrat_store::store: Received patch with sequence number less than or equal to "
                                 "the current patch sequence number, ignoring it. Current: 5, received: ";
        EXPECT_EQ(log.lines(), std::vector<std::string>({ text + "4", text + "5" }));
    }

    // Numbering never wraps: at the last sequence number the command is
    // refused with an error line instead of being skipped by every replica.
    TEST_F(ManagerTest, ExhaustedSequenceRefusesTheCommandWithAnErrorLine)
    {
        {
            auto lock = manager.state();
            auto guard = lock->try_write();
            ASSERT_TRUE(guard);
            (*guard)->store.patch_sequence = std::numeric_limits<std::uint32_t>::max();
        }
        CapturedLog log;
        auto result = run(create_project("p"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), sequence_exhausted_text);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("ERROR zevrat_store::manager: Patch sequence exhausted"));
        EXPECT_TRUE(snapshot().root.projects.empty());
    }

}
}
