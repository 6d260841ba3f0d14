// The pre-store dispatcher: which kinds it consumes, the scope
// texts it refuses with, and the full and closed answers of its inline
// registrations; the analytics events and the post-store follow-ups.

#include "process/main/runtime/actors/command/command_actor.hpp"

#include "command_samples.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/generated/command_facts.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <set>

namespace zevrat::process::main::runtime::actors::command {
namespace {

    using store::commands::GenericCommand;

    GenericCommand sample(std::string_view kind, std::optional<store::Scope> scope, std::optional<std::uint32_t> window)
    {
        for (auto const& s : store::commands::testing::kind_samples) {
            auto command = store::commands::read_command_text(fmt::format(
                R"({{"kind":{},"scope":null,"transaction":null,"interaction":null,"source_window":null}})", s.object));
            if (command && command->kind.name() == kind) {
                command->scope = std::move(scope);
                command->source_window = window;
                return std::move(command).value();
            }
        }
        ADD_FAILURE() << "no sample for " << kind;
        return {};
    }

    class Dispatch : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 1, 1, "dispatch-test" }).value();
            m_context.executor = m_runtime->executor();
            auto [commands, receiver] = rt::bounded<GenericCommand>(16);
            m_context.commands = commands;
            m_commands.emplace(std::move(receiver));
            auto [playback, playback_requests] = rt::bounded<actors::playback::PlaybackActorRequest>(1);
            m_context.playback = actors::playback::PlaybackActorHandle(playback);
            m_playback_requests.emplace(std::move(playback_requests));
            auto [previews, preview_receiver] = rt::bounded<source_preview::SourcePreviewActorRequest>(1);
            m_context.source_preview = { std::move(previews) };
            m_previews.emplace(std::move(preview_receiver));
            // Registrations reach a real player actor, whose service start fails.
            player::PlayerActorContext player;
            player.spawn_service = [](service::PlayerArgs) -> asio::awaitable<Result<std::unique_ptr<player::PlayerService>>> {
                co_return Error("no player service in this test");
            };
            m_context.player = player::PlayerActor::spawn(m_context.executor, std::move(player));
        }

        test_support::CapturedLog m_log { zevrat::log::Level::Debug };
        std::unique_ptr<rt::Runtime> m_runtime;
        CommandActorContext m_context;
        std::optional<rt::Receiver<GenericCommand>> m_commands;
        std::optional<rt::Receiver<actors::playback::PlaybackActorRequest>> m_playback_requests;
        std::optional<rt::Receiver<source_preview::SourcePreviewActorRequest>> m_previews;
    };

    // With a project scope and a window every kind's scope check passes but
    // the project-source and scene ones: the kinds whose facts start a
    // handler or an inline operation stop here, all consumed but the
    // `task+store` ones (`sources.update`), which go on to the store.
    TEST_F(Dispatch, KindsStopBeforeTheStoreAsTheirFactsSay)
    {
        namespace facts = store::commands::facts;
        std::set<std::string_view> consumed, refused, passed;
        // The handlers run: no launcher may reach the desktop's browser.
        test_support::TempDir no_programs { "zevrat-dispatch-path" };
        test_support::ScopedEnvironment environment;
        environment.set("PATH", no_programs.path().string());
        // Room for the play handler's request beside every registration.
        auto [playback, playback_requests] = rt::bounded<actors::playback::PlaybackActorRequest>(512);
        m_context.playback = actors::playback::PlaybackActorHandle(playback);
        for (auto name : store::commands::COMMAND_KIND_NAMES) {
            // The registrations' queues take one request each; empty them.
            while (m_playback_requests->try_recv()) { }
            while (m_previews->try_recv()) { }
            auto command = sample(name, store::Scope(store::ProjectScope { "p" }), 1);
            auto result = dispatch_pre_store(m_context, command);
            auto const dispatch = facts::kind_facts[command.kind.index()].dispatch;
            if (result.is_error()) {
                refused.insert(name);
            } else if (result.value()) {
                consumed.insert(name);
                EXPECT_TRUE(dispatch == facts::Dispatch::Task || dispatch == facts::Dispatch::Inline) << name;
            } else {
                passed.insert(name);
                EXPECT_TRUE(dispatch != facts::Dispatch::Task && dispatch != facts::Dispatch::Inline) << name;
            }
        }
        EXPECT_EQ(refused, (std::set<std::string_view> { "request.project.source.select_region_with_screen_picker",
                               "request.project.scene.delete" }));
        EXPECT_TRUE(passed.contains("sources.update"));
        for (auto name : { "request.recorder.kind.update", "request.check_for_updates", "request.update",
                 "request.settings.teleprompter_transparency.update", "project.timeline.cut_range" })
            EXPECT_TRUE(passed.contains(name)) << name;
        for (auto name : consumed)
            EXPECT_TRUE(name.starts_with("request.")) << name;
        // The login page's launch has looked for its program before PATH
        // comes back. Other launches of the run fail the same way, each in
        // a line of its own: wait for the login page's.
        auto const login_failed = "Failed to dispatch command: xdg-open was not found on PATH";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_log.count(login_failed) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_log.count(login_failed), 1u);
    }

    TEST_F(Dispatch, ScopeTexts)
    {
        struct Case {
            std::string_view kind;
            std::optional<store::Scope> scope;
            std::optional<std::uint32_t> window;
            std::string_view error; // empty: accepted
        };
        store::Scope project = store::ProjectScope { "p" };
        store::Scope scene = store::SceneScope { "s", "p" };
        store::Scope media = store::MediaScope { "m", "p" };
        store::Scope playback = store::PlaybackScope { "p" };
        Case const cases[] = {
            { "request.menu.show", project, std::nullopt, "No window scope in menu show command" },
            { "request.player.unregister", std::nullopt, std::nullopt, "" },
            { "request.player.register", std::nullopt, std::nullopt, "No scope for player register command" },
            { "request.player.register", scene, std::nullopt,
                "Invalid scope for player register command, expected Project scope" },
            { "request.project.close", scene, std::nullopt, "" },
            { "request.project.close", playback, std::nullopt, "" },
            { "request.playback.register", playback, std::nullopt,
                "Invalid scope for playback register command, expected Project scope" },
            { "request.project.scene.delete", project, std::nullopt, "No scene scope in scene delete command" },
            { "request.project.scene.delete", media, std::nullopt, "No scene scope in scene delete command" },
            { "request.project.scene.delete", std::nullopt, std::nullopt, "No project scope in scene delete command" },
            { "request.project.source.select_region_with_screen_picker", project, std::nullopt,
                "No project source scope in select region with screen picker command" },
            { "request.project.export_timeline", std::nullopt, std::nullopt,
                "No scope for project export timeline command" },
            { "request.project.export_recordings_dialog.open", std::nullopt, std::nullopt,
                "No project scope in project export recordings dialog open command" },
            { "request.undo", store::Scope(store::SourceScope { "x" }), std::nullopt, "No project scope in undo command" },
            { "request.project.scene.split", std::nullopt, std::nullopt, "" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", c.kind, c.error));
            auto result = dispatch_pre_store(m_context, sample(c.kind, c.scope, c.window));
            if (c.error.empty()) {
                ASSERT_TRUE(result.has_value()) << result.error().to_string();
                EXPECT_TRUE(result.value());
            } else {
                ASSERT_TRUE(result.is_error());
                EXPECT_EQ(result.error().to_string(), c.error);
            }
        }
    }

    // Inline registrations never wait: a full queue and a gone actor answer
    // with their texts at once.
    TEST_F(Dispatch, InlineRegistrationsAnswerFullAndClosed)
    {
        auto reg = sample("request.playback.register", store::Scope(store::ProjectScope { "p" }), std::nullopt);
        EXPECT_TRUE(dispatch_pre_store(m_context, reg).value());
        auto full = dispatch_pre_store(m_context, reg);
        ASSERT_TRUE(full.is_error());
        EXPECT_EQ(full.error().to_string(), "Failed to register playback actor, channel is full");
        m_previews.reset();
        auto closed = dispatch_pre_store(
            m_context, sample("request.sources.preview.unregister", std::nullopt, 3));
        ASSERT_TRUE(closed.is_error());
        EXPECT_EQ(closed.error().to_string(), "Failed to unregister source preview actor, channel is closed");
    }

    // A failing handler fails in its own task with one error record.
    TEST_F(Dispatch, FailingHandlerLogsOnce)
    {
        auto failing = []() -> asio::awaitable<Result<void>> { co_return Error("the handler failed"); };
        spawn_handler(m_context.executor, "request.open_url", failing());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_log.count("Failed to dispatch command: the handler failed") == 0
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_log.count("Failed to dispatch command: the handler failed"), 1u);
    }

    // The events recorded before any check; a status update records one only
    // for an outcome.
    TEST(DispatchFacts, AnalyticsEvents)
    {
        using Status = store::FeedbackReportingStatus;
        auto status = [](std::optional<Status> status) {
            GenericCommand command;
            command.kind = store::commands::CommandKind::FeedbackReportingStatusUpdate { std::move(status) };
            return command;
        };
        struct Case {
            GenericCommand command;
            std::optional<std::string_view> event;
        };
        Case const cases[] = {
            { sample("request.project.export_video", std::nullopt, std::nullopt), "project.export_video.requested" },
            { sample("request.project.export_timeline_dialog.open", std::nullopt, std::nullopt),
                "project.export_timeline.dialog.open" },
            { sample("request.project.export_recordings_dialog.open", std::nullopt, std::nullopt),
                "project.export_recordings.dialog.open" },
            { sample("feedback_reporting.dialog.open", std::nullopt, std::nullopt), "feedback.dialog.open" },
            { sample("request.feedback_reporting.send", std::nullopt, std::nullopt), "feedback.send.requested" },
            { status(Status(Status::Success {})), "feedback.send.succeeded" },
            { status(Status(Status::Failure {})), "feedback.send.failed" },
            { status(Status(Status::Pending {})), std::nullopt },
            { status(std::nullopt), std::nullopt },
            { sample("request.project.export_timeline", std::nullopt, std::nullopt), std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(store::commands::debug_text(c.command.kind));
            EXPECT_EQ(analytics_event(c.command), c.event);
        }
    }

    // A follow-up whose scope does not fit logs its text and starts nothing;
    // the others start theirs. The runtime's one worker runs the tasks in the
    // order they were spawned, so the record of the later command (no update
    // actor here: its handle names none) comes after any of the earlier one.
    TEST_F(Dispatch, PostStoreFollowUps)
    {
        dispatch_post_store(m_context, sample("project.source.binding.update", std::nullopt, std::nullopt));
        EXPECT_EQ(m_log.count("No project scope in project source binding update command"), 1u);
        dispatch_post_store(m_context, sample("settings.update", std::nullopt, std::nullopt));
        dispatch_post_store(m_context, sample("request.update", std::nullopt, std::nullopt));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_log.count("Failed to dispatch command: channel closed") == 0
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_log.count("Failed to dispatch command: channel closed"), 1u);
        EXPECT_EQ(m_log.count("Failed to dispatch command: "), 1u);
    }

}
}
