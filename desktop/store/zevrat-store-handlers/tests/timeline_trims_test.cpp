// Trims, untrims and range cuts on the three-scene timeline, through the
// store manager.

#include "timeline_fixture.hpp"

namespace zevrat::store_handlers::testing {
namespace {

    // Like a patch case, but for edits where only the resulting positions matter.
    struct EditCase {
        std::string_view name;
        CommandKind kind;
        Placements expected;
    };

    void run_edit_cases(TimelineTest& test, std::span<EditCase const> cases)
    {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test.reset();
            auto result = test.run(c.kind);
            // An ASSERT in a helper returns from the helper alone: the cases after a failed
            // command are skipped, while the calling test goes on.
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_TRUE(placed(test.project(), c.expected));
        }
    }

    TEST_F(TimelineTest, TrimCases)
    {
        using RightTrim = CommandKind::ProjectTimelineClipRightTrim;
        using LeftTrim = CommandKind::ProjectTimelineClipLeftTrim;
        using Cut = CommandKind::ProjectTimelineCutRange;
        // [4.5, 5.5) is 0.5 to 1.5 in B. The trim leaves vB2 at 1.5 because aB, of the same group,
        // isn't selected, while the range cut pulls it to 0.5. In C, [8, 8.5) removes the head of
        // vC2: its clip start goes from 3.0 to 3.5, its duration to 0.5, and closing up puts it
        // back at 1. An empty selection takes what the range reaches, and 1.5 to 5 in C ends at 2,
        // so vC2 keeps 0.5 s.
        EditCase const cases[] = {
            // The layout and the zoom lying over the screen clip go with it;
            // the audio of its group stays, and so nothing closes up.
            { "a screen clip takes its layout and zoom along", RightTrim { between(3, 4), { sel("A", "vS") }, true },
                { { "A", "vS", 0, 3 }, { "A", "L2", 2, 1 }, { "A", "Z1", 2, 1 }, { "A", "aM", 0, 4 },
                    { "A", "L1", 0, 2 } } },
            { "a partly selected group keeps the gap open", RightTrim { between(4.5, 5.5), { sel("B", "vB1") }, true },
                { { "B", "vB1", 0, 0.5 }, { "B", "vB2", 1.5, 1.5 }, { "B", "aB", 0, 1.5 } } },
            { "a range cut closes up all the same", Cut { between(4.5, 5.5), Selection { sel("B", "vB1") }, true },
                { { "B", "vB1", 0, 0.5 }, { "B", "vB2", 0.5, 1.5 }, { "B", "aB", 0, 1.5 } } },
            { "collapse left out closes up", RightTrim { between(7.5, 8), { sel("C", "vC1") }, std::nullopt },
                { { "C", "vC1", 0, 0.5, 1.0 }, { "C", "vC2", 0.5, 1, 3.0 } } },
            { "collapse false is honoured", RightTrim { between(7.5, 8), { sel("C", "vC1") }, false },
                { { "C", "vC1", 0, 0.5 }, { "C", "vC2", 1, 1 } } },
            { "a left trim takes the head and closes up", LeftTrim { between(8, 8.5), { sel("C", "vC2") }, true },
                { { "C", "vC1", 0, 1 }, { "C", "vC2", 1, 0.5, 3.5 } } },
            { "a relative range ending past the scene is cut at its end",
                RightTrim { between(at("C", 1.5), at("C", 5)), {}, true },
                { { "C", "vC1", 0, 1 }, { "C", "vC2", 1, 0.5 }, { "B", "vB2", 1.5, 1.5 } } },
        };
        run_edit_cases(*this, cases);
    }

    TEST_F(TimelineTest, UntrimCases)
    {
        using Right = CommandKind::ProjectTimelineClipRightUntrim;
        using Left = CommandKind::ProjectTimelineClipLeftUntrim;
        // The range gives the amount, its length, and without a selection also the scene. [7, 7.5)
        // adds 0.5 s to vB2, which then lasts 2 s; with nothing selected a0 grows too, as it also
        // ends with the scene. To the left, [6.5, 7) moves the clip start of vC1 from 1.0 to 0.5
        // and pushes vC2 to 1.5. With [6, 7) the clip start reaches 0.0, the beginning of the
        // media. Without shift vC2 stays at 1 under the longer vC1.
        EditCase const cases[] = {
            // [7, 7.5) lies in C, but the selection names B.
            { "a right untrim works in the first entry's scene", Right { between(7, 7.5), { sel("B", "vB2") }, true },
                { { "B", "vB2", 1.5, 2 }, { "B", "a0", 1.5, 1.5 }, { "C", "vC1", 0, 1 } } },
            { "without a selection it picks the scene ending at the range start",
                Right { between(7, 7.5), {}, std::nullopt },
                { { "B", "vB2", 1.5, 2 }, { "B", "a0", 1.5, 2 }, { "C", "vC1", 0, 1 } } },
            { "a left untrim picks the scene starting at the range end",
                Left { between(6.5, 7), { sel("C", "vC1") }, std::nullopt },
                { { "C", "vC1", 0, 1.5, 0.5 }, { "C", "vC2", 1.5, 1, 3.0 }, { "B", "vB2", 1.5, 1.5 } } },
            { "shift moves what follows", Right { between(8, 8.5), { sel("C", "vC1") }, true },
                { { "C", "vC1", 0, 1.5 }, { "C", "vC2", 1.5, 1 } } },
            { "shift false covers what follows", Right { between(8, 8.5), { sel("C", "vC1") }, false },
                { { "C", "vC1", 0, 1.5 }, { "C", "vC2", 1, 1 } } },
            // cS lasts 4 s and vS already shows all of it.
            { "an untrim never shortens a clip", Right { between(4, 5), { sel("A", "vS") }, true },
                { { "A", "vS", 0, 4 }, { "A", "aM", 0, 4 } } },
            { "the untrim stops where the source ends", Left { between(6, 7), { sel("C", "vC1") }, true },
                { { "C", "vC1", 0, 2, 0.0 }, { "C", "vC2", 2, 1 } } },
        };
        run_edit_cases(*this, cases);
    }

    TEST_F(TimelineTest, UntrimsWithoutASceneEndQuietly)
    {
        using Right = CommandKind::ProjectTimelineClipRightUntrim;
        using Left = CommandKind::ProjectTimelineClipLeftUntrim;
        // An unknown scene in the selection gives no error here, unlike in a move.
        EXPECT_EQ(patches_of(Right { between(9.5, 10), { sel("X", "vS") }, true }), Patches {});
        // No scene ends at 0, where this range starts, so there is nothing to extend.
        EXPECT_EQ(patches_of(Right { between(0, 1), {}, true }), Patches {});
        // A left untrim looks for a scene starting at the range end. The scenes start at 0, 4 and
        // 7, not at 9.
        EXPECT_EQ(patches_of(Left { between(8, 9), {}, true }), Patches {});
    }

    TEST_F(TimelineTest, RangeCutCases)
    {
        using Cut = CommandKind::ProjectTimelineCutRange;
        // Neither the command nor the project has a range yet, so this must run before the range
        // update below.
        EXPECT_EQ(patches_of(Cut { std::nullopt, std::nullopt, std::nullopt }), Patches {});

        // The project's range and (empty) selection: every segment the range
        // reaches in C.
        ASSERT_TRUE(run(CommandKind::ProjectTimelineRangeUpdate { between(7.5, 8) }));
        // The second patch comes from the cut clearing the stored range, which is checked below.
        EXPECT_EQ(patches_of(Cut { std::nullopt, std::nullopt, std::nullopt }),
            (Patches { "SceneTimeline:C", "Project" }));
        auto after = project();
        // [7.5, 8) is 0.5 to 1 in C: vC1 loses its second half, and vC2 closes up from 1 to 0.5,
        // since collapsing is the default.
        EXPECT_TRUE(placed(after, { { "C", "vC1", 0, 0.5 }, { "C", "vC2", 0.5, 1 } }));
        EXPECT_EQ(after.timeline_range, std::nullopt);

        // A position in an unknown scene is an error at either end of the range: at the start
        // here, at the end in the trim below.
        EXPECT_EQ(error_of(Cut { between(at("x", 0), at(9)), std::nullopt, std::nullopt }), "Scene not found x");
        EXPECT_EQ(error_of(CommandKind::ProjectTimelineClipRightTrim { between(at(0), at("x", 1)), {}, true }),
            "Scene not found x");
    }

}
}
