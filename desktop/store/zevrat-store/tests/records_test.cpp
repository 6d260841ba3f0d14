// Patch records: the sequence rule and the saved-project test.

#include "fixture.hpp"

#include <zevrat/base/log.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace zevrat::store {
namespace {

    using testing::small_store;

    // Keeps the text of each message in memory and accepts all levels and sources, so a test can
    // count what was logged as well as read it.
    class CapturingSink final : public log::Sink {
    public:
        bool enabled(log::Level, std::string_view) const override { return true; }
        void write(log::Record const& record) override
        {
            // Guards the vector in case messages arrive from more than one thread.
            std::lock_guard lock(m_mutex);
            // Builds a string of its own, so the text stays readable after the record is gone.
            lines.emplace_back(record.message);
        }
        void flush() override { }
        std::vector<std::string> lines;

    private:
        std::mutex m_mutex;
    };

    // Makes a record whose effect shows in a single number. A store from the fixture starts at
    // size 16.0, so the size tells which record was applied last.
    GenericPatchRecord font_size_record(std::uint32_t sequence, double size)
    {
        TeleprompterPatch patch;
        patch.font_size = size;
        return { sequence, std::make_shared<GenericPatch const>(patch, TeleprompterScope {}) };
    }

    // Puts the capturing sink in place for each test and gives the former one back. GoogleTest
    // runs TearDown after a failed ASSERT too, so later tests do not log into this sink.
    class RecordsTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // Has to be read before set_sink, or the former sink would be lost and could not be
            // restored.
            m_previous = log::sink();
            m_sink = std::make_shared<CapturingSink>();
            log::set_sink(m_sink);
        }
        void TearDown() override { log::set_sink(m_previous); }

        // Shared with the logger, which writes to it while the test reads its lines.
        std::shared_ptr<CapturingSink> m_sink;

    private:
        std::shared_ptr<log::Sink> m_previous;
    };

    TEST_F(RecordsTest, ContiguousRecordsApplyAndReturnInversesNewestFirst)
    {
        auto store = small_store();
        // With 4 as the last applied number, 5 is the only number that continues the sequence.
        store.patch_sequence = 4;
        auto inverses = store.apply_records({ font_size_record(5, 20.0), font_size_record(6, 30.0) });
        ASSERT_TRUE(inverses);
        EXPECT_EQ(store.patch_sequence, 6u);
        EXPECT_EQ(store.root.teleprompter.font_size, 30.0);
        ASSERT_EQ(inverses->size(), 2u);
        // The first inverse undoes record 6 and goes back to 20.0, the second undoes record 5 and
        // goes back to 16.0. Applying them front to back therefore ends at the starting size.
        EXPECT_EQ((*inverses)[0]->kind.get_if<TeleprompterPatch>()->font_size, 20.0);
        EXPECT_EQ((*inverses)[1]->kind.get_if<TeleprompterPatch>()->font_size, 16.0);
    }

    // Record 3 is not above 4, so it is passed over without an error and leaves the sequence at 4.
    // That is why record 5 still follows on directly and is applied.
    TEST_F(RecordsTest, OlderRecordIsSkippedWithAWarning)
    {
        auto store = small_store();
        store.patch_sequence = 4;
        auto inverses = store.apply_records({ font_size_record(3, 99.0), font_size_record(5, 20.0) });
        ASSERT_TRUE(inverses);
        EXPECT_EQ(store.patch_sequence, 5u);
        EXPECT_EQ(store.root.teleprompter.font_size, 20.0);
        EXPECT_EQ(inverses->size(), 1u);
        // Exactly one line: the skipped record is reported once, and the applied one logs nothing.
        ASSERT_EQ(m_sink->lines.size(), 1u);
        EXPECT_EQ(m_sink->lines[0],
            "Received patch with sequence number less than or equal to the current patch sequence number, ignoring "
            "it. Current: 4, received: 3");
    }

    TEST_F(RecordsTest, GapStopsAndKeepsWhatWasApplied)
    {
        struct Case {
            char const* name;
            std::vector<GenericPatchRecord> records;
            std::uint32_t sequence_after;
            double size_after;
        };
        // In the first case 6 arrives where 5 is due, so nothing changes. In the second, 5 is
        // applied and 7 arrives where 6 is due; the call fails, but number 5 and size 20.0 stay. A
        // caller that gets this error must not assume an untouched store.
        Case const cases[] = {
            { "gap at the first record", { font_size_record(6, 20.0) }, 4, 16.0 },
            { "gap after one record", { font_size_record(5, 20.0), font_size_record(7, 30.0) }, 5, 20.0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Made anew for each case, because a failed call can leave records applied.
            auto store = small_store();
            store.patch_sequence = 4;
            auto result = store.apply_records(c.records);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), "Patch sequence is not contiguous");
            EXPECT_EQ(store.patch_sequence, c.sequence_after);
            EXPECT_EQ(store.root.teleprompter.font_size, c.size_after);
        }
    }

    TEST_F(RecordsTest, RecordThatNamesNothingCountsWithoutInverse)
    {
        auto store = small_store();
        store.patch_sequence = 4;
        NotificationPatch patch;
        patch.closed = true;
        // The scope names a notification that the fixture does not have, so the patch finds no
        // target.
        auto result = store.apply_records(
            { { 5, std::make_shared<GenericPatch const>(patch, NotificationScope { "removed" }) } });
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->empty());
        // The number is used up all the same. If it stayed at 4, the next record, 6, would count
        // as a gap.
        EXPECT_EQ(store.patch_sequence, 5u);

        // A new store counts from 0, so its first record has to carry number 1.
        Store fresh;
        ASSERT_TRUE(fresh.apply_records({ font_size_record(1, 12.0) }));
        EXPECT_EQ(fresh.patch_sequence, 1u);
    }

    // The last number has no successor: every further record is an error rather
    // than a record skipped as "already applied".
    TEST_F(RecordsTest, ExhaustedSequence)
    {
        auto const last = std::numeric_limits<std::uint32_t>::max();
        auto store = small_store();
        // One below the limit, so exactly one more record fits.
        store.patch_sequence = last - 1;
        ASSERT_TRUE(store.apply_records({ font_size_record(last, 20.0) }));
        EXPECT_EQ(store.patch_sequence, last);
        // 0 is what adding one to the largest number would wrap round to. Being below the current
        // number, it would also pass for an old record, so the limit has to be tested before the
        // comparison with the current number.
        auto result = store.apply_records({ font_size_record(0, 30.0) });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "patch sequence exhausted");
        EXPECT_EQ(store.root.teleprompter.font_size, 20.0);

        // The first patch could still get the last number, but the second has none left, and the
        // whole call fails rather than returning a partly numbered list.
        auto numbered = number_patches(last - 1, share_patches({ GenericPatch {}, GenericPatch {} }));
        ASSERT_FALSE(numbered);
        EXPECT_EQ(numbered.error().to_string(), "patch sequence exhausted");
        // Numbering starts one above the number passed in, so 4 gives 5 and 6, ready for a store
        // that stands at 4.
        auto ok = number_patches(4, share_patches({ GenericPatch {}, GenericPatch {} }));
        ASSERT_TRUE(ok);
        EXPECT_EQ((*ok)[0].sequence, 5u);
        EXPECT_EQ((*ok)[1].sequence, 6u);
    }

    // Almost all patches here set a single field, so each answer belongs to that field. A new
    // patch field needs its own decision on this question, and a row in the table.
    TEST(SavedProjectTest, WhichPatchesChangeTheSavedProject)
    {
        ProjectPatch tool_only;
        tool_only.active_tool = ActiveProjectTool::Edit;
        ProjectPatch name;
        name.name = "n";
        ProjectPatch scene_insert;
        scene_insert.scenes_minsert["s"] = Scene {};
        ProjectPatch advices;
        advices.advices_mremove = { "a" };
        ScenePatch script_time;
        script_time.last_script_update.emplace(1.0);
        MediaPatch location;
        location.location.emplace("/x");
        MediaPatch status;
        status.status = MediaStatus::Ready {};
        TakePatch clips_removal;
        clips_removal.clips_mremove = { "c" };
        ProjectSourcePatch binding;
        // Sets the field to "clear". Without the emplace the patch would be empty, and false would
        // say nothing about the binding.
        binding.binded_source.emplace(std::nullopt);
        ProjectSourcePatch affinities;
        affinities.preferred_source_affinities_lappend = { "x" };
        RootPatch root;
        // Inserts a whole project and still expects false: a root patch does not count as a change
        // to a saved project.
        root.projects_minsert["p"] = Project {};

        struct Case {
            char const* name;
            PatchKind patch;
            bool expected;
        };
        Case const cases[] = {
            { "project tool only", tool_only, false },
            { "project name", name, true },
            { "scene insertion", scene_insert, true },
            { "project advices", advices, false },
            { "scene script time only", script_time, false },
            { "media location only", location, false },
            { "media status", status, true },
            { "empty take", TakePatch {}, false },
            { "take clip removal", clips_removal, true },
            { "project source binding", binding, false },
            { "project source affinities", affinities, true },
            { "root inserting a project", root, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The same scope serves for all kinds, so the answer can depend only on the kind of
            // patch and the fields it sets.
            EXPECT_EQ(GenericPatch(c.patch, RootScope {}).changes_saved_project(), c.expected);
        }
    }

}
}
