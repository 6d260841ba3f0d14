// The undo and redo history: grouping, counts, update order and replay.

#include "support.hpp"

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;

    using Ids = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>; // transaction, interaction

    HistoryEntry entry(std::string tag, Ids ids)
    {
        return { { std::make_shared<GenericPatch const>(project_name_patch("p", std::move(tag))) },
            rename("p", "", ids.first, ids.second) };
    }

    std::vector<std::string> tags(std::vector<HistoryEntry> const& group)
    {
        std::vector<std::string> out;
        for (auto const& e : group)
            out.push_back(*e.patches[0]->kind.get_if<ProjectPatch>()->name);
        return out;
    }

    TEST(HistoryGroupTest, GroupsJoinTheFirstMemberByTransactionElseInteraction)
    {
        auto const none = std::nullopt;
        struct Case {
            char const* name;
            std::vector<HistoryEntry> deque; // oldest first
            std::vector<std::string> group;
        };
        Case const cases[] = {
            { "transaction wins over a shared interaction",
                { entry("A", { 1, 5 }), entry("B", { 2, 5 }), entry("C", { 2, 6 }) }, { "C", "B" } },
            { "equal transactions, different interactions", { entry("A", { 3, 1 }), entry("B", { 3, 2 }) },
                { "B", "A" } },
            { "equal interactions, missing transaction", { entry("A", { none, 4 }), entry("B", { 9, 4 }) },
                { "B", "A" } },
            { "stops at the first non-member", { entry("A", { 1, 1 }), entry("B", { 2, 2 }), entry("C", { 1, 1 }) },
                { "C" } },
            { "no ids, no group", { entry("A", { none, none }), entry("B", { none, none }) }, { "B" } },
            { "empty deque", {}, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            std::deque<HistoryEntry> deque(c.deque.begin(), c.deque.end());
            auto group = ProjectHistory::pop_group(deque);
            EXPECT_EQ(tags(group), c.group);
            EXPECT_EQ(deque.size(), c.deque.size() - c.group.size());
        }
    }

    TEST(HistoryGroupTest, MissingRecordIsProjectNotFound)
    {
        History history;
        auto found = history.project_history("p");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().to_string(), "Project not found");
        EXPECT_EQ(history.size(), 0u);
        auto* inserted = &history.project_history_or_insert("p");
        EXPECT_EQ(history.project_history("p").value(), inserted);
        EXPECT_EQ(&history.project_history_or_insert("p"), inserted);
        // Ids are matched byte for byte.
        EXPECT_FALSE(history.project_history("P"));
        EXPECT_EQ(history.size(), 1u);
    }

    struct UndoTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = current_thread();
        StoreManager manager;
        rt::BroadcastReceiver<StoreUpdate> receiver;

        void SetUp() override
        {
            ASSERT_TRUE(run(create_project("p")));
            receiver = manager.subscribe();
        }
        Result<void> run(SharedCommand command)
        {
            return runtime->block_on(manager.handle_command(std::move(command)));
        }
        Result<void> undo(std::string id = "p") { return runtime->block_on(manager.undo(std::move(id))); }
        Result<void> redo(std::string id = "p") { return runtime->block_on(manager.redo(std::move(id))); }
        std::string name() { return runtime->block_on(manager.snapshot()).root.projects.at("p").name; }

        // The updates since the last call, as "patch 2,3" and "history 1/0".
        std::vector<std::string> updates()
        {
            std::vector<std::string> out;
            for (auto const& update : drain(receiver)) {
                if (auto const* h = std::get_if<HistoryUpdate>(&update)) {
                    out.push_back(fmt::format("history {}/{}", h->undo, h->redo));
                    EXPECT_EQ(h->project_id, "p");
                } else {
                    out.push_back(fmt::format("patch {}", fmt::join(sequences(update), ",")));
                }
            }
            return out;
        }
    };

    TEST_F(UndoTest, OneInteractionUndoesAndRedoesAsOneGroup)
    {
        for (auto const* n : { "a", "b", "c" })
            ASSERT_TRUE(run(rename("p", n, std::nullopt, 5)));
        // Recording sends the history update before the records.
        EXPECT_EQ(updates(),
            std::vector<std::string>({ "history 1/0", "patch 2", "history 2/0", "patch 3", "history 3/0", "patch 4" }));

        ASSERT_TRUE(undo());
        EXPECT_EQ(name(), "Project");
        // Undo and redo send the records first, in one update for the group.
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 5,6,7", "history 0/3" }));

        ASSERT_TRUE(redo());
        EXPECT_EQ(name(), "c");
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 8,9,10", "history 3/0" }));

        // An empty deque: nothing applied, nothing sent.
        ASSERT_TRUE(redo());
        EXPECT_TRUE(updates().empty());
    }

    // Groups form afresh at each pop, against the first member popped.
    TEST_F(UndoTest, RedoRegroupsFromTheOldestStep)
    {
        ASSERT_TRUE(run(rename("p", "W", std::nullopt, 5)));
        ASSERT_TRUE(run(rename("p", "Y", 7, 5)));
        ASSERT_TRUE(run(rename("p", "Z", 7, 9)));
        ASSERT_TRUE(undo()); // Z, Y
        EXPECT_EQ(name(), "W");
        ASSERT_TRUE(undo()); // W
        EXPECT_EQ(name(), "Project");
        updates();
        ASSERT_TRUE(redo()); // W, Y
        EXPECT_EQ(name(), "Y");
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 8,9", "history 2/1" }));
        ASSERT_TRUE(redo()); // Z
        EXPECT_EQ(name(), "Z");
    }

    TEST_F(UndoTest, RecordingRules)
    {
        // Without an interaction id: applied and sent, but no step.
        ASSERT_TRUE(run(rename("p", "quiet", std::nullopt, std::nullopt)));
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 2" }));

        // A command that changes nothing leaves no step, so an undo after it
        // undoes the step before: one with no patch, and one whose patch
        // sets the value there already.
        ASSERT_TRUE(run(rename("p", "named", std::nullopt, 1)));
        updates();
        auto empty = std::make_shared<FakeCommand>(Scope(ProjectScope { "p" }), std::nullopt, 2u,
            [](Store const&) { return Result<PatchList>(PatchList {}); });
        ASSERT_TRUE(run(empty));
        EXPECT_TRUE(updates().empty());
        ASSERT_TRUE(run(rename("p", "named", std::nullopt, 3)));
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 4" }));
        ASSERT_TRUE(undo());
        EXPECT_EQ(name(), "quiet");
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 5", "history 0/1" }));
    }

    // A recorded command ends the redo list: redo never brings back a step
    // the user replaced, whether the new command is one step or a group.
    // One without an interaction id records nothing and leaves the list.
    TEST_F(UndoTest, ANewStepEndsTheRedoList)
    {
        ASSERT_TRUE(run(rename("p", "A", std::nullopt, 2)));
        ASSERT_TRUE(undo());
        EXPECT_EQ(name(), "Project");
        updates();
        ASSERT_TRUE(run(rename("p", "B", std::nullopt, 3)));
        EXPECT_EQ(updates(), std::vector<std::string>({ "history 1/0", "patch 4" }));
        ASSERT_TRUE(redo());
        EXPECT_EQ(name(), "B");
        EXPECT_TRUE(updates().empty()) << "nothing was left to redo";

        // Undone twice, then a group of two: both steps are gone for good.
        ASSERT_TRUE(run(rename("p", "C", std::nullopt, 4)));
        ASSERT_TRUE(undo());
        ASSERT_TRUE(undo());
        updates();
        ASSERT_TRUE(run(rename("p", "quiet", std::nullopt, std::nullopt)));
        EXPECT_EQ(updates(), std::vector<std::string>({ "patch 8" })) << "the counts stay 0/2";
        ASSERT_TRUE(run(rename("p", "D", 8, 5)));
        ASSERT_TRUE(run(rename("p", "E", 8, 5)));
        EXPECT_EQ(updates(), std::vector<std::string>({ "history 1/0", "patch 9", "history 2/0", "patch 10" }));
        ASSERT_TRUE(redo());
        EXPECT_EQ(name(), "E");
        ASSERT_TRUE(undo());
        EXPECT_EQ(name(), "quiet");
        ASSERT_TRUE(undo());
        EXPECT_EQ(name(), "quiet") << "the older steps left with the redo list";
    }

    TEST_F(UndoTest, UnknownProjectIsNotFoundAndSendsNothing)
    {
        for (bool is_undo : { true, false }) {
            auto result = is_undo ? undo("q") : redo("q");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), "Project not found");
        }
        EXPECT_TRUE(updates().empty());
    }

}
}
