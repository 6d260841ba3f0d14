// The main runtime as `zevrat main` runs it (every start-up row, a fake
// window loop in place of GTK) with real `zevrat service` children, under a
// private X server split into two monitors, a private PulseAudio daemon with a
// real-time `mic`, and the fake camera preloaded into the children: the store
// lists the sources, and a registered preview reaches the window as frames
// and audio levels.

#include "../ipc/fixture.hpp"

#include "ipc/manager.hpp"
#include "local_capture_child.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/run.hpp"
#include "util/directory.hpp"
#include "util/wait.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace zevrat::process::main::runtime {
namespace {

    using namespace std::chrono_literals;
    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;

    constexpr char const* camera_device = "/dev/video7";

    class RecordingProcessTest : public zevrat::testing::IpcTest {
    protected:
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            zevrat::service::harness::make_runtime_folder();
            static test_support::VirtualDisplay display({ 3840, 1080 });
            display.apply_to_this_process();
            auto listed = capture::list_screen_sources();
            ASSERT_TRUE(listed && listed.value().size() == 1u);
            xrandr("--setmonitor T-2 1920/508x1080/286+1920+0 none");
            xrandr("--setmonitor T-1 1920/508x1080/286+0+0 " + listed.value().front()->id());
            static media_test_support::PulseServer pulse;
            pulse.feed_microphone();
            s_environment.emplace();
            // Services in the sidekick scope: a main of another scope started
            // beside this test would clear their shared memory.
            s_environment->set("ZEVRAT_EXECUTION_SCOPE", "sidekick");
            // The children meet the fake camera; their sanitizer runtime then
            // does not come first, which it is told to accept.
            std::string preload = ZEVRAT_FAKE_CAMERA_LIBRARY;
            if (char const* previous = std::getenv("LD_PRELOAD"))
                preload += std::string(":") + previous;
            s_environment->set("LD_PRELOAD", preload);
            char const* asan = std::getenv("ASAN_OPTIONS");
            s_environment->set("ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
            s_environment->set("ZEVRAT_FAKE_CAMERA", camera_device);
            s_environment->set("ZEVRAT_FAKE_CAMERA_FORMATS", "YUYV 640x480 30");
        }
        static void TearDownTestSuite() { s_environment.reset(); }

        static void xrandr(std::string const& arguments)
        {
            EXPECT_EQ(std::system(("xrandr " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
        }

        static inline std::optional<test_support::ScopedEnvironment> s_environment;
    };

    bool connected(store::Source const& source)
    {
        return source.status == store::SourceStatus::Connected;
    }

    // Polls `done` until it holds; the limit only catches a hang.
    bool settles(std::function<bool()> const& done, std::chrono::seconds limit = 60s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    TEST_F(RecordingProcessTest, SourcesAreListedAndPreviewed)
    {
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "recording-test" }).value();
        zevrat::window::testing::FakeWindowManager windows;
        auto [resources, registrations] = rt::bounded<zevrat::window::ResourceManagerMessage>(16);
        store_manager::StoreManager store(
            store_manager::StoreManager::update_capacity, std::make_shared<store_handlers::StateHandlers>());
        StartupInputs inputs { windows.handle(), store, zevrat::window::ResourceManagerHandle(std::move(resources)),
            UiTarget::Bundled, {} };
        auto [commands, receiver] = rt::bounded<GenericCommand>(actors::command::command_queue_capacity);
        rt::CancellationToken cancel;
        auto running = rt::spawn(runtime->executor(), "run",
            runtime::run(std::move(inputs), commands, std::move(receiver), cancel, actor_rows(), StartupWaits { 3s, 1h }));

        // Both monitors, the microphone and the camera reach the store.
        std::function<std::optional<std::string>(store::Store const&)> listed
            = [](store::Store const& s) -> std::optional<std::string> {
            auto const& sources = s.root.app.sources;
            auto has = [&](std::string const& id) { return sources.contains(id) && connected(sources.at(id)); };
            if (!has("T-1") || !has("T-2") || !has("mic"))
                return std::nullopt;
            for (auto const& [id, source] : sources)
                if (source.kind.is<store::SourceKind::Camera>() && connected(source))
                    return id;
            return std::nullopt;
        };
        auto found = runtime->block_on(util::wait::wait_for_condition<std::string>(store, 60s, listed));
        if (!found) {
            auto snapshot = runtime->block_on(store.snapshot());
            for (auto const& line : log.lines())
                if (line.find("source") != std::string::npos || line.find("ERROR") != std::string::npos)
                    ADD_FAILURE() << line;
            for (auto const& [id, source] : snapshot.root.app.sources)
                ADD_FAILURE() << "listed: " << id << (connected(source) ? " connected" : " disconnected");
            cancel.cancel();
            (void)runtime->block_on(running.join());
            FAIL() << found.error().to_string();
        }
        auto camera = found.value();

        // The main window (1) previews the left monitor, the camera and the
        // microphone: frames reach the framebuffers named after the sources,
        // levels of the microphone the page.
        GenericCommand preview { Kind(Kind::RequestSourcesPreviewRegister {
            { { "T-1", std::nullopt }, { camera, std::nullopt }, { "mic", std::nullopt } }, "test" }) };
        preview.source_window = 1;
        ASSERT_TRUE(commands.blocking_send(std::move(preview)));
        auto seen = [&](std::string const& packet) {
            auto packets = windows.packets();
            return std::find(packets.begin(), packets.end(), packet) != packets.end();
        };
        auto levels = [&] {
            std::size_t count = 0;
            for (auto const& script : windows.scripts(1))
                count += script.find(R"("kind":"AudioStatsUpdate")") != std::string::npos
                    && script.find(R"("source_id":"mic")") != std::string::npos;
            return count;
        };
        EXPECT_TRUE(settles([&] { return seen("PushChannelData(T-1)"); }));
        EXPECT_TRUE(settles([&] { return seen("PushChannelData(" + camera + ")"); }));
        EXPECT_TRUE(settles([&] { return levels() >= 3; }));

        GenericCommand stop { Kind(Kind::RequestSourcesPreviewUnregister { { "T-1", camera, "mic" }, "test" }) };
        stop.source_window = 1;
        ASSERT_TRUE(commands.blocking_send(std::move(stop)));

        cancel.cancel();
        auto ended = runtime->block_on(running.join());
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended.value()) << ended.value().error().to_string();
    }


    namespace lc = actors::local_capture;

    // The next session event `wanted` accepts; nothing after 30 s (a hang).
    asio::awaitable<std::optional<lc::LocalCaptureEvent>> next_event(
        rt::BroadcastReceiver<lc::LocalCaptureEvent>& events, std::function<bool(lc::LocalCaptureEvent const&)> wanted)
    {
        auto deadline = co_await rt::now() + std::chrono::duration_cast<rt::Duration>(30s);
        for (;;) {
            auto next = co_await rt::select(events, rt::Timeout::at(deadline));
            if (next.index() == 1)
                co_return std::nullopt;
            auto& received = std::get<0>(next);
            if (auto* event = std::get_if<lc::LocalCaptureEvent>(&received); event && wanted(*event))
                co_return std::move(*event);
            if (std::holds_alternative<rt::Closed>(received))
                co_return std::nullopt;
        }
    }

    template<typename Status> std::function<bool(lc::LocalCaptureEvent const&)> status_is()
    {
        return [](lc::LocalCaptureEvent const& event) {
            auto const* update = std::get_if<lc::event::StatusUpdate>(&event);
            return update && update->status && std::holds_alternative<Status>(*update->status);
        };
    }

    template<typename Event> std::function<bool(lc::LocalCaptureEvent const&)> event_is()
    {
        return [](lc::LocalCaptureEvent const& event) { return std::holds_alternative<Event>(event); };
    }

    lc::LocalCaptureRecordingOptions take_options(std::filesystem::path const& folder, std::string const& take)
    {
        lc::LocalCaptureRecordingOptions options;
        options.context = { "project", "scene", take };
        options.destination_ids["T-1"] = take + "-screen";
        options.destination_ids["mic"] = take + "-mic";
        options.destination_paths[take + "-screen"] = folder / (take + "-screen.mp4");
        options.destination_paths[take + "-mic"] = folder / (take + "-mic.wav");
        options.destination_cursor_tracking_paths[take + "-screen"] = folder / (take + "-screen.cursor");
        options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
        return options;
    }

    // The local capture processes this test started.
    std::vector<int> capture_children()
    {
        std::vector<int> pids;
        auto command = "pgrep -P " + std::to_string(::getpid()) + " -f '[s]ervice --service local_capture'";
        if (auto* pipe = ::popen(command.c_str(), "r")) {
            int pid = 0;
            while (std::fscanf(pipe, "%d", &pid) == 1)
                pids.push_back(pid);
            ::pclose(pipe);
        }
        return pids;
    }

    // A take straight through the local capture actor and a real service:
    // 3 s recorded around a 1 s pause, its medias reported with the files'
    // durations; then a killed service is reported as a crash and restarted.
    TEST_F(RecordingProcessTest, ATakeThroughTheLocalCaptureActorAndACrash)
    {
        test_support::TempDir folder("take");
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "take-test" }).value();
        runtime->block_on([](std::filesystem::path folder, test_support::CapturedLog* log) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto ipc_folder = util::directory::ipc_dir();
            ZV_CO_ASSERT_TRUE(ipc_folder);
            auto manager = co_await ipc::IpcManager::start(ipc_folder.value());
            ZV_CO_ASSERT_TRUE(manager);
            store_manager::StoreManager store;
            auto [commands, receiver] = rt::bounded<GenericCommand>(1024);
            auto actor = lc::spawn({ executor, lc::service_starter(manager.value()), zevrat::shared_pool::ConsumerPool(),
                std::move(commands), store });
            auto events = actor.subscribe_session_events();
            lc::SourceSpecs sources;
            sources.push_back({ "T-1", service::source_configuration::Screen { std::nullopt } });
            sources.push_back({ "mic", std::nullopt });

            auto options = take_options(folder, "one");
            auto starting = actor.start_recording(sources, options);
            ZV_CO_ASSERT_TRUE(co_await std::move(starting));
            ZV_CO_ASSERT_TRUE(co_await next_event(events, status_is<service::capture_status::Recording>()));
            co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(1s));
            ZV_CO_ASSERT_TRUE(co_await actor.pause_recording());
            ZV_CO_ASSERT_TRUE(co_await next_event(events, status_is<service::capture_status::Paused>()));
            co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(1s));
            ZV_CO_ASSERT_TRUE(co_await actor.resume_recording());
            ZV_CO_ASSERT_TRUE(co_await next_event(events, status_is<service::capture_status::Recording>()));
            co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(2s));
            ZV_CO_ASSERT_TRUE(co_await actor.stop_recording());
            auto finalized = co_await next_event(events, event_is<lc::event::MediasFinalized>());
            ZV_CO_ASSERT_TRUE(finalized);
            auto const& medias = std::get<lc::event::MediasFinalized>(*finalized);
            EXPECT_EQ(medias.context.take_id, "one");
            std::map<std::string, double> durations;
            for (auto const& update : medias.updates)
                if (update.duration)
                    durations[update.media_id] = *update.duration;
            ZV_CO_ASSERT_TRUE(durations.size() == 2u);
            for (auto const& [media, duration] : durations) {
                SCOPED_TRACE(media);
                // Each media holds at least the second segment; its reported
                // length is the file's.
                EXPECT_GT(duration, 1.5);
                EXPECT_LT(duration, 4.5);
                auto file = media.ends_with("screen") ? folder / "one-screen.mp4" : folder / "one-mic.wav";
                auto probed = media_test_support::probe(file);
                // A loaded machine has shown the screen file up to 0.13 s
                // longer than the reported duration (several frames: still to
                // be explained); a bound of 0.25 s keeps catching a lost or
                // doubled segment.
                EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), duration, 0.25);
            }

            // Killed mid-take: a crash, and a new process for the same sources.
            auto crash_options = take_options(folder, "two");
            auto second = actor.start_recording(sources, crash_options);
            ZV_CO_ASSERT_TRUE(co_await std::move(second));
            ZV_CO_ASSERT_TRUE(co_await next_event(events, status_is<service::capture_status::Recording>()));
            auto before = capture_children();
            ZV_CO_ASSERT_TRUE(before.size() == 1u);
            ::kill(before[0], SIGKILL);
            ZV_CO_ASSERT_TRUE(co_await next_event(events, event_is<lc::event::ServiceCrashed>()));
            // The restart ends the killed session and starts its sources
            // again; previewing nothing, the new session then ends too.
            auto ended = [](lc::LocalCaptureEvent const& event) {
                auto const* update = std::get_if<lc::event::StatusUpdate>(&event);
                return update && !update->status;
            };
            ZV_CO_ASSERT_TRUE(co_await next_event(events, ended));
            ZV_CO_ASSERT_TRUE(co_await next_event(events, ended));
            EXPECT_EQ(log->count("Starting new local capture session"), 2u);
            EXPECT_EQ(log->count("Local capture preview service crashed"), 1u);
            co_await actor.shutdown();
        }(folder.path(), &log));
    }

}
}
