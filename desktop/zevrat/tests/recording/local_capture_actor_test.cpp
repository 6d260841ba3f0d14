// The local capture actor over scripted processes: which requests reuse,
// replace or end the session, the texts of refused requests, the capture
// settings a start reads, the service's messages as events and diagnostics
// commands, and a crash.

#include "capture_fakes.hpp"

#include "process/main/runtime/actors/local_capture/session.hpp"
#include "service/services/local_capture/requests.hpp"

#include <zevrat/sample/serialization.hpp>

#include <algorithm>

namespace zevrat::process::main::runtime::actors::local_capture::testing {
namespace {

    using namespace std::chrono_literals;
    namespace message = service::local_capture_service;
    namespace main_message = service::local_capture_main;
    namespace capture_error = service::capture_error;
    namespace capture_status = service::capture_status;

    // The marker `settle` sends: a source named "barrier" is ready.
    bool is_barrier(GenericCommand const& command)
    {
        auto const* ready = command.kind.get_if<store::commands::CommandKind::CaptureDiagnosticsReady>();
        return ready && ready->source == "barrier";
    }

    LocalCaptureServiceMessage video_packet(std::string source)
    {
        sample::OwnedVideoSample frame(2, 2, time::Time {}, sample::video_format::BGRA {},
            { { std::vector<std::byte>(16, std::byte { 7 }), 8 } });
        return message::PreviewVideoPacket { std::move(source), sample::video::to_packet(frame) };
    }

    struct LocalCaptureActorTest : ::testing::Test {
        rt::Clock clock = rt::Clock::manual();
        std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(clock);
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        FakeStarter starter;
        store_manager::StoreManager store;
        std::optional<rt::Receiver<GenericCommand>> commands;
        LocalCaptureActorHandle actor;
        rt::BroadcastReceiver<LocalCaptureEvent> previews;
        rt::BroadcastReceiver<LocalCaptureEvent> session;
        std::vector<GenericCommand> pending;
        bool subscribe = true;

        void run(std::function<asio::awaitable<void>()> body)
        {
            runtime->block_on([](LocalCaptureActorTest* t, std::function<asio::awaitable<void>()> body)
                                  -> asio::awaitable<void> {
                auto executor = co_await asio::this_coro::executor;
                auto [sender, receiver] = rt::bounded<GenericCommand>(256);
                t->commands.emplace(std::move(receiver));
                t->actor = spawn({ executor, t->starter.starter(), zevrat::shared_pool::ConsumerPool(),
                    std::move(sender), t->store });
                if (t->subscribe) {
                    t->previews = t->actor.subscribe();
                    t->session = t->actor.subscribe_session_events();
                }
                co_await body();
                co_await t->actor.shutdown();
            }(this, std::move(body)));
        }

        asio::awaitable<void> send(LocalCaptureRequest request)
        {
            auto sent = co_await actor.send(std::move(request));
            EXPECT_TRUE(sent) << sent.error().to_string();
        }

        // Returns once the actor has handled everything queued before: the
        // marker goes through the queue (or, with `process`, through that
        // process's messages) and comes back as a command.
        asio::awaitable<void> settle(FakeProcess* process = nullptr)
        {
            LocalCaptureServiceMessage marker = message::SourceReady { "barrier" };
            if (process)
                EXPECT_TRUE(process->say(std::move(marker)));
            else
                ZV_CO_SEND(request::ServiceMessage { std::move(marker) });
            for (;;) {
                auto command = co_await commands->recv();
                if (!command || is_barrier(*command))
                    co_return;
                pending.push_back(std::move(*command));
            }
        }

        // The next command of `kind`, waiting for it; the others stay pending.
        asio::awaitable<GenericCommand> next_command(std::string_view kind)
        {
            for (auto at = pending.begin(); at != pending.end(); ++at) {
                if (at->kind.name() == kind) {
                    auto command = std::move(*at);
                    pending.erase(at);
                    co_return command;
                }
            }
            for (;;) {
                auto command = co_await commands->recv();
                if (!command)
                    co_return GenericCommand {};
                if (command->kind.name() == kind)
                    co_return std::move(*command);
                if (!is_barrier(*command))
                    pending.push_back(std::move(*command));
            }
        }

        // The session events received so far.
        std::vector<LocalCaptureEvent> session_events()
        {
            std::vector<LocalCaptureEvent> out;
            while (auto received = session.try_recv()) {
                if (auto* event = std::get_if<LocalCaptureEvent>(&*received))
                    out.push_back(*event);
            }
            return out;
        }

        // The commands sent so far but the sessions' diagnostics clearing
        // (which nothing orders), each as its wire kind.
        std::vector<std::string> command_kinds(std::vector<GenericCommand>* kept = nullptr)
        {
            while (auto command = commands->try_recv()) {
                if (!is_barrier(*command))
                    pending.push_back(std::move(*command));
            }
            std::vector<std::string> out;
            for (auto& command : pending) {
                if (command.kind.name() == "capture.diagnostics.clear")
                    continue;
                out.push_back(std::string(command.kind.name()));
                if (kept)
                    kept->push_back(std::move(command));
            }
            pending.clear();
            return out;
        }

        std::size_t live() const
        {
            std::size_t n = 0;
            for (auto const& process : starter.processes)
                n += process->status.is_exited() ? 0 : 1;
            return n;
        }
    };

    using Ids = std::vector<std::vector<std::string>>;

    // Previews and preparations: the same sources reuse the process, another
    // configuration of a source replaces it, a new list keeps previewing only
    // what it still holds, and a session left with nothing previewed ends.
    TEST_F(LocalCaptureActorTest, SessionsAreReusedReplacedAndExpired)
    {
        run([this]() -> asio::awaitable<void> {
            struct Step {
                std::string_view what;
                LocalCaptureRequest request;
                Ids started;
                std::size_t live;
            };
            std::vector<Step> const steps = {
                { "a first preview starts a process", request::StartPreview { specs(screen("a")) }, { { "a" } }, 1 },
                { "the same preview reuses it", request::StartPreview { specs(screen("a")) }, { { "a" } }, 1 },
                { "a subset reuses it", request::PrepareSources { specs(screen("a")) }, { { "a" } }, 1 },
                { "another configuration replaces it", request::StartPreview { specs(camera("a")) },
                    { { "a" }, { "a" } }, 1 },
                { "a larger list keeps the preview", request::PrepareSources { specs(camera("a"), screen("b")) },
                    { { "a" }, { "a" }, { "a", "b" } }, 1 },
                { "a list without the preview expires at once", request::PrepareSources { specs(screen("c")) },
                    { { "a" }, { "a" }, { "a", "b" }, { "c" } }, 0 },
            };
            for (auto const& step : steps) {
                SCOPED_TRACE(std::string(step.what));
                ZV_CO_SEND(step.request);
                co_await settle();
                EXPECT_EQ(starter.started(), step.started);
                EXPECT_EQ(live(), step.live);
            }
            // Every replaced or expired process was asked to exit, none killed by a drop.
            for (auto const& process : starter.processes) {
                EXPECT_TRUE(process->terminate_asked);
                EXPECT_FALSE(process->dropped && !process->terminate_asked);
            }
            // Each ending broadcast an absent status.
            std::size_t ended = 0;
            for (auto const& event : session_events()) {
                auto const* status = std::get_if<event::StatusUpdate>(&event);
                ended += status && !status->status ? 1 : 0;
            }
            EXPECT_EQ(ended, 4u);
            // Each session cleared its sources' diagnostics.
            std::vector<std::vector<std::string>> cleared;
            for (int i = 0; i < 4; ++i) {
                auto command = co_await next_command("capture.diagnostics.clear");
                cleared.push_back(command.kind.get_if<store::commands::CommandKind::CaptureDiagnosticsClear>()->sources);
            }
            std::sort(cleared.begin(), cleared.end());
            EXPECT_EQ(cleared, (Ids { { "a" }, { "a" }, { "a", "b" }, { "c" } }));
            EXPECT_EQ(log.count("Starting new local capture session (descriptor: SessionDescriptor { sources: "
                                "[LocalCaptureSourceSpecRequest { source: \"c\", configuration: Some(Screen { "
                                "region: None }) }], previewed_sources: [], status: None })"),
                1u);
        });
    }

    TEST_F(LocalCaptureActorTest, RequestsWithoutASession)
    {
        run([this]() -> asio::awaitable<void> {
            struct Case {
                LocalCaptureRequest request;
                std::string logged;
            };
            std::vector<Case> const cases = {
                { request::StopRecording {},
                    "Failed to handle local capture preview actor request: unexpected request in "
                    "create_session_for_request: StopRecording" },
                { request::PauseRecording {}, "unexpected request in create_session_for_request: PauseRecording" },
                { request::ResumeRecording {}, "unexpected request in create_session_for_request: ResumeRecording" },
                { request::Restart {}, "Can't restart session after crash, no previous session found" },
                { request::StopPreview {}, "Requested to stop preview for sources, but no session is running" },
            };
            for (auto const& c : cases) {
                SCOPED_TRACE(std::string(c.logged));
                ZV_CO_SEND(c.request);
                co_await settle();
                EXPECT_EQ(log.count(c.logged), 1u);
            }
            EXPECT_TRUE(starter.processes.empty());
            // An empty preview still starts a process, which expires at once
            // after clearing no source.
            ZV_CO_SEND(request::StartPreview {});
            co_await settle();
            EXPECT_EQ(starter.started(), Ids(1));
            EXPECT_EQ(live(), 0u);
            auto clear = co_await next_command("capture.diagnostics.clear");
            EXPECT_TRUE(clear.kind.get_if<store::commands::CommandKind::CaptureDiagnosticsClear>()->sources.empty());
            // A process that cannot start leaves no session.
            starter.fail_next = std::string("no program");
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            co_await settle();
            EXPECT_EQ(log.count("Failed to handle local capture preview actor request: no program"), 1u);
            ZV_CO_SEND(request::StopPreview {});
            co_await settle();
            EXPECT_EQ(log.count("Requested to stop preview for sources, but no session is running"), 2u);
        });
    }

    // While the service records, nothing but a crash replaces its process.
    TEST_F(LocalCaptureActorTest, ABusySessionStays)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a"), camera("c")) });
            ZV_CO_SEND(request::StartRecording { specs(screen("a"), camera("c")), recording_options() });
            co_await settle();
            ZV_CO_ASSERT(starter.processes.size() == 1u);
            auto process = starter.processes[0];
            ZV_CO_ASSERT(process->sent.size() == 1u);
            auto const* start = std::get_if<main_message::StartRecording>(&process->sent[0]);
            ZV_CO_ASSERT(start);
            EXPECT_EQ(start->sources, (std::vector<std::string> { "a", "c" }));
            EXPECT_EQ(start->options.context.take_id, "t");

            EXPECT_TRUE(process->say(message::StatusUpdate { capture_status::Recording { 1.5 } }));
            co_await settle(process.get());
            ZV_CO_SEND(request::PrepareSources { specs(screen("b")) });
            ZV_CO_SEND(request::StartRecording { specs(screen("b")), recording_options() });
            ZV_CO_SEND(request::Restart {});
            ZV_CO_SEND(request::StopPreview {});
            ZV_CO_SEND(request::PauseRecording {});
            co_await settle();
            EXPECT_EQ(starter.processes.size(), 1u);
            EXPECT_FALSE(process->status.is_exited());
            EXPECT_EQ(log.count("Can't start recording, session does not have the required sources"), 1u);
            EXPECT_EQ(log.count("Can't terminate a busy session that is still going"), 1u);
            EXPECT_GE(log.count("Local capture session is busy, not dropping"), 1u);
            ZV_CO_ASSERT(process->sent.size() == 2u);
            EXPECT_TRUE(std::holds_alternative<main_message::PauseRecording>(process->sent[1]));

            // Ready again and nothing previewed: the next request ends it.
            EXPECT_TRUE(process->say(message::StatusUpdate { capture_status::Ready {} }));
            co_await settle(process.get());
            ZV_CO_SEND(request::PrepareSources { specs(screen("a")) });
            co_await settle();
            EXPECT_TRUE(process->status.is_exited());
        });
    }

    // A pause asked while the actor is behind on the service's messages (here
    // held up by a full command queue, with its message queue full behind it)
    // is sent to the service next, not after the messages queued before it.
    TEST_F(LocalCaptureActorTest, ARequestGoesBeforeQueuedServiceMessages)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartRecording { specs(screen("a")), recording_options() });
            co_await settle();
            auto process = starter.processes.at(0);
            int said = 0;
            auto flood = [&]() {
                while (process->say(message::SourceReady { fmt::format("s{}", said) }))
                    ++said;
            };
            while (commands->size() < 256) {
                flood();
                co_await rt::yield_now();
            }
            // The actor is now stuck on the command queue; its queue fills.
            flood();
            for (int i = 0; i < 4; ++i)
                co_await rt::yield_now();
            flood();
            auto executor = co_await asio::this_coro::executor;
            rt::spawn(executor, "pause", [](LocalCaptureActorHandle actor) -> asio::awaitable<void> {
                auto sent = co_await actor.pause_recording();
                EXPECT_TRUE(sent) << sent.error().to_string();
            }(actor));
            co_await rt::yield_now();
            // The commands queued before the pause was asked are counted out.
            std::size_t const queued = commands->size();
            std::size_t received = 0;
            while (process->sent.size() < 2) {
                auto command = co_await commands->recv();
                ZV_CO_ASSERT(command.has_value());
                ++received;
                ZV_CO_ASSERT(received < 10000u);
            }
            EXPECT_TRUE(std::holds_alternative<main_message::PauseRecording>(process->sent[1]));
            // At most the command of the message being handled when the
            // pause came.
            EXPECT_LE(received, queued + 1);
        });
    }

    // A recording asked for with nothing previewed is not lost to the
    // expiry check while the service starts it, and is let go once the
    // start window has passed without it.
    TEST_F(LocalCaptureActorTest, ASessionStartingARecordingIsSparedForItsStartWindow)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartRecording { specs(screen("a")), recording_options() });
            co_await settle();
            ZV_CO_ASSERT(starter.processes.size() == 1u);
            auto process = starter.processes[0];
            EXPECT_FALSE(process->status.is_exited());
            ZV_CO_ASSERT(process->sent.size() == 1u);
            co_await rt::sleep(4s);
            ZV_CO_SEND(request::PrepareSources { specs(screen("a")) });
            co_await settle();
            EXPECT_FALSE(process->status.is_exited());
            co_await rt::sleep(2s);
            ZV_CO_SEND(request::PrepareSources { specs(screen("a")) });
            co_await settle();
            EXPECT_TRUE(process->status.is_exited());

            // Reported as recording, it is busy instead, and stays past the window.
            ZV_CO_SEND(request::StartRecording { specs(screen("a")), recording_options() });
            co_await settle();
            auto second = starter.processes.back();
            EXPECT_TRUE(second->say(message::StatusUpdate { capture_status::Recording { 0 } }));
            co_await settle(second.get());
            co_await rt::sleep(10s);
            ZV_CO_SEND(request::StopRecording {});
            co_await settle();
            EXPECT_FALSE(second->status.is_exited());
        });
    }

    TEST_F(LocalCaptureActorTest, RestartKeepsSourcesAndPreviews)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            ZV_CO_SEND(request::PrepareSources { specs(screen("a"), screen("b")) });
            co_await settle();
            ZV_CO_ASSERT(starter.processes.size() == 2u);
            ZV_CO_SEND(request::Restart {});
            co_await settle();
            ZV_CO_ASSERT(starter.processes.size() == 3u);
            EXPECT_TRUE(starter.processes[1]->terminate_asked);
            EXPECT_EQ(starter.started().back(), (std::vector<std::string> { "a", "b" }));
            // Still previewing "a", the new session did not expire.
            EXPECT_FALSE(starter.processes[2]->status.is_exited());
        });
    }

    // A source whose capture ended (its buffers could not be made) sends
    // nothing more in its session: previews and preparations keep the
    // session, and the next start goes to a new one that captures every
    // source anew, previews kept; an error that ends no capture replaces
    // nothing.
    TEST_F(LocalCaptureActorTest, AStartAfterACaptureEndedGoesToANewSession)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a"), camera("c")) });
            co_await settle();
            ZV_CO_ASSERT(starter.processes.size() == 1u);
            auto first = starter.processes[0];
            EXPECT_TRUE(first->say(message::ErrorPacket { "a", capture_error::ReadySourcePacketTimeout {} }));
            co_await settle(first.get());
            ZV_CO_SEND(request::StartRecording { specs(screen("a"), camera("c")), recording_options() });
            co_await settle();
            EXPECT_EQ(starter.processes.size(), 1u);
            EXPECT_TRUE(first->say(message::StatusUpdate { capture_status::Ready {} }));

            std::string const ended = std::string(service::services::local_capture::capture_ended)
                + ": the shared memory (/dev/shm) is full: 0 KiB free, 3.5 MiB needed for one more buffer";
            EXPECT_TRUE(first->say(message::ErrorPacket { "a", capture_error::Other { ended } }));
            co_await settle(first.get());
            ZV_CO_SEND(request::StartPreview { specs(screen("a"), camera("c")) });
            ZV_CO_SEND(request::PrepareSources { specs(screen("a")) });
            co_await settle();
            EXPECT_EQ(starter.processes.size(), 1u);
            ZV_CO_SEND(request::StartRecording { specs(screen("a"), camera("c")), recording_options() });
            co_await settle();
            ZV_CO_ASSERT(starter.processes.size() == 2u);
            EXPECT_TRUE(first->terminate_asked);
            auto second = starter.processes[1];
            EXPECT_EQ(starter.started().back(), (std::vector<std::string> { "a", "c" }));
            ZV_CO_ASSERT(second->sent.size() == 1u);
            EXPECT_TRUE(std::holds_alternative<main_message::StartRecording>(second->sent[0]));
            // The new session is a sound one: its next start stays in it.
            EXPECT_TRUE(second->say(message::StatusUpdate { capture_status::Ready {} }));
            co_await settle(second.get());
            ZV_CO_SEND(request::StartRecording { specs(screen("a"), camera("c")), recording_options() });
            co_await settle();
            EXPECT_EQ(starter.processes.size(), 2u);
            EXPECT_FALSE(second->status.is_exited());
        });
    }

    // The two capture settings come from the store; a store write-locked for
    // longer than a second gives the defaults and an error record.
    TEST_F(LocalCaptureActorTest, CaptureSettingsAtStart)
    {
        run([this]() -> asio::awaitable<void> {
            {
                auto guard = co_await store.state()->write();
                guard->store.root.settings.preserve_original_cursor = true;
                guard->store.root.settings.show_screen_capture_overlay = false;
            }
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            co_await settle();
            ZV_CO_SEND(request::StopPreview {});
            auto writing = std::make_shared<std::optional<store_manager::StoreManager::StateLock::WriteGuard>>();
            // lock-await: held while the next start waits for the store; the manual clock runs out the second.
            writing->emplace(co_await store.state()->write());
            ZV_CO_SEND(request::StartPreview { specs(screen("b")) });
            co_await settle();
            writing->reset();
            ZV_CO_ASSERT(starter.processes.size() == 2u);
            EXPECT_TRUE(starter.processes[0]->args.preserve_original_cursor);
            EXPECT_FALSE(starter.processes[0]->args.show_screen_capture_overlay);
            EXPECT_FALSE(starter.processes[1]->args.preserve_original_cursor);
            EXPECT_TRUE(starter.processes[1]->args.show_screen_capture_overlay);
            EXPECT_TRUE(std::holds_alternative<service::queue_configuration::Balanced>(
                starter.processes[1]->args.queue_configuration));
            EXPECT_EQ(log.count("Failed to read store manager view for local capture settings: "), 1u);
        });
    }

    // The service's messages: readiness and errors become diagnostics
    // commands, errors, statuses and finished medias session events.
    TEST_F(LocalCaptureActorTest, ServiceMessagesBecomeEventsAndDiagnostics)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            co_await settle();
            auto process = starter.processes.at(0);
            (void)co_await next_command("capture.diagnostics.clear");
            struct Case {
                std::string_view what;
                LocalCaptureServiceMessage message;
                std::vector<std::string> commands;
                std::optional<std::string> diagnostics;
            };
            std::vector<Case> const cases = {
                { "ready", message::SourceReady { "a" }, { "capture.diagnostics.ready" }, std::nullopt },
                { "an error without a source", message::ErrorPacket { std::nullopt, capture_error::SourceNotFound {} },
                    {}, std::nullopt },
                { "a timeout", message::ErrorPacket { "a", capture_error::ReadySourcePacketTimeout {} },
                    { "capture.diagnostics.error" }, "ReadySourcePacketTimeout" },
                { "the macOS timeout", message::ErrorPacket { "a", capture_error::MacSCKTimeout {} },
                    { "capture.mac_sck_timeout.notify", "capture.diagnostics.error" }, "MacSCKTimeout" },
                { "another error", message::ErrorPacket { "a", capture_error::Other { R"(say "hi" \ bye)" } },
                    { "capture.diagnostics.error" }, R"(Other("say \"hi\" \\ bye"))" },
                // A source that records on, paced down: kept in its
                // diagnostics as it stands, and no error of the take.
                { "a note", message::SourceNote { "a", "30 frames a second: kept evenly" },
                    { "capture.diagnostics.error" }, "30 frames a second: kept evenly" },
            };
            for (auto const& c : cases) {
                SCOPED_TRACE(std::string(c.what));
                EXPECT_TRUE(process->say(c.message));
                co_await settle(process.get());
                std::vector<GenericCommand> kept;
                EXPECT_EQ(command_kinds(&kept), c.commands);
                if (c.diagnostics) {
                    auto const* error = kept.back().kind.get_if<store::commands::CommandKind::CaptureDiagnosticsError>();
                    ZV_CO_ASSERT(error);
                    EXPECT_EQ(error->source, "a");
                    EXPECT_EQ(error->error, *c.diagnostics);
                }
            }
            std::size_t errors = 0;
            for (auto const& event : session_events())
                errors += std::holds_alternative<event::ErrorPacket>(event) ? 1 : 0;
            EXPECT_EQ(errors, 4u);
            EXPECT_EQ(log.count("Note on source a in the recording: 30 frames a second: kept evenly"), 1u);

            MediaUpdate first { "a", "m1", 0.25, std::nullopt };
            MediaUpdate second { "c", "m2", std::nullopt, 3.0 };
            EXPECT_TRUE(process->say(message::MediaUpdates { { "p", "s", "t" }, { first, second } }));
            EXPECT_TRUE(process->say(message::StatusUpdate { capture_status::Ready {} }));
            co_await settle(process.get());
            auto events = session_events();
            ZV_CO_ASSERT(events.size() == 2u);
            auto const* medias = std::get_if<event::MediasFinalized>(&events[0]);
            ZV_CO_ASSERT(medias);
            EXPECT_EQ(medias->updates, (std::vector<MediaUpdate> { first, second }));
            EXPECT_EQ(medias->context.take_id, "t");
            ZV_CO_ASSERT(std::holds_alternative<event::StatusUpdate>(events[1]));

            // A status without a session is still broadcast, after a warning.
            ZV_CO_SEND(request::StopPreview {});
            ZV_CO_SEND(request::ServiceMessage { message::StatusUpdate { capture_status::Ready {} } });
            co_await settle();
            EXPECT_EQ(log.count("Received status update for non-existing session"), 1u);
            events = session_events();
            ZV_CO_ASSERT(events.size() == 2u);
            EXPECT_TRUE(std::get<event::StatusUpdate>(events[1]).status.has_value());
        });
    }

    // Only a failure nobody asked for is a crash: it is broadcast and the
    // session restarts with the same sources and previews.
    TEST_F(LocalCaptureActorTest, OnlyAnUnaskedFailureIsACrash)
    {
        struct Case {
            bool success, terminated, crash;
        };
        for (auto c : { Case { false, false, true }, Case { true, false, false }, Case { false, true, false } }) {
            SCOPED_TRACE(fmt::format("success {} terminated {}", c.success, c.terminated));
            starter.processes.clear();
            run([this, c]() -> asio::awaitable<void> {
                ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
                co_await settle();
                starter.processes.at(0)->exit(c.success, c.terminated);
                // The restart, if any, comes back through the queue.
                co_await settle();
                co_await settle();
                std::size_t crashes = 0;
                for (auto const& event : session_events())
                    crashes += std::holds_alternative<event::ServiceCrashed>(event) ? 1 : 0;
                EXPECT_EQ(crashes, c.crash ? 1u : 0u);
                EXPECT_EQ(starter.started(), (c.crash ? Ids { { "a" }, { "a" } } : Ids { { "a" } }));
                if (c.crash)
                    EXPECT_FALSE(starter.processes.back()->status.is_exited());
            });
        }
    }

    // Preview frames arrive on their own broadcast: a follower of the
    // session events that reads late still gets the finished medias behind a
    // stream of frames, while a preview reader that late has lost some.
    TEST_F(LocalCaptureActorTest, FramesDoNotPushSessionEventsOut)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            co_await settle();
            auto process = starter.processes.at(0);
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(process->say(video_packet("a")));
                co_await settle(process.get());
            }
            EXPECT_TRUE(process->say(message::MediaUpdates { { "p", "s", "t" }, {} }));
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(process->say(video_packet("a")));
                co_await settle(process.get());
            }
            auto events = session_events();
            ZV_CO_ASSERT(events.size() == 1u);
            EXPECT_TRUE(std::holds_alternative<event::MediasFinalized>(events[0]));
            auto first = previews.try_recv();
            ZV_CO_ASSERT(first.has_value());
            ZV_CO_ASSERT(std::holds_alternative<rt::Lagged>(*first));
            auto next = previews.try_recv();
            ZV_CO_ASSERT(next.has_value());
            auto const* frame = std::get_if<LocalCaptureEvent>(&*next);
            ZV_CO_ASSERT(frame);
            auto const& packet = std::get<event::PreviewVideoPacket>(*frame);
            EXPECT_EQ(packet.source, "a");
            EXPECT_EQ(packet.sample->width(), 2u);
        });
    }

    // With nobody subscribed, frames are logged and dropped, a status fails
    // its request (the session's status is kept all the same).
    TEST_F(LocalCaptureActorTest, NoSubscriber)
    {
        subscribe = false;
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            co_await settle();
            auto process = starter.processes.at(0);
            EXPECT_TRUE(process->say(video_packet("a")));
            EXPECT_TRUE(process->say(message::StatusUpdate { capture_status::Recording { 0 } }));
            co_await settle(process.get());
            EXPECT_EQ(log.count("Failed to forward video packet to local capture preview actor: channel closed"), 1u);
            EXPECT_EQ(log.count("Failed to handle local capture preview actor request: Failed to forward status "
                                "update to event channel: channel closed"),
                1u);
            ZV_CO_SEND(request::StopPreview {});
            co_await settle();
            // Busy after its status, the session stayed.
            EXPECT_FALSE(process->status.is_exited());
        });
    }

    // A preview whose buffer is gone (its object removed from under the
    // pool), a frame of it in turn with a frame that still opens, of another
    // source or of the same one: the failing one is logged at doubling
    // counts, 7 lines for 100 frames, its count not started afresh by the
    // frames that open, and told by the pool alone, not again by the actor.
    TEST_F(LocalCaptureActorTest, APreviewWhoseBufferIsGoneIsLoggedAtDoublingCountsBesideFramesThatOpen)
    {
        run([this]() -> asio::awaitable<void> {
            ZV_CO_SEND(request::StartPreview { specs(screen("a")) });
            co_await settle();
            auto process = starter.processes.at(0);
            std::string const told = "Failed to open shared memory: Failed to open shared memory mapping";
            std::string const again = "Failed to deserialize video packet from local capture preview actor";
            for (std::string const beside : { "a", "b" }) {
                SCOPED_TRACE("beside frames of " + beside);
                auto const before = log.count(told);
                for (int i = 0; i < 100; ++i) {
                    sample::VideoSamplePacket gone { 2, 2, time::Time {},
                        sample::video_data::Shared {
                            sample::video_format::BGRA {}, { "gone-" + beside, 16, 0, 0 }, { { 0, 16, 8 } } } };
                    EXPECT_TRUE(process->say(message::PreviewVideoPacket { "b", std::move(gone) }));
                    EXPECT_TRUE(process->say(video_packet(beside)));
                    co_await settle(process.get());
                }
                EXPECT_EQ(log.count(told) - before, 7u);
                EXPECT_EQ(log.count(again), 0u);
            }
        });
    }

    TEST(LocalCaptureSession, DiagnosticsTexts)
    {
        EXPECT_EQ(diagnostics_text(capture_error::SourceNotFound {}), "SourceNotFound");
        EXPECT_EQ(diagnostics_text(capture_error::InitializationSourceTimeout {}), "InitializationSourceTimeout");
        EXPECT_EQ(diagnostics_text(capture_error::Other { "a\nb" }), R"(Other("a\nb"))");
        EXPECT_EQ(diagnostics_text(capture_error::StartRefused { "t", R"(a "b")" }), R"(StartRefused("a \"b\""))");
        EXPECT_EQ(user_text(capture_error::StartRefused { "t", "No space left on device" }), "No space left on device");
        EXPECT_EQ(request_name(request::StopRecording {}), "StopRecording");
    }

}
}
