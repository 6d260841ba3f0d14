// The recorder window's commands against a real window actor: which
// recorder opens, when the sources are prepared and the countdown starts,
// and what a close does while ready or recording.

#include "fixture.hpp"

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    using Answer = dialog::DialogAnswer;

    struct RecorderFixture : EffectsFixture {
        RecorderFixture()
        {
            EXPECT_TRUE(windows.run(windows.actor->create_main_window()));
            edit_store([](store::Root& root) {
                auto& project = root.projects["p"];
                project.id = "p";
                auto add = [&](std::string id, store::SourceKind kind, std::optional<std::string> bound) {
                    auto& source = project.sources[id];
                    source.id = id;
                    source.kind = kind;
                    source.binded_source = bound;
                    if (bound) {
                        root.app.sources[*bound].id = *bound;
                        root.app.sources[*bound].kind = kind;
                    }
                };
                add("ps-screen", store::SourceKind::Screen { false }, "T-1");
                add("ps-window", store::SourceKind::Screen { true }, "W-1");
                add("ps-camera", store::SourceKind::Camera {}, "cam");
                add("ps-mic", store::SourceKind::Microphone {}, std::nullopt);
            });
        }

        // Opens the recorder for `sources` of "p"; the store shows the same
        // target as active (the command actor would apply the update).
        void open(std::vector<std::string> sources, std::optional<bool> countdown = std::nullopt, std::string project = "p")
        {
            store::RecorderTarget target { project, "s", sources };
            edit_store([target](store::Root& root) { root.recorder.active_target = target; });
            dispatch(command_of(Kind::RequestRecorderOpen { countdown, target }));
        }

        void status(store::RecorderStatus status)
        {
            edit_store([status](store::Root& root) { root.recorder.status = status; });
        }
    };

    // A screen or window source gets the floating recorder; cameras and
    // microphones only, or a project the store does not hold, the full one.
    TEST(RecorderWindow, FloatingForScreensFullOtherwise)
    {
        struct Case {
            std::string_view name;
            std::vector<std::string> sources;
            std::string project;
            std::string window;
        };
        Case const cases[] = {
            { "a display", { "ps-camera", "ps-screen" }, "p", "floating-recorder" },
            { "a window", { "ps-window" }, "p", "floating-recorder" },
            { "a camera", { "ps-camera", "unknown" }, "p", "recorder" },
            { "no project", { "ps-screen" }, "q", "recorder" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            RecorderFixture f;
            f.open(c.sources, std::nullopt, c.project);
            ASSERT_TRUE(f.windows.wait_for_packet("CreateWindow(" + c.window + ")"));
            EXPECT_TRUE(f.next_kind().starts_with(R"({"kind":"recorder.active_target.update")"));
        }
    }

    // Bound sources are prepared at once, in the target's order with their
    // configurations; the countdown starts after, and only when asked.
    TEST(RecorderWindow, PreparesTheSourcesThenCountsDown)
    {
        for (std::optional<bool> countdown : { std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>() }) {
            SCOPED_TRACE(countdown ? (*countdown ? "countdown" : "countdown false") : "countdown absent");
            RecorderFixture f;
            f.open({ "ps-camera", "ps-screen" }, countdown);
            EXPECT_EQ(f.next_kind(),
                R"({"kind":"recorder.active_target.update","target":{"project_id":"p","scene_id":"s","sources":["ps-camera","ps-screen"]}})");
            EXPECT_EQ(f.next_kind(),
                R"({"kind":"request.sources.prepare","sources":[{"source":"cam","configuration":null},{"source":"T-1","configuration":null}]})");
            if (countdown.value_or(false)) {
                auto started = f.next(*f.recording_requests);
                ASSERT_TRUE(started);
                EXPECT_TRUE(std::holds_alternative<recording::request::StartCountdown>(*started));
            } else {
                EXPECT_FALSE(f.recording_requests->try_recv());
            }
        }
    }

    // A source bound later is prepared then; one that stays unbound ends the
    // handler after its limit (2 s from the page's command), with the
    // recorder open and nothing prepared.
    TEST(RecorderWindow, WaitsItsLimitForUnboundSources)
    {
        RecorderFixture f;
        f.open({ "ps-mic" }, true);
        ASSERT_TRUE(f.windows.wait_for_packet("CreateWindow(recorder)"));
        EXPECT_TRUE(f.next_kind().starts_with(R"({"kind":"recorder.active_target.update")"));
        f.edit_store([](store::Root& root) {
            root.projects["p"].sources["ps-mic"].binded_source = "mic";
            root.app.sources["mic"].id = "mic";
            root.app.sources["mic"].kind = store::SourceKind::Microphone {};
        });
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.sources.prepare","sources":[{"source":"mic","configuration":null}]})");
        ASSERT_TRUE(f.next(*f.recording_requests));

        f.edit_store([](store::Root& root) { root.projects["p"].sources["ps-mic"].binded_source.reset(); });
        auto const limit = std::chrono::milliseconds(200);
        store::RecorderTarget target { "p", "s", { "ps-mic" } };
        f.edit_store([target](store::Root& root) { root.recorder.active_target = target; });
        auto began = std::chrono::steady_clock::now();
        spawn_handler(f.context.executor, "request.recorder.open",
            dispatch_recorder_open(target, true, f.context.store_manager, f.context.window, f.context.recording,
                f.context.commands, limit));
        EXPECT_TRUE(f.next_kind().starts_with(R"({"kind":"recorder.active_target.update")"));
        ASSERT_TRUE(f.logged("Failed to dispatch command: Unable to wait for condition, timed out"));
        EXPECT_GE(std::chrono::steady_clock::now() - began, limit);
        EXPECT_FALSE(f.commands->try_recv());
        EXPECT_FALSE(f.recording_requests->try_recv());
        EXPECT_EQ(f.log.count("channel closed"), 0u) << "the open recorder answered the re-open";
    }

    // While ready: both recorders close, the main window comes forward when
    // asked, and any countdown is cancelled.
    TEST(RecorderWindow, CloseWhileReady)
    {
        for (bool focus : { true, false }) {
            SCOPED_TRACE(focus ? "focus" : "no focus");
            RecorderFixture f;
            f.status(store::RecorderStatus::Ready {});
            ASSERT_TRUE(f.windows.run(f.windows.actor->create_recorder_window(false)));
            f.dispatch(command_of(Kind::RequestRecorderClose { focus }));
            EXPECT_EQ(f.next_kind(), R"({"kind":"request.recorder.countdown.cancel"})");
            ASSERT_TRUE(f.windows.wait_for_packet("Close(2)"));
            // The activation is a request queued to the window actor, which
            // the barrier (an event of the window host) may overtake: when
            // asked for, it is waited for itself.
            if (focus)
                EXPECT_TRUE(f.windows.wait_for_packet("Activate(1)"));
            f.windows.barrier();
            auto packets = f.windows.packets();
            EXPECT_EQ(std::count(packets.begin(), packets.end(), "Activate(1)"), focus ? 1 : 0);
            EXPECT_TRUE(f.dialogs.descriptions().empty());
        }
    }

    // While recording or paused the user is asked first: OK stops the
    // recording (closing the recorder and showing the preview), any answer
    // cancels the countdown; the windows and the main window stay as they are.
    TEST(RecorderWindow, CloseWhileRecordingAsksFirst)
    {
        struct Case {
            std::string_view name;
            store::RecorderStatus status;
            std::optional<Answer> answer;
            bool stops;
        };
        Case const cases[] = {
            { "recording, OK", store::RecorderStatus::Recording { 3.0 }, Answer { Answer::Kind::Ok, "" }, true },
            { "paused, OK", store::RecorderStatus::Paused { 3.0 }, Answer { Answer::Kind::Ok, "" }, true },
            { "recording, Cancel", store::RecorderStatus::Recording { 3.0 }, Answer { Answer::Kind::Cancel, "" }, false },
            { "recording, box closed", store::RecorderStatus::Recording { 3.0 }, std::nullopt, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            RecorderFixture f;
            f.status(c.status);
            if (c.answer)
                f.dialogs.push_message_answer(*c.answer);
            f.dispatch(command_of(Kind::RequestRecorderClose { true }));
            if (c.stops)
                EXPECT_EQ(f.next_kind(),
                    R"({"kind":"request.recorder.stop_recording","close_recorder":true,"show_preview":true})");
            EXPECT_EQ(f.next_kind(), R"({"kind":"request.recorder.countdown.cancel"})");
            auto descriptions = f.dialogs.descriptions();
            ASSERT_EQ(descriptions.size(), 1u);
            auto const& box = std::get<zevrat::dialog::MessageDialog>(descriptions[0]);
            EXPECT_EQ(box.title(), "Recording in progress");
            EXPECT_EQ(box.description(), "Closing the recorder will stop the recording. Do you want to proceed?");
            f.windows.barrier();
            EXPECT_EQ(f.windows.packets(), std::vector<std::string> { "CreateWindow(main)" });
        }
    }

    // Resume and countdown skip reach the recording actor as they are.
    TEST(RecorderWindow, ResumeAndSkipReachTheRecordingActor)
    {
        RecorderFixture f;
        f.dispatch(command_of(Kind::RequestRecorderResumeRecording {}));
        auto resumed = f.next(*f.recording_requests);
        ASSERT_TRUE(resumed);
        EXPECT_TRUE(std::holds_alternative<recording::request::ResumeRecording>(*resumed));
        f.dispatch(command_of(Kind::RequestRecorderCountdownSkip {}));
        auto skipped = f.next(*f.recording_requests);
        ASSERT_TRUE(skipped);
        EXPECT_TRUE(std::holds_alternative<recording::request::SkipCountdown>(*skipped));
        f.recording_requests.reset();
        f.dispatch(command_of(Kind::RequestRecorderResumeRecording {}));
        ASSERT_TRUE(f.logged("Failed to dispatch command: channel closed"));
    }

}
}
