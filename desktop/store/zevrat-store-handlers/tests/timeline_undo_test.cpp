// Every timeline edit is undone whole.

#include "timeline_fixture.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/store_persistence/testing/reopen.hpp>
#include <zevrat/test_support/temp_dir.hpp>

namespace zevrat::store_handlers::testing {
namespace {

    TEST_F(TimelineTest, UndoRestoresEveryTimelineEdit)
    {
        using K = CommandKind;
        struct Case {
            std::string_view name;
            CommandKind kind;
            // Most edits address the project. Adding a take needs a scene scope and overrides
            // this.
            Scope scope = ProjectScope { "p" };
        };
        // Covers edits that touch several things at once: the right trim also shortens a layout
        // and a zoom, and the range cut from 4.5 to 8 runs through B into C. The tool and the
        // volume stand for edits that move no segment.
        Case const cases[] = {
            { "right trim", K::ProjectTimelineClipRightTrim { between(3, 4), { sel("A", "vS") }, true } },
            { "left trim", K::ProjectTimelineClipLeftTrim { between(8, 8.5), { sel("C", "vC2") }, true } },
            { "right untrim", K::ProjectTimelineClipRightUntrim { between(7, 7.5), {}, true } },
            { "left untrim", K::ProjectTimelineClipLeftUntrim { between(6.5, 7), { sel("C", "vC1") }, true } },
            { "range cut", K::ProjectTimelineCutRange { between(4.5, 8), std::nullopt, true } },
            { "move", K::ProjectTimelineMove { at(5), { sel("C", "vC2") } } },
            { "split", K::ProjectTimelineSplit { at(5), std::nullopt } },
            { "delete", K::ProjectTimelineDelete { { sel("B", "aB"), sel("B", "vB1") }, true } },
            { "add take", K::ProjectTimelineTakeAddToScene { "A", "tA", true }, scene_scope("A") },
            { "tool", K::ProjectTimelineToolUpdate { TimelineTool::Cut } },
            { "volume", K::ProjectTimelineAudioVolumeUpdate { 0.5, { sel("B", "aB") } } },
        };
        std::uint32_t interaction = 100;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            auto before = project();
            GenericCommand command;
            command.kind = c.kind;
            command.scope = c.scope;
            // No two commands of this test share a number, and a single undo has to take back all
            // that one command did.
            command.interaction = ++interaction;
            ASSERT_TRUE(runtime->block_on(manager.handle_command(std::move(command))));
            // Without this a command that did nothing would pass, since the undo check below would
            // hold anyway.
            EXPECT_NE(project(), before);
            ASSERT_TRUE(runtime->block_on(manager.undo("p")));
            EXPECT_EQ(project(), before);
        }
    }

    // An edit that changes nothing (a cut with no range and nothing
    // selected, the tool that is already chosen) leaves the undo list as it
    // was: the next undo takes back the edit before it.
    TEST_F(TimelineTest, AnEditThatChangesNothingAddsNoUndoStep)
    {
        using K = CommandKind;
        struct Case {
            std::string_view name;
            CommandKind kind;
        };
        // The first two cuts differ in how the selection is empty, left out or given as an empty
        // list. The last case does nothing only because the same tool was chosen just before.
        Case const cases[] = {
            { "cut without a range or a selection", K::ProjectTimelineCutRange { std::nullopt, std::nullopt, true } },
            { "cut of an empty selection",
                K::ProjectTimelineCutRange { std::nullopt, std::vector<TimelineSelection> {}, false } },
            { "the tool in use", K::ProjectTimelineToolUpdate { TimelineTool::Cut } },
        };
        std::uint32_t interaction = 200;
        // The ASSERT leaves only the lambda, so a failed command is reported but the test body
        // carries on.
        auto edit = [&](CommandKind kind) {
            GenericCommand command;
            command.kind = std::move(kind);
            command.scope = ProjectScope { "p" };
            command.interaction = ++interaction;
            auto done = runtime->block_on(manager.handle_command(std::move(command)));
            ASSERT_TRUE(done) << done.error().message();
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            auto const before = project();
            // A cut without its own range or selection falls back to the project's. Both must be
            // empty here, or the cut would really change something.
            ASSERT_FALSE(before.timeline_range.has_value());
            ASSERT_TRUE(before.timeline_selection.empty());
            // A real edit for the final undo to take back.
            edit(K::ProjectTimelineToolUpdate { TimelineTool::Cut });
            auto const edited = project();
            ASSERT_NE(edited, before);
            // Subscribed only after that edit, so its own history update isn't mistaken for one
            // from the command under test.
            auto updates = manager.subscribe();
            edit(c.kind);
            EXPECT_EQ(project(), edited);
            bool recorded = false;
            // Reads what has arrived and stops when the queue is empty or an item is not a store
            // update.
            while (auto item = updates.try_recv()) {
                auto const* update = std::get_if<StoreUpdate>(&*item);
                if (!update)
                    break;
                recorded = recorded || std::holds_alternative<store_manager::HistoryUpdate>(*update);
            }
            EXPECT_FALSE(recorded) << "a step was recorded";
            // Had the empty edit added a step, this undo would use it up and the project would
            // still equal `edited`, not `before`.
            ASSERT_TRUE(runtime->block_on(manager.undo("p")));
            EXPECT_EQ(project(), before) << "the undo did not take back the edit before";
        }
    }

    // A 28 s take on the timeline, then rounds of splits, renames, undos, a
    // rename in place of an undone one, and redos. Undoing everything and
    // redoing everything gives back the state before the undos, timeline and
    // names alike, and that state survives the project file.
    TEST_F(TimelineTest, UndoAllThenRedoAllGivesBackTheStateBeforeTheUndos)
    {
        // Built by hand instead of taken from the three scenes, so that undoing everything ends at
        // an empty timeline.
        Project empty = new_project();
        empty.id = "p";
        empty.name = "Take";
        add_source(empty, "screen", SourceKind::Screen { .is_window = false });
        add_source(empty, "mic", SourceKind::Microphone {});
        add_scene(empty, "S", "s");
        empty.active_scene = "S";
        reset(empty);

        std::uint32_t interaction = 0;
        // The ASSERT returns from the lambda only, so a failed step doesn't stop the rounds. The
        // same holds for `undo` and `redo` below.
        auto step = [&](CommandKind kind, Scope scope = ProjectScope { "p" }) {
            GenericCommand command;
            command.kind = std::move(kind);
            command.scope = std::move(scope);
            command.interaction = ++interaction;
            auto done = runtime->block_on(manager.handle_command(std::move(command)));
            ASSERT_TRUE(done) << done.error().message();
        };
        // Checks that the call succeeds, not that something was undone: the loops below go on
        // calling it after the history has run out.
        auto undo = [&] { ASSERT_TRUE(runtime->block_on(manager.undo("p"))); };
        auto redo = [&] { ASSERT_TRUE(runtime->block_on(manager.redo("p"))); };

        Take take;
        take.id = "t";
        add_clip(take, "cS", "screen", "mS").duration = 28.0;
        add_clip(take, "cM", "mic", "mM").duration = 28.0;
        Media screen, mic;
        screen.id = "mS";
        mic.id = "mM";
        screen.duration = mic.duration = 28.0;
        // Creating the take doesn't place it. The next step does that, and these two are the ones
        // counted in `steps` at the start.
        step(CommandKind::TakeCreate { take, { screen, mic } }, scene_scope("S"));
        step(CommandKind::ProjectTimelineTakeAddToScene { "S", "t", false }, scene_scope("S"));
        // One segment for the screen clip and one for the mic clip.
        ASSERT_EQ(project().scenes.at("S").timeline.segments.size(), 2u);

        int steps = 2;
        // The new rename comes after an undo, so it takes the place of "replaced". The next two
        // undos take back that rename and the split, and the two redos bring back the split and
        // then the rename. A round thus adds two steps, though it runs three commands.
        for (int round = 0; round < 30; ++round) {
            // The cuts fall at 0.9, 1.8 and so on up to 27.0, all inside the 28 s and never twice
            // at one place, so each hits the last, still uncut piece.
            step(CommandKind::ProjectTimelineSplit { at(0.9 * (round + 1)), std::nullopt });
            step(CommandKind::ProjectNameUpdate { fmt::format("replaced-{}", round) });
            undo();
            step(CommandKind::ProjectNameUpdate { fmt::format("during-take-{}", round) });
            undo();
            undo();
            redo();
            redo();
            steps += 2;
        }
        auto before = project();
        EXPECT_EQ(before.name, "during-take-29");
        // Each split cuts both clips once more.
        ASSERT_EQ(before.scenes.at("S").timeline.segments.size(), 62u);

        // `steps` is 62 by now, so this makes 72 calls. The ten extra ones must do no harm on an
        // empty history.
        for (int i = 0; i < steps + 10; ++i)
            undo();
        EXPECT_EQ(project().name, "Take");
        // The first two steps are undone as well, so no segment is left.
        EXPECT_TRUE(project().scenes.at("S").timeline.segments.empty());
        // Again ten calls too many, which must succeed and leave the state as it is.
        for (int i = 0; i < steps + 10; ++i)
            redo();
        auto after = project();
        EXPECT_EQ(after, before);
        // Equal projects could still share a broken reference, so the clips of the segments are
        // checked separately.
        EXPECT_TRUE(clips_resolve(after));

        test_support::TempDir dir;
        // Saves the project to a file and reads it back, so the checks below look at what the file
        // kept, not at the store's memory.
        auto loaded = store_persistence::testing::saved_and_reopened(after, dir / "project.zvproj");
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->name, "during-take-29");
        ASSERT_EQ(loaded->scenes.size(), 1u);
        // Compares the text forms, so a difference anywhere in the timeline counts, including the
        // ids and groups the splits made.
        EXPECT_EQ(store_to_text(loaded->scenes.at("S").timeline), store_to_text(before.scenes.at("S").timeline));
        ASSERT_TRUE(loaded->scenes.at("S").takes.contains("t"));
        EXPECT_EQ(
            store_to_text(loaded->scenes.at("S").takes.at("t")), store_to_text(before.scenes.at("S").takes.at("t")));
    }

}
}
