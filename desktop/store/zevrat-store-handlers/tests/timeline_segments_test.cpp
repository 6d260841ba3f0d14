// Moving, splitting and deleting selected segments on the three-scene
// timeline, through the store manager.

#include "timeline_fixture.hpp"

namespace zevrat::store_handlers::testing {
namespace {

    // One command with the patches it must emit and where segments must lie afterwards. The two
    // are checked separately, so a case with an empty `expected` still pins its patch list.
    struct PatchCase {
        std::string_view name;
        CommandKind kind;
        // Compared in order, so a case also fixes which scene is patched first.
        Patches patches;
        // Scene, segment id, start within the scene, duration and sometimes the clip start. An
        // entry with no numbers stands for a segment that must be gone, like vB1 after its delete.
        Placements expected;
    };

    void run_patch_cases(TimelineTest& test, std::span<PatchCase const> cases)
    {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The cases edit one shared store, so without this a case would start from the
            // segments the previous one left.
            test.reset();
            // This runs the command, so it has to come before the project is read below. As an
            // EXPECT it lets wrong patches and wrong positions show up in the same run.
            EXPECT_EQ(test.patches_of(c.kind), c.patches);
            EXPECT_TRUE(placed(test.project(), c.expected));
        }
    }

    TEST_F(TimelineTest, MoveCases)
    {
        using Move = CommandKind::ProjectTimelineMove;
        // Scenes A, B and C start at 0, 4 and 7 s, and an absolute position becomes a scene start
        // by subtraction: 8.5 puts vC2 at 8.5 - 7 = 1.5 in C. The earliest selected segment lands
        // on the target and the others keep their distance, whatever the selection order: at 5,
        // vC1 goes to 1 in B and vC2 to 2. The clip starts 1.0 and 3.0 don't change on the way.
        PatchCase const cases[] = {
            { "only the first entry's scene moves", Move { at(8.5), { sel("C", "vC2"), sel("B", "vB2") } },
                { "SceneTimeline:C" }, { { "C", "vC2", 1.5, 1 }, { "B", "vB2", 1.5, 1.5 }, { "C", "vC1", 0, 1 } } },
            { "moved segments keep their offsets", Move { at("C", 0.25), { sel("C", "vC2"), sel("C", "vC1") } },
                { "SceneTimeline:C" }, { { "C", "vC1", 0.25, 1 }, { "C", "vC2", 1.25, 1 } } },
            { "into another scene the removal comes first", Move { at(5), { sel("C", "vC2"), sel("C", "vC1") } },
                { "SceneTimeline:C", "SceneTimeline:B" },
                { { "B", "vC1", 1, 1, 1.0 }, { "B", "vC2", 2, 1, 3.0 }, { "C", "vC1" }, { "C", "vC2" } } },
            // The screen clip takes the layouts and the zoom over it along.
            { "overlays move with a screen clip", Move { at(7.5), { sel("A", "vS") } },
                { "SceneTimeline:A", "SceneTimeline:C" },
                { { "C", "vS", 0.5, 4 }, { "C", "L1", 0.5, 2 }, { "C", "L2", 2.5, 2 }, { "C", "Z1", 2.5, 2 },
                    { "A", "aM", 0, 4 }, { "A", "vS" }, { "A", "L2" } } },
        };
        run_patch_cases(*this, cases);
    }

    TEST_F(TimelineTest, MoveErrors)
    {
        using Move = CommandKind::ProjectTimelineMove;
        // C runs from 7 to 9 s and a scene doesn't own its end, so 9 is the first position past
        // the timeline.
        EXPECT_EQ(error_of(Move { at(9), { sel("C", "vC1") } }),
            "No scene found in position: Absolute { project_time: 9.0 }");
        EXPECT_EQ(error_of(Move { at(1), {} }), "No selection provided for move operation");
        EXPECT_EQ(error_of(Move { at(1), { sel("X", "vC1") } }), "Scene not found: X");
        // vS does exist, but in A: a segment is looked up only in the scene its entry names.
        EXPECT_EQ(error_of(Move { at(1), { sel("C", "vS") } }), "No segments found in scene: C");
        // Here the target position names the unknown scene, not the selection, and the message has
        // no colon.
        EXPECT_EQ(error_of(Move { at("x", 1), { sel("C", "vC1") } }), "Scene not found x");
    }

    TEST_F(TimelineTest, SplitAndDeleteCases)
    {
        using Split = CommandKind::ProjectTimelineSplit;
        using Delete = CommandKind::ProjectTimelineDelete;
        // The split at 8.5 is 1.5 into C, inside vC2 but outside the selected vC1, so nothing is
        // cut, yet C is still patched. Closing up needs the whole group: with aB left, vB1 leaves
        // a gap even when collapsing is asked for; with both gone, vB2 and a0 move from 1.5 to 0.
        // In the last case the patches come B first although the selection starts with C.
        PatchCase const cases[] = {
            { "a split on a scene boundary does nothing", Split { at(7), std::nullopt }, {}, {} },
            { "a split of the selection leaves the rest whole", Split { at(8.5), Selection { sel("C", "vC1") } },
                { "SceneTimeline:C" }, { { "C", "vC1", 0, 1 }, { "C", "vC2", 1, 1 } } },
            { "deleting only layouts never closes up", Delete { { sel("A", "L1") }, std::nullopt },
                { "SceneTimeline:A" }, { { "A", "L1" }, { "A", "L2", 2, 2 }, { "A", "vS", 0, 4 } } },
            { "deleting a clip whose group keeps a clip never closes up", Delete { { sel("B", "vB1") }, true },
                { "SceneTimeline:B" }, { { "B", "vB1" }, { "B", "vB2", 1.5, 1.5 }, { "B", "aB", 0, 1.5 } } },
            { "deleting a whole group closes up", Delete { { sel("B", "aB"), sel("B", "vB1") }, std::nullopt },
                { "SceneTimeline:B" },
                { { "B", "vB1" }, { "B", "aB" }, { "B", "vB2", 0, 1.5 }, { "B", "a0", 0, 1.5 } } },
            { "prefers_collapsing false is honoured", Delete { { sel("B", "aB"), sel("B", "vB1") }, false },
                { "SceneTimeline:B" }, { { "B", "vB1" }, { "B", "vB2", 1.5, 1.5 }, { "B", "a0", 1.5, 1.5 } } },
            { "a delete runs once per scene", Delete { { sel("C", "vC1"), sel("B", "vB2") }, true },
                { "SceneTimeline:B", "SceneTimeline:C" }, { { "C", "vC1" }, { "C", "vC2", 0, 1 }, { "B", "vB2" } } },
        };
        run_patch_cases(*this, cases);
    }

    // The piece after the split continues the clip under a fresh id, made now.
    TEST_F(TimelineTest, ASplitWithoutSelectionCutsEverySegmentThere)
    {
        ASSERT_TRUE(run(CommandKind::ProjectTimelineSplit { at("B", 0.5), std::nullopt }));
        auto after = project();
        auto const& segments = after.scenes.at("B").timeline.segments;
        // B holds four segments. Only vB1 and aB, both 0 to 1.5, span 0.5, so the cut adds two.
        ASSERT_EQ(segments.size(), 6u);
        EXPECT_TRUE(placed(after, { { "B", "vB1", 0, 0.5 }, { "B", "aB", 0, 0.5 }, { "B", "vB2", 1.5, 1.5 } }));
        std::set<std::string> groups;
        for (auto const& [id, segment] : segments) {
            // The original ids are skipped, which leaves just the two new pieces.
            if (id == "vB1" || id == "aB" || id == "vB2" || id == "a0")
                continue;
            EXPECT_EQ(segment.start, 0.5);
            EXPECT_EQ(segment.duration, 1.0);
            // The first piece used up 0.5 s of media, so the second one starts there and runs for
            // the other 1.0 s.
            EXPECT_EQ(clip_start_of(segment), 0.5);
            EXPECT_EQ(segment.created_at, 1700000000.5);
            // A piece without a group would add an empty string here and fail the comparison
            // below.
            groups.insert(segment.group.value_or(""));
        }
        // Both pieces of group g2 share one new group.
        EXPECT_EQ(groups, std::set<std::string> { "00000000-0000-4000-8000-000000000001" });
    }

}
}
