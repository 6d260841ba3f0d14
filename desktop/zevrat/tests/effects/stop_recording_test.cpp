// Stop recording and the active tool on a manual clock: what is queued in
// which order, which waits happen and how long they last.

#include "manual_fixture.hpp"

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using namespace std::chrono_literals;

    // A stop a quarter second after a whole second.
    class QuarterPastClock final : public store_handlers::WallClock {
    public:
        // A quarter is exact in binary, so the test can compare the stored end with this value by
        // plain equality, and a stop that rounded to whole seconds would fail it.
        Result<double> unix_now() override { return 1700000000.25; }
    };

    // Keeps the order of the queue, so one comparison with a row's list checks which commands were
    // sent, how many and in what order.
    std::vector<std::string> kinds_of(std::vector<GenericCommand> const& commands)
    {
        std::vector<std::string> out;
        for (auto const& command : commands)
            out.push_back(std::string(command.kind.name()));
        return out;
    }

    store::RecorderStatus const recording_status = store::RecorderStatus::Recording { 12 };

    // The close flag alone brings in the wait. The preview flag adds one command, queued before
    // that wait, so it is there even when the wait times out.
    TEST(StopRecording, FlagsDecideTheCommandsAndTheWait)
    {
        struct Case {
            std::string_view name;
            bool close_recorder;
            bool show_preview;
            // The status in the store when the stop is requested. With the close flag set,
            // Recording and Paused hold the close back and Ready lets it through.
            store::RecorderStatus status;
            // Applied one second in.
            std::optional<store::RecorderStatus> later;
            // Either "ok" or the exact text of the error.
            std::string outcome;
            std::vector<std::string> kinds;
            // Time on the manual clock, which is why it can be compared exactly and the 3 s rows
            // need no tolerance.
            rt::Duration took;
        };
        // Take the fourth row: three commands are queued at 0 s, the status turns to Initializing
        // at 1 s, the close is then queued as the fourth command and the run takes 1 s. In the
        // last row the status stays Recording, so the run ends at the 3 s limit with the same
        // three commands and no close.
        Case const cases[] = {
            { "both flags false: two commands, no wait", false, false, recording_status, std::nullopt, "ok",
                { "recorder.active_take.update", "take.ended_at.update" }, 0s },
            { "the preview alone does not wait", false, true, recording_status, std::nullopt, "ok",
                { "recorder.active_take.update", "take.ended_at.update", "project.take_preview_dialog.open" }, 0s },
            { "a ready recorder closes at once", true, false, store::RecorderStatus::Ready {}, std::nullopt, "ok",
                { "recorder.active_take.update", "take.ended_at.update", "request.recorder.close" }, 0s },
            { "the close follows the status leaving Recording", true, true, recording_status,
                store::RecorderStatus::Initializing {}, "ok",
                { "recorder.active_take.update", "take.ended_at.update", "project.take_preview_dialog.open",
                    "request.recorder.close" },
                1s },
            { "Paused holds the close as Recording does", true, false, store::RecorderStatus::Paused { 3 },
                std::nullopt, "Unable to wait for condition, timed out",
                { "recorder.active_take.update", "take.ended_at.update" }, 3s },
            { "a stuck recording fails at 3 s, no close", true, true, recording_status, std::nullopt,
                "Unable to wait for condition, timed out",
                { "recorder.active_take.update", "take.ended_at.update", "project.take_preview_dialog.open" }, 3s },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new fixture for each row, so that store edits and queued messages of one row
            // cannot show up in the checks of the next.
            ManualFixture f;
            // The stop needs both an active target and an active take, so they are set before the
            // run. Their ids "p", "s" and "t" come back in the scopes and the dialog checked
            // below.
            f.edit([&](store::Root& root) {
                root.recorder.active_target = store::RecorderTarget { "p", "s", { "ps" } };
                root.recorder.active_take = "t";
                root.recorder.status = c.status;
            });
            // Left empty when the row has no later status. Otherwise it holds its own copy of the
            // status, independent of the row.
            std::function<void(store::Root&)> later;
            if (c.later)
                later = [status = *c.later](store::Root& root) { root.recorder.status = status; };
            // The final 3s is the limit of the wait for the recorder's status, and the timed-out
            // rows expect exactly that long.
            auto [outcome, took] = f.run(dispatch_recorder_stop_recording(c.close_recorder, c.show_preview, f.store,
                                             f.recording, f.commands, std::make_shared<QuarterPastClock>(), 3s),
                std::move(later));
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(took, c.took);
            // Checked in the timed-out rows too: the recording actor is told to stop whether or
            // not the close follows.
            auto stop = f.recording_queue->try_recv();
            ASSERT_TRUE(stop);
            EXPECT_TRUE(std::holds_alternative<recording::request::StopRecording>(*stop));
            // A second receive must come back empty, so one stop sends one request.
            EXPECT_FALSE(f.recording_queue->try_recv());

            auto commands = f.queued();
            // Fatal on a mismatch, because the first two commands are indexed below. Every row
            // lists at least those two.
            ASSERT_EQ(kinds_of(commands), c.kinds);
            auto const* cleared = commands[0].kind.get_if<Kind::RecorderActiveTakeUpdate>();
            ASSERT_TRUE(cleared);
            // An update without a take is what clears the active take.
            EXPECT_FALSE(cleared->take);
            EXPECT_FALSE(commands[0].scope);
            auto const* ended = commands[1].kind.get_if<Kind::TakeEndedAtUpdate>();
            ASSERT_TRUE(ended);
            EXPECT_EQ(ended->ended_at, 1700000000.25) << "the fraction of the second is kept";
            EXPECT_EQ(commands[1].scope,
                store::Scope(store::TakeScope { .scene_id = "s", .take_id = "t", .project_id = "p" }));
            // The preview and the close are in some rows and not in others. The list of kinds has
            // already been matched, so a missing one cannot slip past these conditions.
            for (auto const& command : commands) {
                if (auto const* open = command.kind.get_if<Kind::ProjectTakePreviewDialogOpen>()) {
                    // The dialog still names take "t", although the command that clears the active
                    // take is queued ahead of it.
                    EXPECT_EQ(open->dialog, (store::TakePreviewDialog { "s", "t", std::nullopt }));
                    EXPECT_EQ(command.scope, store::Scope(store::ProjectScope { "p" }));
                }
                if (auto const* close = command.kind.get_if<Kind::RequestRecorderClose>()) {
                    EXPECT_EQ(close->focus_window, true);
                    EXPECT_FALSE(command.scope);
                }
                EXPECT_FALSE(command.transaction || command.interaction || command.source_window);
            }
        }
    }

    // Without a target or a take nothing is sent anywhere; a stopped
    // recording actor leaves the take active (nothing queued).
    TEST(StopRecording, RefusalsSendNothing)
    {
        // Holds no expected time and no flags: every row runs with both flags set, so a refusal
        // that came too late would show up as queued commands.
        struct Case {
            std::string_view name;
            std::optional<store::RecorderTarget> target;
            std::optional<std::string> take;
            bool recording_stopped;
            std::string outcome;
        };
        // The first two rows each take away one thing the stop needs. The third has both and fails
        // at the send instead.
        Case const cases[] = {
            { "no target", std::nullopt, "t", false, "Requested to stop recording without an active target" },
            { "no take", store::RecorderTarget { "p", "s", {} }, std::nullopt, false,
                "Requested to stop recording without an active take" },
            { "recording actor stopped", store::RecorderTarget { "p", "s", {} }, "t", true, "channel closed" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ManualFixture f;
            f.edit([&](store::Root& root) {
                root.recorder.active_target = c.target;
                root.recorder.active_take = c.take;
            });
            // Destroying the receiving end before the run is what makes the send fail with
            // "channel closed".
            if (c.recording_stopped)
                f.recording_queue.reset();
            auto [outcome, took] = f.run(dispatch_recorder_stop_recording(
                true, true, f.store, f.recording, f.commands, std::make_shared<QuarterPastClock>(), 3s));
            EXPECT_EQ(outcome, c.outcome);
            // For the stopped actor this also fixes an order: the request has to be sent before
            // the first command is queued, or the take would be cleared with nobody told to stop.
            EXPECT_TRUE(f.queued().empty());
            // The queue is gone in the row that reset it, so it must not be dereferenced there.
            if (f.recording_queue)
                EXPECT_FALSE(f.recording_queue->try_recv());
        }
    }

    // The tool goes to the project on screen when the wait first sees one,
    // at once when one is shown; every tool alike. A page's choice on a
    // screen with no project and none loading is refused at once; the
    // program's own (the command line's) waits for the project it opens.
    TEST(ActiveTool, GoesToTheProjectOnScreen)
    {
        using store::ActiveScreen;
        struct Case {
            std::string_view name;
            store::ActiveProjectTool tool;
            ActiveScreen screen;
            std::optional<ActiveScreen> later;
            std::string outcome;
            // The project expected in the command's scope. Empty means that no command may be
            // queued.
            std::optional<std::string> project;
            rt::Duration took;
            // True unless a row says otherwise. The last two rows pass false for the program's own
            // choice.
            bool from_page = true;
        };
        // The same NewProject screen gives three results: a page is refused at 0 s, the program's
        // own choice goes to "q" when it is shown at 1 s, and without a project that choice times
        // out at 3 s. In the loading rows "session" does not become the scope; the project shown
        // later does.
        Case const cases[] = {
            { "a shown project gets it at once", store::ActiveProjectTool::Script, ActiveScreen::Project { "p" }, {},
                "ok", "p", 0s },
            { "edit alike", store::ActiveProjectTool::Edit, ActiveScreen::Project { "p" }, {}, "ok", "p", 0s },
            { "a loading project gets it once shown", store::ActiveProjectTool::Record,
                ActiveScreen::ProjectLoading { "session" }, ActiveScreen::Project { "q" }, "ok", "q", 1s },
            { "a page's choice on the new-project screen is refused at once", store::ActiveProjectTool::Record,
                ActiveScreen::NewProject {}, {},
                "Refused the tool 'Record': no project is on screen (the screen is NewProject)", std::nullopt, 0s },
            { "and on settings", store::ActiveProjectTool::Edit, ActiveScreen::Settings {}, {},
                "Refused the tool 'Edit': no project is on screen (the screen is Settings)", std::nullopt, 0s },
            { "a loading project that gives way to settings refuses it then", store::ActiveProjectTool::Edit,
                ActiveScreen::ProjectLoading { "session" }, ActiveScreen::Settings {},
                "Refused the tool 'Edit': no project is on screen (the screen is Settings)", std::nullopt, 1s },
            { "the program's own choice waits for the project it opens", store::ActiveProjectTool::Record,
                ActiveScreen::NewProject {}, ActiveScreen::Project { "q" }, "ok", "q", 1s, false },
            { "and times out without one", store::ActiveProjectTool::Record, ActiveScreen::NewProject {}, {},
                "Unable to wait for condition, timed out", std::nullopt, 3s, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ManualFixture f;
            f.edit([&](store::Root& root) { root.app.active_screen = c.screen; });
            std::function<void(store::Root&)> later;
            if (c.later)
                later = [screen = *c.later](store::Root& root) { root.app.active_screen = screen; };
            auto [outcome, took]
                = f.run(dispatch_project_active_tool_update(c.tool, f.store, f.commands, 3s, c.from_page), std::move(later));
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(took, c.took);
            auto commands = f.queued();
            // Refusals and timeouts stop here, since the checks below read the expected project.
            if (!c.project) {
                EXPECT_TRUE(commands.empty());
                continue;
            }
            // Exactly one command, so waiting through a change of screen must not queue the choice
            // twice.
            ASSERT_EQ(commands.size(), 1u);
            auto const* select = commands[0].kind.get_if<Kind::SelectActiveProjectTool>();
            ASSERT_TRUE(select) << commands[0].kind.name();
            EXPECT_EQ(select->tool, c.tool);
            EXPECT_EQ(commands[0].scope, store::Scope(store::ProjectScope { *c.project }));
        }
    }

}
}
