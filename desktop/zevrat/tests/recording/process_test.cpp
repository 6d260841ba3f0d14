// The main runtime as `zevrat main` runs it (every start-up row, a fake
// window loop in place of GTK) with real `zevrat service` children, under a
// private X server split into two monitors, a private PulseAudio daemon with a
// real-time `mic`, and the fake camera preloaded into the children: the store
// lists the sources, and a registered preview reaches the window as frames
// and audio levels; takes are recorded, killed and recovered; a take of a
// still screen flashed as the microphone beeps stays in step in the export
// and the playback.

#include "../export/project_builder.hpp"
#include "../ipc/fixture.hpp"
#include "../projects/file_modes.hpp"

#include "ipc/manager.hpp"
#include "local_capture_child.hpp"
#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"
#include "process/main/runtime/actors/recording/recording_handle.hpp"
#include "process/main/runtime/actors/window/sample_frame.hpp"
#include "process/main/runtime/run.hpp"
#include "service_children.hpp"
#include "util/directory.hpp"
#include "util/wait.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/media_test_support/cues.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/loop_disk.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/tasks/export_video.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/mount.h>

namespace zevrat::process::main::runtime {
namespace {

    using namespace std::chrono_literals;
    using zevrat::service::harness::service_children;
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
            s_pulse = &pulse;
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

        static inline media_test_support::PulseServer* s_pulse = nullptr;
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

    // A runtime and what `run` is given as `zevrat main` gives it, the fake
    // window manager in GTK's place.
    struct MainRuntime {
        explicit MainRuntime(char const* name)
            : runtime(rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, name }).value())
        {
        }

        // Runs the start-up sequence of `rows`; the command actor reads
        // `receiver`, the actors send on `commands`.
        rt::JoinHandle<Result<void>> start(actors::command::CommandSender commands,
            actors::command::CommandReceiver receiver, std::vector<ActorRow> rows = actor_rows())
        {
            auto [resources, registrations] = rt::bounded<zevrat::window::ResourceManagerMessage>(16);
            m_registrations.emplace(std::move(registrations));
            StartupInputs inputs { windows.handle(), store, zevrat::window::ResourceManagerHandle(std::move(resources)),
                UiTarget::Bundled, {} };
            return rt::spawn(runtime->executor(), "run",
                runtime::run(std::move(inputs), std::move(commands), std::move(receiver), cancel, std::move(rows),
                    StartupWaits { 3s, 1h }));
        }

        std::unique_ptr<rt::Runtime> runtime;
        zevrat::window::testing::FakeWindowManager windows;
        store_manager::StoreManager store { store_manager::StoreManager::update_capacity,
            std::make_shared<store_handlers::StateHandlers>() };
        rt::CancellationToken cancel;

    private:
        std::optional<rt::Receiver<zevrat::window::ResourceManagerMessage>> m_registrations;
    };

    TEST_F(RecordingProcessTest, SourcesAreListedAndPreviewed)
    {
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        MainRuntime main("recording-test");
        auto& runtime = main.runtime;
        auto& windows = main.windows;
        auto& store = main.store;
        auto& cancel = main.cancel;
        auto [commands, receiver] = rt::bounded<GenericCommand>(actors::command::command_queue_capacity);
        auto running = main.start(commands, std::move(receiver));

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

    // A previewed screen whose region no frame fills (none at all, or one
    // far larger than the screen and off its corner) is told once, in a
    // notification naming the screen and why, while the microphone previews
    // on: the capture service neither ends nor is started again for it.
    TEST_F(RecordingProcessTest, AScreenRegionThatCannotBeCapturedIsToldOnce)
    {
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        MainRuntime main("recording-region-test");
        auto& runtime = main.runtime;
        auto& store = main.store;
        auto [commands, receiver] = rt::bounded<GenericCommand>(actors::command::command_queue_capacity);
        auto running = main.start(commands, std::move(receiver));
        std::function<std::optional<bool>(store::Store const&)> listed
            = [](store::Store const& s) -> std::optional<bool> {
            auto const& sources = s.root.app.sources;
            if (sources.contains("T-1") && connected(sources.at("T-1")) && sources.contains("mic"))
                return true;
            return std::nullopt;
        };
        ASSERT_TRUE(runtime->block_on(util::wait::wait_for_condition<bool>(store, 60s, listed)));
        auto told = [&](std::string const& reason) {
            auto snapshot = runtime->block_on(store.snapshot());
            std::size_t count = 0;
            for (auto const& [id, notice] : snapshot.root.app.notifications)
                count += notice.title.starts_with("Capture of '") && notice.description
                    && notice.description->find(reason) != std::string::npos;
            return count;
        };
        struct Case {
            store::ScreenRegion region;
            std::string reason;
        };
        Case const cases[] = {
            { { 0, 0, 1, 0 }, "Invalid capture region: 1x0 at (0, 0) has no area on the 1920x1080 screen" },
            { { -5, -5, 100000, 100000 },
                "Invalid capture region: 100000x100000 at (-5, -5) is larger than the 1920x1080 screen" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.reason);
            std::vector<store::SourceSpec> sources { { "T-1", store::SourceConfiguration::Screen { c.region } },
                { "mic", std::nullopt } };
            GenericCommand preview { Kind(Kind::RequestSourcesPreviewRegister { sources, "region" }) };
            preview.source_window = 1;
            ASSERT_TRUE(commands.blocking_send(std::move(preview)));
            EXPECT_TRUE(settles([&] { return told(c.reason) > 0; }, 30s));
            // Long enough for a service that exits to be started again, and
            // to fail again.
            std::this_thread::sleep_for(3s);
            EXPECT_EQ(told(c.reason), 1u);
            GenericCommand stop { Kind(Kind::RequestSourcesPreviewUnregister { { "T-1", "mic" }, "region" }) };
            stop.source_window = 1;
            ASSERT_TRUE(commands.blocking_send(std::move(stop)));
        }
        EXPECT_EQ(log.count("Local capture preview service crashed"), 0u);

        main.cancel.cancel();
        auto ended = runtime->block_on(running.join());
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended.value()) << ended.value().error().to_string();
    }

    // How far a media's reported duration may be from its file's: a frame.
    constexpr double duration_tolerance = 1.0 / 30.0;
    // For sound, a tenth of a second: the microphone's times follow the
    // clock and its file the samples, and a sound server that delivers ahead
    // of the clock (on a loaded machine) has its times moved back to the
    // clock, leaving the file some tens of milliseconds longer.
    constexpr double sound_tolerance = 0.1;

    // The commands every actor of a runtime sends, seen on their way to the
    // command actor: `run` is given the far end of a queue this tap fills.
    struct CommandTap {
        std::mutex lock;
        std::vector<std::string> kinds;

        std::size_t count(std::string_view kind)
        {
            std::lock_guard guard(lock);
            return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
        }
    };

    asio::awaitable<void> tap_commands(
        rt::Receiver<GenericCommand> from, actors::command::CommandSender to, std::shared_ptr<CommandTap> tap)
    {
        while (auto command = co_await from.recv()) {
            {
                std::lock_guard guard(tap->lock);
                tap->kinds.emplace_back(command->kind.name());
            }
            if (!co_await to.send(std::move(*command)))
                co_return;
        }
    }

    // A main runtime driven as the page drives it, by store commands: its
    // commands tapped on their way to the command actor, and the recording
    // and task rows' handles kept for the test as the recorder's and the
    // export's handlers would use them.
    struct DrivenMain {
        explicit DrivenMain(char const* name)
            : main(name)
        {
            auto [sender, tapped] = rt::bounded<GenericCommand>(actors::command::command_queue_capacity);
            auto [forwarded, receiver] = rt::bounded<GenericCommand>(actors::command::command_queue_capacity);
            commands.emplace(std::move(sender));
            rt::spawn(main.runtime->executor(), "command-tap", tap_commands(std::move(tapped), std::move(forwarded), tap));
            auto rows = actor_rows();
            for (auto& row : rows) {
                if (row.actor == "recording") {
                    row.init = [init = row.init, handle = recording](Startup& startup) {
                        auto done = init(startup);
                        *handle = startup.recording;
                        return done;
                    };
                } else if (row.actor == "project") {
                    row.init = [init = row.init, handle = projects](Startup& startup) {
                        auto done = init(startup);
                        *handle = startup.project;
                        return done;
                    };
                } else if (row.actor == "task") {
                    row.init = [init = row.init, handle = tasks](Startup& startup) {
                        auto done = init(startup);
                        *handle = startup.task_actor;
                        return done;
                    };
                }
            }
            running.emplace(main.start(*commands, std::move(receiver), std::move(rows)));
        }

        void stop()
        {
            main.cancel.cancel();
            (void)main.runtime->block_on(running->join());
        }

        void send(GenericCommand command) { EXPECT_TRUE(commands->blocking_send(std::move(command))); }

        // Whether `done` came to hold within `limit`.
        bool waited(std::function<bool(store::Store const&)> done, std::chrono::seconds limit)
        {
            std::function<std::optional<bool>(store::Store const&)> test
                = [done = std::move(done)](store::Store const& s) { return done(s) ? std::optional(true) : std::nullopt; };
            return main.runtime->block_on(util::wait::wait_for_condition<bool>(main.store, limit, test)).has_value();
        }

        MainRuntime main;
        std::shared_ptr<CommandTap> tap = std::make_shared<CommandTap>();
        std::shared_ptr<std::optional<actors::recording::RecordingActorHandle>> recording
            = std::make_shared<std::optional<actors::recording::RecordingActorHandle>>();
        std::shared_ptr<std::optional<actors::task::TaskActorHandle>> tasks
            = std::make_shared<std::optional<actors::task::TaskActorHandle>>();
        std::shared_ptr<std::optional<actors::project::ProjectActorHandle>> projects
            = std::make_shared<std::optional<actors::project::ProjectActorHandle>>();
        std::optional<actors::command::CommandSender> commands;
        std::optional<rt::JoinHandle<Result<void>>> running;
    };

    // A project opened from the fresh `folder` with its three project
    // sources (their ids by name), and its scene `recorded_scene` made.
    struct OpenedProject {
        std::string id;
        std::map<std::string, std::string> sources;
    };

    constexpr char const* recorded_scene = "scene";

    OpenedProject open_recording_project(DrivenMain& driven, std::filesystem::path const& folder)
    {
        OpenedProject opened;
        std::filesystem::create_directories(folder);
        driven.send(GenericCommand { Kind(Kind::RequestProjectOpen { folder.string(), std::nullopt, true }) });
        EXPECT_TRUE(driven.waited(
            [&](store::Store const& s) {
                if (s.root.projects.size() != 1u)
                    return false;
                auto const& project = s.root.projects.begin()->second;
                opened.id = project.id;
                for (auto const& [id, source] : project.sources)
                    opened.sources[source.name] = id;
                return opened.sources.size() == 3u;
            },
            60s))
            << "the project did not open with its sources";
        store::Scene scene;
        scene.id = recorded_scene;
        scene.seq = store_core::between(std::nullopt, std::nullopt);
        driven.send(GenericCommand { Kind(Kind::ProjectSceneCreate { std::move(scene), std::nullopt, std::nullopt, true }),
            store::Scope(store::ProjectScope { opened.id }) });
        return opened;
    }

    // Once the left monitor and the microphone are listed, the project
    // `open_recording_project` opens from `folder`.
    OpenedProject screen_and_microphone_project(DrivenMain& driven, std::filesystem::path const& folder)
    {
        EXPECT_TRUE(driven.waited(
            [](store::Store const& s) { return s.root.app.sources.contains("T-1") && s.root.app.sources.contains("mic"); },
            60s))
            << "no monitor and microphone listed";
        return open_recording_project(driven, folder);
    }

    // One source a take records: its media's kind and file extension.
    struct Recorded {
        std::string source;
        std::string project_source;
        store::MediaKind kind;
        char const* extension;
    };

    std::string media_id(std::string const& take, std::size_t i)
    {
        return take + "-media-" + std::to_string(i);
    }

    // How often the user was told a take's recording moved under it.
    std::size_t moves_told(store::Store const& s)
    {
        std::size_t count = 0;
        for (auto const& [id, notice] : s.root.app.notifications)
            count += notice.title == "Recording moved during the take";
        return count;
    }

    // Whether every media of `take` (`count` of them) is `Ready` with a
    // duration.
    std::function<bool(store::Store const&)> medias_ready(std::string project_id, std::string take, std::size_t count)
    {
        return [=](store::Store const& s) {
            auto const& medias = s.root.projects.at(project_id).medias;
            for (std::size_t i = 0; i < count; ++i) {
                auto found = medias.find(media_id(take, i));
                if (found == medias.end() || !found->second.status.is<store::MediaStatus::Ready>()
                    || !found->second.duration)
                    return false;
            }
            return true;
        };
    }

    // Makes the take `context.take_id` with one media (`media_id`) and clip
    // per source of `recorded`, makes it the active take and asks the
    // recording actor to record it; the screen's cursor is tracked and hidden
    // when `track_cursor`.
    void start_recorded_take(DrivenMain& driven, service::LocalCaptureRecordingContext const& context,
        std::vector<Recorded> const& recorded, std::filesystem::path const& medias_folder, bool track_cursor)
    {
        auto const& take_id = context.take_id;
        store::Take take;
        take.id = take_id;
        take.started_at = 1.0;
        std::vector<store::Media> medias;
        std::vector<store::SourceSpec> wanted;
        service::LocalCaptureRecordingOptions options;
        options.context = context;
        options.preferred_video_encoder = store::VideoEncoderKind::Hardware;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            auto const& r = recorded[i];
            store::Media media;
            media.id = media_id(take_id, i);
            media.kind = r.kind;
            media.status = store::MediaStatus(store::MediaStatus::Recording {});
            media.source = r.source;
            media.project_source = r.project_source;
            media.location = (medias_folder / (media.id + r.extension)).string();
            options.destination_ids[r.source] = media.id;
            options.destination_paths[media.id] = *media.location;
            if (r.source == "T-1" && track_cursor) {
                media.hidden_cursor = true;
                media.cursor_tracking_location = (medias_folder / (media.id + ".cursor")).string();
                options.destination_cursor_tracking_paths[media.id] = *media.cursor_tracking_location;
            }
            store::Clip clip;
            clip.id = take_id + "-clip-" + std::to_string(i);
            clip.media = media.id;
            clip.source = r.project_source;
            auto clip_id = clip.id;
            take.clips.insert_or_assign(std::move(clip_id), std::move(clip));
            wanted.push_back({ r.source, std::nullopt });
            medias.push_back(std::move(media));
        }
        store::SceneScope scope;
        scope.project_id = context.project_id;
        scope.scene_id = context.scene_id;
        driven.send(GenericCommand { Kind(Kind::TakeCreate { std::move(take), std::move(medias) }), store::Scope(scope) });
        std::vector<std::string> targets;
        for (auto const& r : recorded)
            targets.push_back(r.project_source);
        driven.send(GenericCommand {
            Kind(Kind::RecorderActiveTargetUpdate { { context.project_id, context.scene_id, targets } }) });
        driven.send(GenericCommand { Kind(Kind::RecorderActiveTakeUpdate { take_id }) });
        ASSERT_TRUE(
            driven.waited([&](store::Store const& s) { return s.root.recorder.active_take == take_id; }, 60s));
        ASSERT_TRUE(*driven.recording);
        ASSERT_TRUE(driven.main.runtime->block_on(
            (*driven.recording)->start_recording(std::move(wanted), std::move(options))));
    }

    // The left monitor and the microphone of `opened`, as a take records them.
    std::vector<Recorded> screen_and_microphone_of(OpenedProject const& opened)
    {
        return {
            { "T-1", opened.sources.at("Screen"), store::MediaKind::Video, ".mov" },
            { "mic", opened.sources.at("Microphone"), store::MediaKind::Audio, ".wav" },
        };
    }

    // Opens the project of `folder` and starts the take `take` of both into
    // it; returns once it records.
    OpenedProject record_screen_and_microphone(
        DrivenMain& driven, std::filesystem::path const& folder, std::string const& take, bool track_cursor = false)
    {
        auto opened = screen_and_microphone_project(driven, folder);
        if (::testing::Test::HasFatalFailure())
            return opened;
        start_recorded_take(
            driven, { opened.id, recorded_scene, take }, screen_and_microphone_of(opened), folder / "medias", track_cursor);
        if (::testing::Test::HasFatalFailure())
            return opened;
        EXPECT_TRUE(driven.waited(
            [](store::Store const& s) { return s.root.recorder.status.is<store::RecorderStatus::Recording>(); }, 60s))
            << "the take does not record";
        return opened;
    }

    // A recording of the monitor with its cursor track, the camera and the
    // microphone through a whole main runtime: the take made by store
    // commands, started, paused, resumed and stopped through the recording
    // actor. The store shows `Recording` during it and each media `Ready`
    // afterwards, with its file's duration and its clip's reported offset;
    // then a take whose service is killed is stopped once and each of its
    // medias goes to recovery, while a new process takes its sources; a
    // take whose service is killed before it records ends with its medias
    // `Error`. Each killed take is told once, and after the project is
    // opened again none of its medias is `Recording`.
    TEST_F(RecordingProcessTest, ATakeThroughTheStoreAndACrash)
    {
        namespace fs = std::filesystem;
        test_support::TempDir folder("store-take");
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        DrivenMain driven("store-take-test");
        auto& runtime = driven.main.runtime;
        auto& store = driven.main.store;
        auto& recording = driven.recording;
        auto& tap = driven.tap;
        auto stop_runtime = [&] { driven.stop(); };
        auto send = [&](GenericCommand command) { driven.send(std::move(command)); };
        auto waited = [&](std::function<bool(store::Store const&)> done, std::chrono::seconds limit = 60s) {
            return driven.waited(std::move(done), limit);
        };

        // The sources, then a project of three project sources opened from
        // a fresh folder.
        std::optional<std::string> camera;
        ASSERT_TRUE(waited([&](store::Store const& s) {
            auto const& sources = s.root.app.sources;
            for (auto const& [id, source] : sources)
                if (source.kind.is<store::SourceKind::Camera>() && connected(source))
                    camera = id;
            return camera && sources.contains("T-1") && sources.contains("mic");
        })) << "no monitor, camera and microphone listed";
        auto project_folder = folder / "project";
        auto const opened = open_recording_project(driven, project_folder);
        if (HasFatalFailure())
            return stop_runtime();
        auto const& project_id = opened.id;
        auto const& project_sources = opened.sources;
        std::string const scene_id = recorded_scene;
        auto const medias_folder = project_folder / "medias";

        std::vector<Recorded> const recorded {
            { "T-1", project_sources.at("Screen"), store::MediaKind::Video, ".mov" },
            { *camera, project_sources.at("Camera"), store::MediaKind::Video, ".mov" },
            { "mic", project_sources.at("Microphone"), store::MediaKind::Audio, ".wav" },
        };
        auto start_take = [&](std::string const& take_id) {
            start_recorded_take(driven, { project_id, scene_id, take_id }, recorded, medias_folder, true);
        };
        auto status_is = [&]<typename Status>(Status) {
            return waited([](store::Store const& s) { return s.root.recorder.status.template is<Status>(); });
        };

        // The pointer moves over the recorded monitor until the take has
        // stopped (the start can wait seconds for the capture's readiness on a
        // busy machine), so its track holds events (it starts on the border
        // of the two). It rests at each place, so that the pointer's place
        // read for a move is not already back where the last one left it.
        // The mover ends when its marker file is gone, or after a minute.
        auto const moving = folder.path() / "pointer-moving";
        std::ofstream(moving).put('\n');
        auto const mover = fmt::format("sh -c 'xdotool mousemove 500 500; for i in $(seq 1 1500); do [ -e \"{}\" ] || break; "
                                       "xdotool mousemove_relative --sync -- 3 0; sleep 0.02; "
                                       "xdotool mousemove_relative --sync -- -3 0; sleep 0.02; done' >/dev/null 2>&1 &",
            moving.string());
        EXPECT_EQ(std::system(mover.c_str()), 0);
        start_take("one");
        if (HasFatalFailure())
            return stop_runtime();
        ASSERT_TRUE(status_is(store::RecorderStatus::Recording {})) << "the store never showed the take recording";
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(runtime->block_on((*recording)->pause_recording()));
        ASSERT_TRUE(status_is(store::RecorderStatus::Paused {}));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(runtime->block_on((*recording)->resume_recording()));
        ASSERT_TRUE(status_is(store::RecorderStatus::Recording {}));
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(runtime->block_on((*recording)->stop_recording()));
        fs::remove(moving);
        // Finishing 1080p files can take seconds on a loaded machine.
        ASSERT_TRUE(waited(medias_ready(project_id, "one", recorded.size())))
            << "the take's medias did not all become Ready";

        auto snapshot = runtime->block_on(store.snapshot());
        auto const& project = snapshot.root.projects.at(project_id);
        auto const& take = project.scenes.at(scene_id).takes.at("one");
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            auto const& media = project.medias.at(media_id("one", i));
            SCOPED_TRACE(media.id);
            auto file = medias_folder / (media.id + recorded[i].extension);
            auto probed = media_test_support::probe(file);
            // A paused second left in would add a whole second.
            EXPECT_GT(*media.duration, 1.5);
            EXPECT_LT(*media.duration, 4.5);
            EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), *media.duration,
                recorded[i].kind == store::MediaKind::Audio ? sound_tolerance : duration_tolerance);
            if (recorded[i].kind == store::MediaKind::Audio) {
                EXPECT_EQ(probed["streams"][0]["codec_name"], "pcm_f32le");
            } else {
                auto frames = media_test_support::probe(file, "-select_streams v -show_frames");
                double previous = -1;
                for (auto const& frame : frames["frames"]) {
                    double time = std::stod(frame["pts_time"].get<std::string>());
                    EXPECT_GT(time, previous);
                    previous = time;
                }
                EXPECT_GE(frames["frames"].size(), 3u);
            }
            // Each clip got the offset the service reported for its media.
            for (auto const& [id, clip] : take.clips) {
                if (clip.media != media.id)
                    continue;
                auto reported = fmt::format("Received media offset {} for media {}", clip.start_offset, media.id);
                EXPECT_EQ(log.count(reported), 1u) << reported;
            }
        }
        auto track = fs::file_size(medias_folder / (media_id("one", 0) + ".cursor"));
        EXPECT_GT(track, 4u);
        EXPECT_EQ((track - 4) % 34, 0u) << track;

        // Killed while recording: the recording is stopped once, each media
        // of the take goes to recovery, and a new process runs its sources.
        auto updates = store.subscribe();
        start_take("two");
        if (HasFatalFailure())
            return stop_runtime();
        ASSERT_TRUE(status_is(store::RecorderStatus::Recording {}));
        auto before = service_children("local_capture");
        ASSERT_EQ(before.size(), 1u);
        auto stops_before = tap->count("request.recorder.stop_recording");
        ::kill(before[0], SIGKILL);
        std::set<std::string> recovering;
        auto recovered = runtime->block_on([](rt::BroadcastReceiver<store::StoreUpdate>& updates,
                                               std::set<std::string>& recovering) -> asio::awaitable<bool> {
            auto deadline = co_await rt::now() + std::chrono::duration_cast<rt::Duration>(60s);
            while (recovering.size() < 3u) {
                auto next = co_await rt::select(updates, rt::Timeout::at(deadline));
                if (next.index() == 1)
                    co_return false;
                auto* update = std::get_if<store::StoreUpdate>(&std::get<0>(next));
                auto* records = update ? std::get_if<std::vector<store::GenericPatchRecord>>(update) : nullptr;
                for (auto const& record : records ? *records : std::vector<store::GenericPatchRecord> {}) {
                    auto text = store::store_to_text(record);
                    if (text.find(R"({"kind":"Recovering")") == std::string::npos)
                        continue;
                    for (std::size_t i = 0; i < 3; ++i)
                        if (text.find('"' + ("two-media-" + std::to_string(i)) + '"') != std::string::npos)
                            recovering.insert("two-media-" + std::to_string(i));
                }
            }
            co_return true;
        }(updates, recovering));
        EXPECT_TRUE(recovered) << recovering.size() << " of 3 medias went to recovery";
        EXPECT_TRUE(settles([&] {
            auto now = service_children("local_capture");
            return now.size() == 1u && now[0] != before[0];
        })) << "no new capture process";
        EXPECT_EQ(tap->count("request.recorder.stop_recording"), stops_before + 1);
        EXPECT_EQ(log.count("Local capture service crashed while recording is in progress"), 1u);

        // The notifications that tell a take failed, and whether every media
        // of `take` is in a status `settled` accepts.
        auto failures_told = [&] {
            auto snapshot = runtime->block_on(store.snapshot());
            std::size_t told = 0;
            for (auto const& [id, notice] : snapshot.root.app.notifications)
                told += notice.title.starts_with("Recording '") && notice.title.ends_with("' failed");
            return told;
        };
        auto medias_of = [&](std::string const& take, std::function<bool(store::MediaStatus const&)> settled) {
            return [=](store::Store const& s) {
                auto project = s.root.projects.find(project_id);
                if (project == s.root.projects.end())
                    return false;
                for (std::size_t i = 0; i < recorded.size(); ++i) {
                    auto found = project->second.medias.find(media_id(take, i));
                    if (found == project->second.medias.end() || !settled(found->second.status))
                        return false;
                }
                return true;
            };
        };
        auto repaired_or_failed = [](store::MediaStatus const& status) {
            return status.is<store::MediaStatus::Ready>() || status.is<store::MediaStatus::Error>();
        };
        auto failed = [](store::MediaStatus const& status) { return status.is<store::MediaStatus::Error>(); };
        EXPECT_TRUE(waited(medias_of("two", repaired_or_failed))) << "a media of the killed take stayed recording";
        EXPECT_EQ(failures_told(), 1u);

        // Killed before it records: the capture process that takes the
        // take is held (SIGSTOP) before it can report `Recording`, then
        // killed. The take is told failed once and its medias end `Error`.
        auto const sessions_before = log.count("Starting new local capture session");
        std::set<pid_t> held;
        auto hold_all = [&] {
            for (auto pid : service_children("local_capture"))
                if (held.insert(pid).second)
                    ::kill(pid, SIGSTOP);
        };
        hold_all();
        start_take("three");
        if (HasFatalFailure())
            return stop_runtime();
        // A new session for the take (held as soon as its process is
        // seen), or the one held already.
        (void)settles([&] {
            hold_all();
            return log.count("Starting new local capture session") > sessions_before;
        }, 3s);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(20ms);
            hold_all();
        }
        {
            auto snapshot = runtime->block_on(store.snapshot());
            auto const& status = snapshot.root.recorder.status;
            ASSERT_FALSE(status.is<store::RecorderStatus::Recording>() || status.is<store::RecorderStatus::Paused>())
                << "the held process recorded";
        }
        for (auto pid : held)
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(waited(medias_of("three", failed))) << "the medias of a take that never recorded are not Error";
        EXPECT_TRUE(settles([&] { return failures_told() == 2u; }));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(failures_told(), 2u) << "a failed take is told once";
        {
            auto snapshot = runtime->block_on(store.snapshot());
            auto const& project = snapshot.root.projects.at(project_id);
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                auto const& media = project.medias.at(media_id("three", i));
                EXPECT_FALSE(media.status.get_if<store::MediaStatus::Error>()->error.empty());
            }
            EXPECT_TRUE(project.scenes.at(scene_id).takes.at("three").ended_at.has_value()) << "the failed take never ended";
        }

        // Refused at its start, with `medias` a file, then with no inode
        // left where `medias` is (a tmpfs of one inode mounted on it): each
        // such take is told failed once and its medias end `Error` with the
        // reason; the take after them records.
        auto ready = [](store::MediaStatus const& status) { return status.is<store::MediaStatus::Ready>(); };
        auto refused_for = [&](std::string const& take, std::string const& reason) {
            return [=](store::Store const& s) {
                if (!medias_of(take, failed)(s))
                    return false;
                for (std::size_t i = 0; i < recorded.size(); ++i)
                    if (s.root.projects.at(project_id).medias.at(media_id(take, i)).status.get_if<store::MediaStatus::Error>()
                            ->error.find(reason)
                        == std::string::npos)
                        return false;
                return true;
            };
        };
        fs::rename(medias_folder, project_folder / "medias-away");
        std::ofstream(medias_folder).put('\n');
        start_take("four");
        if (HasFatalFailure())
            return stop_runtime();
        EXPECT_TRUE(waited(refused_for("four", "Not a directory"), 20s)) << "a refused take's medias are not Error";
        EXPECT_TRUE(settles([&] { return failures_told() == 3u; }));
        fs::remove(medias_folder);
        fs::rename(project_folder / "medias-away", medias_folder);
        std::size_t told = 3;
        if (::mount("tmpfs", medias_folder.c_str(), "tmpfs", 0, "size=64k,nr_inodes=1") == 0) {
            start_take("five");
            if (HasFatalFailure())
                return stop_runtime();
            EXPECT_TRUE(waited(refused_for("five", "No space left on device"), 20s));
            EXPECT_TRUE(settles([&] { return failures_told() == 4u; }));
            ::umount2(medias_folder.c_str(), MNT_DETACH);
            told = 4;
        } else {
            std::cout << "no tmpfs could be mounted here, the take onto a disk without inodes is left out\n";
        }
        start_take("six");
        if (HasFatalFailure())
            return stop_runtime();
        ASSERT_TRUE(status_is(store::RecorderStatus::Recording {})) << "no take records after a refused one";
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(runtime->block_on((*recording)->stop_recording()));
        EXPECT_TRUE(waited(medias_of("six", ready))) << "the take after a refused one is not Ready";
        EXPECT_EQ(failures_told(), told) << "a refused take is told once";

        // Opened again, no media of the project is `Recording`.
        send(GenericCommand { Kind(Kind::RequestProjectClose {}), store::Scope(store::ProjectScope { project_id }) });
        ASSERT_TRUE(waited([](store::Store const& s) { return s.root.projects.empty(); }));
        send(GenericCommand { Kind(Kind::RequestProjectOpen { project_folder.string(), std::nullopt, false }) });
        ASSERT_TRUE(waited([&](store::Store const& s) {
            return s.root.projects.contains(project_id) && medias_of("two", repaired_or_failed)(s)
                && medias_of("three", failed)(s);
        })) << "after the next open a media of a killed take is not Ready or Error";
        auto reopened = runtime->block_on(store.snapshot());
        for (auto const& [id, media] : reopened.root.projects.at(project_id).medias) {
            SCOPED_TRACE(id);
            EXPECT_FALSE(media.status.is<store::MediaStatus::Recording>());
        }

        stop_runtime();
    }

    // A take onto a disk pulled out (lazily unmounted) mid-take ends without
    // its medias `Ready`; the same disk mounted at its place again, they
    // are found and made `Ready` with their files' durations while the
    // project stays open, and are so again after the next open.
    TEST_F(RecordingProcessTest, ATakeWhoseDiskWentAwayIsReadyOnceTheDiskIsBack)
    {
        namespace fs = std::filesystem;
        test_support::TempDir folder("disk-back");
        test_support::LoopDisk disk(folder.path(), 64);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to pull out: " << disk.error();
        DrivenMain driven("disk-back-test");
        auto stop_runtime = [&] { driven.stop(); };
        auto const project_folder = disk.path() / "project";
        auto const opened = screen_and_microphone_project(driven, project_folder);
        if (HasFatalFailure())
            return stop_runtime();
        auto const medias_folder = project_folder / "medias";
        std::vector<Recorded> const recorded {
            { "T-1", opened.sources.at("Screen"), store::MediaKind::Video, ".mov" },
            { "mic", opened.sources.at("Microphone"), store::MediaKind::Audio, ".wav" },
        };
        start_recorded_take(driven, { opened.id, recorded_scene, "one" }, recorded, medias_folder, false);
        if (HasFatalFailure())
            return stop_runtime();
        ASSERT_TRUE(driven.waited([](store::Store const& s) { return s.root.recorder.status.is<store::RecorderStatus::Recording>(); }, 60s));
        std::this_thread::sleep_for(1500ms);
        disk.unmount_lazily();
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(driven.main.runtime->block_on((*driven.recording)->stop_recording()));
        auto const settled_not_ready = [&](store::Store const& s) {
            auto const& medias = s.root.projects.at(opened.id).medias;
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                auto const& status = medias.at(media_id("one", i)).status;
                if (status.is<store::MediaStatus::Recording>() || status.is<store::MediaStatus::Recovering>()
                    || status.is<store::MediaStatus::Ready>())
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(driven.waited(settled_not_ready, 60s)) << "a media of a take whose disk went away was not left unready";

        ASSERT_TRUE(disk.mount_again()) << disk.error();
        auto const durations_match = [&] {
            auto snapshot = driven.main.runtime->block_on(driven.main.store.snapshot());
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                auto const& media = snapshot.root.projects.at(opened.id).medias.at(media_id("one", i));
                SCOPED_TRACE(media.id);
                auto probed = media_test_support::probe(medias_folder / (media.id + recorded[i].extension));
                EXPECT_GT(*media.duration, 2.0);
                EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), *media.duration,
                    recorded[i].kind == store::MediaKind::Audio ? sound_tolerance : duration_tolerance);
            }
        };
        EXPECT_TRUE(driven.waited(medias_ready(opened.id, "one", recorded.size()), 60s))
            << "the take's medias were not made Ready once the disk was back";
        durations_match();

        driven.send(GenericCommand { Kind(Kind::RequestProjectClose {}), store::Scope(store::ProjectScope { opened.id }) });
        ASSERT_TRUE(driven.waited([](store::Store const& s) { return s.root.projects.empty(); }, 60s));
        driven.send(GenericCommand { Kind(Kind::RequestProjectOpen { project_folder.string(), std::nullopt, false }) });
        EXPECT_TRUE(driven.waited(
            [&](store::Store const& s) { return s.root.projects.contains(opened.id) && medias_ready(opened.id, "one", recorded.size())(s); },
            60s))
            << "after the next open the take's medias are not Ready";
        durations_match();
        stop_runtime();
    }

    // A project folder whose name is not UTF-8 text records as any other: a
    // take of the microphone is written under the folder's exact bytes, its
    // media ends `Ready`, and the project opens again from its entry among
    // the recent projects.
    TEST_F(RecordingProcessTest, ATakeInAFolderWhoseNameIsNotText)
    {
        namespace fs = std::filesystem;
        test_support::TempDir folder("odd-take");
        DrivenMain driven("odd-take-test");
        auto& runtime = driven.main.runtime;
        auto& store = driven.main.store;
        auto& recording = driven.recording;
        auto stop_runtime = [&] { driven.stop(); };
        auto send = [&](GenericCommand command) { driven.send(std::move(command)); };
        auto waited = [&](std::function<bool(store::Store const&)> done, std::chrono::seconds limit = 60s) {
            return driven.waited(std::move(done), limit);
        };

        ASSERT_TRUE(waited([](store::Store const& s) { return s.root.app.sources.contains("mic"); }))
            << "no microphone listed";
        auto const project_folder = folder / "bad\xff name";
        fs::create_directories(project_folder);
        auto const as_text = path_bytes_to_text(project_folder.native());
        send(GenericCommand { Kind(Kind::RequestProjectOpen { as_text, std::nullopt, true }) });
        std::string project_id;
        std::string microphone;
        ASSERT_TRUE(waited([&](store::Store const& s) {
            if (s.root.projects.size() != 1u)
                return false;
            auto const& project = s.root.projects.begin()->second;
            project_id = project.id;
            for (auto const& [id, source] : project.sources)
                if (source.name == "Microphone")
                    microphone = id;
            return !microphone.empty();
        })) << "the project did not open";
        std::string const scene_id = "scene";
        {
            store::Scene scene;
            scene.id = scene_id;
            scene.seq = store_core::between(std::nullopt, std::nullopt);
            send(GenericCommand { Kind(Kind::ProjectSceneCreate { std::move(scene), std::nullopt, std::nullopt, true }),
                store::Scope(store::ProjectScope { project_id }) });
        }
        auto const file = project_folder / "medias" / "odd-media.wav";
        {
            store::Take take;
            take.id = "odd";
            take.started_at = 1.0;
            store::Media media;
            media.id = "odd-media";
            media.kind = store::MediaKind::Audio;
            media.status = store::MediaStatus(store::MediaStatus::Recording {});
            media.source = "mic";
            media.project_source = microphone;
            media.location = path_bytes_to_text(file.native());
            service::LocalCaptureRecordingOptions options;
            options.context = { project_id, scene_id, take.id };
            options.destination_ids["mic"] = media.id;
            options.destination_paths[media.id] = file;
            store::Clip clip;
            clip.id = "odd-clip";
            clip.media = media.id;
            clip.source = microphone;
            take.clips.insert_or_assign(clip.id, clip);
            store::SceneScope scope;
            scope.project_id = project_id;
            scope.scene_id = scene_id;
            send(GenericCommand { Kind(Kind::TakeCreate { std::move(take), { std::move(media) } }), store::Scope(scope) });
            send(GenericCommand { Kind(Kind::RecorderActiveTargetUpdate { { project_id, scene_id, { microphone } } }) });
            send(GenericCommand { Kind(Kind::RecorderActiveTakeUpdate { "odd" }) });
            ASSERT_TRUE(waited([](store::Store const& s) { return s.root.recorder.active_take == "odd"; }));
            ASSERT_TRUE(*recording);
            std::vector<store::SourceSpec> wanted { { "mic", std::nullopt } };
            auto started = runtime->block_on((*recording)->start_recording(std::move(wanted), std::move(options)));
            ASSERT_TRUE(started) << started.error().to_string();
        }
        ASSERT_TRUE(waited([](store::Store const& s) { return s.root.recorder.status.is<store::RecorderStatus::Recording>(); }))
            << "the store never showed the take recording";
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(runtime->block_on((*recording)->stop_recording()));
        auto ready = [&](store::Store const& s) {
            auto project = s.root.projects.find(project_id);
            if (project == s.root.projects.end())
                return false;
            auto media = project->second.medias.find("odd-media");
            return media != project->second.medias.end() && media->second.status.is<store::MediaStatus::Ready>();
        };
        ASSERT_TRUE(waited(ready)) << "the take's media did not become Ready";
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_GT(fs::file_size(file), 0u);

        // Closed, then opened from its entry among the recent projects.
        auto snapshot = runtime->block_on(store.snapshot());
        auto const& recent = snapshot.root.app.activity.recent_projects;
        auto entry = recent.find(project_id);
        ASSERT_NE(entry, recent.end()) << "the project is not among the recent projects";
        EXPECT_EQ(entry->second.path, as_text);
        send(GenericCommand { Kind(Kind::RequestProjectClose {}), store::Scope(store::ProjectScope { project_id }) });
        ASSERT_TRUE(waited([](store::Store const& s) { return s.root.projects.empty(); }));
        send(GenericCommand { Kind(Kind::RequestProjectOpen { entry->second.path, std::nullopt, false }) });
        // Its media found again in the folder, under the same path.
        auto const location = path_bytes_to_text(file.native());
        EXPECT_TRUE(waited([&](store::Store const& s) {
            return ready(s) && s.root.projects.at(project_id).medias.at("odd-media").location == location;
        })) << "the project did not open again from the recent list with its media Ready where it was";

        stop_runtime();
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
            ZV_CO_ASSERT(ipc_folder);
            auto manager = co_await ipc::IpcManager::start(ipc_folder.value());
            ZV_CO_ASSERT(manager);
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
            ZV_CO_ASSERT(co_await std::move(starting));
            ZV_CO_ASSERT(co_await next_event(events, status_is<service::capture_status::Recording>()));
            co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(1s));
            ZV_CO_ASSERT(co_await actor.pause_recording());
            // The seconds recorded before the pause, as the service reports them.
            auto paused = co_await next_event(events, status_is<service::capture_status::Paused>());
            ZV_CO_ASSERT(paused);
            co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(1s));
            // From just before the resume is asked to just after the stop
            // is: the service takes either in as it comes.
            auto const resuming = std::chrono::steady_clock::now();
            ZV_CO_ASSERT(co_await actor.resume_recording());
            ZV_CO_ASSERT(co_await next_event(events, status_is<service::capture_status::Recording>()));
            co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(2s));
            ZV_CO_ASSERT(co_await actor.stop_recording());
            double const after_resume = std::chrono::duration<double>(std::chrono::steady_clock::now() - resuming).count();
            double const before_pause
                = std::get<service::capture_status::Paused>(*std::get<lc::event::StatusUpdate>(*paused).status).time;
            auto finalized = co_await next_event(events, event_is<lc::event::MediasFinalized>());
            ZV_CO_ASSERT(finalized);
            auto const& medias = std::get<lc::event::MediasFinalized>(*finalized);
            EXPECT_EQ(medias.context.take_id, "one");
            std::map<std::string, double> durations;
            for (auto const& update : medias.updates)
                if (update.duration)
                    durations[update.media_id] = *update.duration;
            ZV_CO_ASSERT(durations.size() == 2u);
            for (auto const& [media, duration] : durations) {
                SCOPED_TRACE(media);
                // At most the seconds recorded before the pause as the
                // service counted them (its clock runs from the start
                // request) and the stretch after it: a pause left in would
                // add its whole second. At least that stretch: the media
                // starts at its first sample, and a still screen gives a
                // frame a second. Its reported length is the file's.
                std::cout << media << ": reported " << duration << " s; paused at " << before_pause << " s, then " << after_resume << " s\n";
                EXPECT_GT(duration, after_resume - 0.5);
                EXPECT_LT(duration, before_pause + after_resume + 0.6);
                auto file = media.ends_with("screen") ? folder / "one-screen.mp4" : folder / "one-mic.wav";
                auto probed = media_test_support::probe(file);
                EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), duration,
                    media.ends_with("screen") ? duration_tolerance : sound_tolerance);
            }

            // Killed mid-take: a crash, and a new process for the same sources.
            auto crash_options = take_options(folder, "two");
            auto second = actor.start_recording(sources, crash_options);
            ZV_CO_ASSERT(co_await std::move(second));
            ZV_CO_ASSERT(co_await next_event(events, status_is<service::capture_status::Recording>()));
            auto before = service_children("local_capture");
            ZV_CO_ASSERT(before.size() == 1u);
            ::kill(before[0], SIGKILL);
            ZV_CO_ASSERT(co_await next_event(events, event_is<lc::event::ServiceCrashed>()));
            // The restart ends the killed session and starts its sources
            // again; previewing nothing, the new session then ends too.
            auto ended = [](lc::LocalCaptureEvent const& event) {
                auto const* update = std::get_if<lc::event::StatusUpdate>(&event);
                return update && !update->status;
            };
            ZV_CO_ASSERT(co_await next_event(events, ended));
            ZV_CO_ASSERT(co_await next_event(events, ended));
            EXPECT_EQ(log->count("Starting new local capture session"), 2u);
            EXPECT_EQ(log->count("Local capture preview service crashed"), 1u);
            co_await actor.shutdown();
        }(folder.path(), &log));
    }


    // The frames of the playback channel as the window loop saw them: each
    // one's arrival and whether its picture is bright.
    class PlayedFrames {
    public:
        void note(zevrat::window::ChannelFrame const& frame, std::chrono::steady_clock::time_point arrival)
        {
            auto const* sample = frame.channel == "playback" ? actors::window::sample_of(*frame.sample) : nullptr;
            if (!sample)
                return;
            auto const view = sample->view();
            if (view.planes.empty())
                return;
            // The first byte of each pixel (red or blue, the same on a grey
            // picture).
            std::uint64_t sum = 0, count = 0;
            auto const& plane = view.planes.front();
            for (std::uint32_t y = 0; y < sample->height(); ++y)
                for (std::uint32_t x = 0; x < sample->width(); ++x, ++count)
                    sum += std::to_integer<std::uint8_t>(plane.data[y * plane.bytes_per_row + x * 4]);
            std::lock_guard lock(m_mutex);
            m_frames.emplace_back(arrival, count > 0 && sum / count > 128);
        }
        // The arrivals of the frames that turn the picture bright.
        std::vector<std::chrono::steady_clock::time_point> flashes() const
        {
            std::lock_guard lock(m_mutex);
            std::vector<std::chrono::steady_clock::time_point> out;
            bool bright = false;
            for (auto const& [arrival, now] : m_frames) {
                if (now && !bright)
                    out.push_back(arrival);
                bright = now;
            }
            return out;
        }
        std::size_t size() const
        {
            std::lock_guard lock(m_mutex);
            return m_frames.size();
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<std::pair<std::chrono::steady_clock::time_point, bool>> m_frames;
    };

    // Beep minus flash, event by event (the nth beep of `heard` with the nth
    // flash of `seen`, seconds on one clock).
    std::vector<double> beep_minus_flash(std::vector<double> const& seen, std::vector<double> const& heard)
    {
        std::vector<double> out;
        for (std::size_t i = 0; i < std::min(seen.size(), heard.size()); ++i)
            out.push_back(heard[i] - seen[i]);
        return out;
    }

    // The largest change from `placed` to `shown` (event by event) in
    // magnitude, and both lists in milliseconds for a failure's message.
    std::pair<double, std::string> moved(std::vector<double> const& placed, std::vector<double> const& shown)
    {
        double worst = placed.size() == shown.size() ? 0.0 : 1e9;
        std::string text = "placed by the take:";
        for (std::size_t i = 0; i < placed.size(); ++i) {
            text += fmt::format(" {:+.0f}", placed[i] * 1000);
            if (i < shown.size())
                worst = std::max(worst, std::abs(shown[i] - placed[i]));
        }
        text += " ms; shown:";
        for (double d : shown)
            text += fmt::format(" {:+.0f}", d * 1000);
        return { worst, text + " ms" };
    }

    // The take `take_id` of `project` on a scene of its own, the screen
    // full, small, as long as its clips all last (less 0.2 s): the timeline
    // the export and the playback cases play.
    std::pair<store::Project, double> take_on_its_own(
        store::Project const& project, std::string const& take_id, std::vector<Recorded> const& recorded)
    {
        auto const& take = project.scenes.at(recorded_scene).takes.at(take_id);
        zevrat::testing::exports::ProjectBuilder built("Still", 320, 180);
        built.source("screen", "Screen", store::SourceKind::Screen { false })
            .source("mic", "Mic", store::SourceKind::Microphone {})
            .scene("s", "a")
            .take("s", "t", 0);
        double seconds = 1e9;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            auto const& media = project.medias.at(media_id(take_id, i));
            bool const video = recorded[i].kind == store::MediaKind::Video;
            built.media(media.id, media.kind, video ? "screen" : "mic", *media.location, *media.duration);
            for (auto const& [id, clip] : take.clips) {
                if (clip.media != media.id)
                    continue;
                built.clip("s", "t", video ? "cs" : "cm", media.id, video ? "screen" : "mic", clip.start_offset);
                seconds = std::min(seconds, *media.duration - clip.start_offset);
            }
        }
        seconds -= 0.2;
        built.video("s", "v", 0, seconds, "t", "cs")
            .audio("s", "x", 0, seconds, "t", "cm")
            .layout("s", "l", 0, seconds)
            .screen_full("s", "v", "l")
            .ready();
        return { built.project(), seconds };
    }

    // The video export of `project` into `output`, by the program's task
    // worker.
    Result<void> exported_by_tasks(DrivenMain& driven, store::Project project, std::filesystem::path output)
    {
        if (!*driven.tasks)
            return Error("no task actor");
        return driven.main.runtime->block_on([](actors::task::TaskActorHandle actor, store::Project project,
                                                 std::filesystem::path output) -> asio::awaitable<Result<void>> {
            using VideoTask = zevrat::tasks::export_video::ExportVideoTask;
            zevrat::tasks::ExportVideoTaskArgs args(zevrat::tasks::forms::ExportVideoTaskArgs {
                std::move(project), std::move(output), store::VideoEncoderKind::Hardware });
            auto created = co_await actor.create_request<VideoTask>(std::move(args), zevrat::task::TaskPriority::High);
            if (!created)
                co_return std::move(created).error();
            auto ran = co_await actor.run<VideoTask>(std::move(created).value());
            if (!ran)
                co_return std::move(ran).error();
            co_return Result<void> {};
        }(**driven.tasks, std::move(project), std::move(output)));
    }

    // A still screen flashed white for 100 ms at irregular gaps, each flash
    // painted as the microphone starts a beep of as long, recorded through
    // the recording actor: a screen recording then holds a frame only where
    // the screen changed (and a repeat a second), so a picture taken from the
    // wrong frame around a time shows each flash early. The program's export
    // of the take keeps every beep within 45 ms of where the take's clip
    // offsets place it against its flash; the playback service, its frames
    // at the window loop against its sound in the sink, within a frame (1/30
    // s) and 45 ms. The microphone carries a quiet tone between the beeps.
    TEST_F(RecordingProcessTest, AStillScreenStaysInStepWithItsSound)
    {
        namespace fs = std::filesystem;
        test_support::TempDir folder("still-take");
        s_pulse->feed_microphone(440.0, 0.02f);
        struct Loud {
            ~Loud() { s_pulse->feed_microphone(440.0, 0.5f); }
        } loud_again;
        media_test_support::ScreenFlash screen({ 0, 0, 1920, 1080 });
        // Made before the program, so that it outlives the window loop that
        // reports frames to it.
        PlayedFrames played;
        DrivenMain driven("still-take-test");
        auto& runtime = driven.main.runtime;
        auto send = [&](GenericCommand command) { driven.send(std::move(command)); };
        auto waited = [&](std::function<bool(store::Store const&)> done, std::chrono::seconds limit = 60s) {
            return driven.waited(std::move(done), limit);
        };
        auto const project_folder = folder / "project";
        auto const opened = screen_and_microphone_project(driven, project_folder);
        if (HasFatalFailure())
            return driven.stop();
        auto const& project_id = opened.id;
        auto const& project_sources = opened.sources;
        std::string const scene_id = recorded_scene;
        auto const medias_folder = project_folder / "medias";
        std::vector<Recorded> const recorded {
            { "T-1", project_sources.at("Screen"), store::MediaKind::Video, ".mov" },
            { "mic", project_sources.at("Microphone"), store::MediaKind::Audio, ".wav" },
        };
        start_recorded_take(driven, { project_id, scene_id, "still" }, recorded, medias_folder, false);
        if (HasFatalFailure())
            return driven.stop();
        ASSERT_TRUE(waited([](store::Store const& s) { return s.root.recorder.status.is<store::RecorderStatus::Recording>(); }));
        // The screen's first frame may come a second after the status.
        std::this_thread::sleep_for(1500ms);
        std::size_t const flashes = 5;
        for (double gap : { 0.0, 1.3, 0.6, 1.5, 0.7 }) {
            std::this_thread::sleep_for(std::chrono::duration<double>(gap));
            (void)screen.flash(*s_pulse);
        }
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(runtime->block_on((*driven.recording)->stop_recording()));
        ASSERT_TRUE(waited(medias_ready(project_id, "still", recorded.size())))
            << "the take's medias did not all become Ready";

        auto const snapshot = runtime->block_on(driven.main.store.snapshot());
        auto built = take_on_its_own(snapshot.root.projects.at(project_id), "still", recorded);
        auto still = std::move(built.first);
        double const seconds = built.second;
        ASSERT_GT(seconds, 4.0) << "the take is too short";
        still.id = "still-project";

        // The export, by the program's task worker.
        auto const exported = folder / "still.mp4";
        auto answer = exported_by_tasks(driven, still, exported);
        ASSERT_TRUE(answer) << answer.error().to_string();
        // Where the take's clip offsets place each beep against its flash:
        // what the export and the playback must keep. (The microphone here,
        // a null sink's monitor, stamps its sound by the latency its server
        // reports, which puts the take's beeps some tens of milliseconds
        // early on its own.)
        std::vector<double> take_flashes, take_beeps;
        for (auto const& [id, clip] : still.scenes["s"].takes["t"].clips) {
            auto const file = fs::path(*still.medias.at(clip.media).location);
            auto times = id == "cs" ? media_test_support::flash_times(file) : media_test_support::beep_times(file);
            for (double t : times)
                (id == "cs" ? take_flashes : take_beeps).push_back(t - clip.start_offset);
        }
        ASSERT_EQ(take_flashes.size(), flashes);
        // A record stream may begin with what its source held from before
        // the feed turned quiet: only sound from a second before the first
        // flash on counts.
        auto beeps_after = [](std::vector<double> beeps, double first_flash) {
            std::erase_if(beeps, [&](double t) { return t < first_flash - 1.0; });
            return beeps;
        };
        take_beeps = beeps_after(take_beeps, take_flashes.front());
        ASSERT_EQ(take_beeps.size(), flashes) << fmt::format("{}", fmt::join(take_beeps, " "));
        auto const placed = beep_minus_flash(take_flashes, take_beeps);

        auto const seen = media_test_support::flash_times(exported);
        ASSERT_EQ(seen.size(), flashes);
        auto const heard = beeps_after(media_test_support::beep_times(exported), seen.front());
        EXPECT_EQ(heard.size(), flashes);
        auto const [exported_worst, exported_text] = moved(placed, beep_minus_flash(seen, heard));
        EXPECT_LE(exported_worst, 0.045) << "beep minus flash in the export, " << exported_text;

        // The playback of the same scene: the arrivals of its frames at the
        // window loop against its sound in the default sink, on one clock.
        // The sink's sample n sounded at the recording's start plus n / 48000
        // s, and reached parec's file after that: the start is the earliest
        // of (a look at the file less the length it had then).
        driven.main.windows.observe_frames([&](auto const& frame, auto arrival) { played.note(frame, arrival); });
        auto send_to_still = [&](Kind kind) {
            GenericCommand command { std::move(kind) };
            command.scope = store::Scope(store::ProjectScope { still.id });
            command.source_window = 1;
            send(std::move(command));
        };
        auto playback = [&] {
            auto now = runtime->block_on(driven.main.store.snapshot());
            auto found = now.root.projects.find(still.id);
            return found == now.root.projects.end() ? std::optional<store::Playback> {}
                                                    : std::optional(found->second.playback);
        };
        send_to_still(Kind::ProjectCreate { still });
        send_to_still(Kind::RequestPlaybackRegister {});
        ASSERT_TRUE(settles([&] {
            auto p = playback();
            return p && p->status == store::PlaybackStatus::Paused && std::abs(p->duration - seconds) < 0.05;
        })) << "no paused report of the timeline";
        auto sound = s_pulse->start_monitor_recording(seconds + 6);
        ASSERT_TRUE(sound.delivering()) << "parec delivered nothing";
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> sound_start;
        auto look = [&] {
            auto const bytes = sound.bytes();
            auto const at = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(bytes) / (48000.0 * 2 * sizeof(float))));
            sound_start = sound_start ? std::min(*sound_start, at) : at;
        };
        send_to_still(Kind::RequestPlaybackPlay {});
        EXPECT_TRUE(settles([&] {
            look();
            auto p = playback();
            return p && p->status == store::PlaybackStatus::End;
        })) << "the playback never ended";
        send_to_still(Kind::RequestPlaybackUnregister {});
        auto const samples = sound.samples();
        auto const on_clock = [&](Clock::time_point t) { return std::chrono::duration<double>(t - *sound_start).count(); };
        std::vector<double> played_flashes;
        for (auto arrival : played.flashes())
            played_flashes.push_back(on_clock(arrival));
#if defined(ZEVRAT_SANITIZE_ADDRESS) || defined(ZEVRAT_SANITIZE_THREAD)
        // Under the sanitizers, beside the other tests on a machine of two
        // cores, the playback service now and then falls behind its clock by
        // more than a flash lasts, and then rightly passes over the flash: a
        // frame the next one has replaced by the time it goes out is never
        // shown late. The window shows the playback; the flashes it missed
        // are counted, and the offsets printed when none was.
        ASSERT_FALSE(played_flashes.empty()) << played.size() << " frames";
        if (played_flashes.size() != flashes) {
            std::cout << played_flashes.size() << " of " << flashes << " flashes at the window\n";
            return driven.stop();
        }
#else
        ASSERT_EQ(played_flashes.size(), flashes) << played.size() << " frames";
#endif
        auto const played_beeps = beeps_after(media_test_support::beep_times(samples, 2), played_flashes.front());
        EXPECT_EQ(played_beeps.size(), flashes);
        auto const [played_worst, played_text] = moved(placed, beep_minus_flash(played_flashes, played_beeps));
        // Checked without the sanitizers, where the renderer keeps up: under
        // them, beside the other tests on a machine of two cores, the
        // playback service falls behind its clock by more than the bound.
#if defined(ZEVRAT_SANITIZE_ADDRESS) || defined(ZEVRAT_SANITIZE_THREAD)
        std::cout << "beep minus flash in the playback, " << played_text << "\n";
#else
        EXPECT_LE(played_worst, 1.0 / 30 + 0.045) << "beep minus flash in the playback, " << played_text;
#endif
        driven.stop();
    }

    // A take whose project folder is renamed, or moved to another parent on
    // the same disk, 1.5 s before its stop ends whole where the folder went:
    // each media `Ready` with its file's duration at its own file (the
    // screen's cursor track beside it, never taken for it), the user told
    // of the move once per file, nothing told failed, lost or unrecovered.
    // Moved again, with no reopen, an export of the take asked at once (as
    // the export handler asks, after the project actor's listing) shows the
    // recorded screen; moved a third time, its playback asked at once passes
    // 0.3 s and shows the recorded screen.
    TEST_F(RecordingProcessTest, ATakeWhoseFolderMovesBeforeItsStopPlaysAndExportsAtOnce)
    {
        namespace fs = std::filesystem;
        struct Case {
            char const* name;
            char const* to; // the folder's new place, under the test's folder
        };
        for (auto const& c : { Case { "renamed", "project renamed" }, Case { "moved", "elsewhere/project" } }) {
            SCOPED_TRACE(c.name);
            test_support::TempDir folder("moved-take");
            auto const project_folder = folder / "project";
            // Made before the program, so that it outlives the window loop
            // that reports frames to it.
            PlayedFrames played;
            DrivenMain driven("moved-take-test");
            auto& runtime = driven.main.runtime;
            auto waited = [&](std::function<bool(store::Store const&)> done) { return driven.waited(std::move(done), 60s); };
            auto const opened = record_screen_and_microphone(driven, project_folder, "moved", true);
            if (HasFailure())
                return driven.stop();
            auto const& project_id = opened.id;
            auto const recorded = screen_and_microphone_of(opened);
            // The screen white for most of the take, so that a played frame
            // shows whether the playback read the file.
            media_test_support::ScreenFlash screen({ 0, 0, 1920, 1080 });
            std::this_thread::sleep_for(1s);
            (void)screen.flash(*s_pulse, 2.0);
            auto const moved_to = folder / c.to;
            fs::create_directories(moved_to.parent_path());
            fs::rename(project_folder, moved_to);
            std::this_thread::sleep_for(1500ms);
            ASSERT_TRUE(runtime->block_on((*driven.recording)->stop_recording()));
            ASSERT_TRUE(waited(medias_ready(project_id, "moved", recorded.size())))
                << "the take's medias did not all become Ready";

            // As an export asks: the open projects listed (their folders
            // followed), then the store read.
            ASSERT_TRUE(*driven.projects);
            auto listed = runtime->block_on((*driven.projects)->open_projects());
            ASSERT_TRUE(listed) << listed.error().to_string();
            auto const snapshot = runtime->block_on(driven.main.store.snapshot());
            auto const& project = snapshot.root.projects.at(project_id);
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                auto const& media = project.medias.at(media_id("moved", i));
                SCOPED_TRACE(media.id);
                auto const file = moved_to / "medias" / (media.id + recorded[i].extension);
                EXPECT_EQ(media.location, file.string());
                if (recorded[i].source == "T-1")
                    EXPECT_EQ(media.cursor_tracking_location, (moved_to / "medias" / (media.id + ".cursor")).string());
                auto probed = media_test_support::probe(file);
                EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), *media.duration,
                    recorded[i].kind == store::MediaKind::Audio ? sound_tolerance : duration_tolerance);
            }
            EXPECT_TRUE(waited([&](store::Store const& s) { return moves_told(s) == recorded.size(); }))
                << "the move was not told once per file";
            // Each told as made at its file in the old folder and now at its
            // file in the new one, never the same path twice.
            auto const told_snapshot = runtime->block_on(driven.main.store.snapshot());
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                auto const name = media_id("moved", i) + recorded[i].extension;
                auto const made = (project_folder / "medias" / name).string();
                auto const now = (moved_to / "medias" / name).string();
                std::size_t told = 0;
                for (auto const& [id, notice] : told_snapshot.root.app.notifications) {
                    auto const description = notice.description.value_or("");
                    told += notice.title == "Recording moved during the take"
                        && description.find(made) != std::string::npos && description.find(now) != std::string::npos;
                }
                EXPECT_EQ(told, 1u) << made << " -> " << now << [&] {
                    std::string all;
                    for (auto const& [id, notice] : told_snapshot.root.app.notifications)
                        all += "\n" + notice.title + ": " + notice.description.value_or("");
                    return all;
                }();
            }
            for (auto const& [id, notice] : snapshot.root.app.notifications) {
                auto const told = notice.title + " " + notice.description.value_or("");
                EXPECT_EQ(told.find("disk went away"), std::string::npos) << told;
                EXPECT_EQ(told.find("could not be recovered"), std::string::npos) << told;
                EXPECT_FALSE(notice.title.starts_with("Recording '") && notice.title.ends_with("' failed")) << told;
            }
            // The take on a scene of the project's own, then the folder moved
            // once more: an export asked at once reads the files where they
            // are now.
            auto built = take_on_its_own(project, "moved", recorded);
            auto const& scene = built.first.scenes.at("s");
            double const seconds = built.second;
            ASSERT_GT(seconds, 1.0) << "the take is too short";
            driven.send(GenericCommand { Kind(Kind::ProjectSceneCreate { scene, std::nullopt, recorded_scene, false }),
                store::Scope(store::ProjectScope { project_id }) });
            ASSERT_TRUE(waited([&](store::Store const& s) { return s.root.projects.at(project_id).active_scene == "s"; }));
            driven.main.windows.observe_frames([&](auto const& frame, auto arrival) { played.note(frame, arrival); });
            auto send_to_project = [&](Kind kind) {
                GenericCommand command { std::move(kind) };
                command.scope = store::Scope(store::ProjectScope { project_id });
                command.source_window = 1;
                driven.send(std::move(command));
            };
            auto const again = folder / (std::string(c.to) + " again");
            fs::rename(moved_to, again);
            auto const moved_again = std::chrono::steady_clock::now();
            listed = runtime->block_on((*driven.projects)->open_projects());
            ASSERT_TRUE(listed) << listed.error().to_string();
            auto const followed = runtime->block_on(driven.main.store.snapshot());
            auto timeline = take_on_its_own(followed.root.projects.at(project_id), "moved", recorded).first;
            timeline.id = project_id;
            for (auto const& [id, media] : timeline.medias)
                EXPECT_TRUE(media.location->starts_with(again.string())) << *media.location;
            auto const asked = std::chrono::duration<double>(std::chrono::steady_clock::now() - moved_again).count();
            EXPECT_LT(asked, 1.0) << "the export was asked " << asked << " s after the move";
            auto const exported = folder / "moved.mp4";
            auto answer = exported_by_tasks(driven, timeline, exported);
            ASSERT_TRUE(answer) << answer.error().to_string();
            auto probed = media_test_support::probe(exported, "-count_frames -select_streams v -show_streams");
            ASSERT_FALSE(probed["streams"].empty()) << "the export holds no video";
            EXPECT_GT(std::stoi(probed["streams"][0]["nb_read_frames"].get<std::string>()), 0);
            // The white screen is in it, where the project's background would
            // be had the screen's media named its cursor track.
            EXPECT_FALSE(media_test_support::flash_times(exported).empty()) << "the export does not show the screen";

            // Moved a third time, then played at once: the playback follows
            // the folder itself.
            fs::rename(again, folder / (std::string(c.to) + " last"));
            send_to_project(Kind::RequestPlaybackRegister {});
            auto playback_is = [&](std::function<bool(store::Playback const&)> wanted) {
                return waited([&](store::Store const& s) { return wanted(s.root.projects.at(project_id).playback); });
            };
            EXPECT_TRUE(playback_is([&](store::Playback const& p) {
                return p.status == store::PlaybackStatus::Paused && p.duration >= seconds - 0.05;
            })) << "no paused report of the timeline";
            send_to_project(Kind::RequestPlaybackPlay {});
            EXPECT_TRUE(playback_is([](store::Playback const& p) { return p.time >= 0.3; }))
                << "the playback did not pass 0.3 s";
            EXPECT_TRUE(playback_is([](store::Playback const& p) { return p.status == store::PlaybackStatus::End; }))
                << "the playback never ended";
            send_to_project(Kind::RequestPlaybackUnregister {});
            EXPECT_FALSE(played.flashes().empty()) << "no played frame showed the white screen, of " << played.size();
            driven.stop();
        }
    }

    // A take whose screen or microphone file is cut, deleted or closed to
    // the program under it 2 s in, stopped 2 s later: the screen's file cut
    // to half (a few kilobytes here, all in its first disk block, so that
    // its muxer writing on at its own offset leaves no hole) and the `.wav`
    // emptied each end their media `Error`, told at the stop as damaged; the
    // `.wav` deleted is told as removed, not as a disk that went away; the
    // screen's file given mode 000 (its capture writing on into the file it
    // holds open) is told as unreadable, its media `Error` naming the file
    // and why. Each is told once; the other media ends `Ready`.
    TEST_F(RecordingProcessTest, ATakeFileCutOrDeletedUnderTheTakeEndsErrorAndIsTold)
    {
        namespace fs = std::filesystem;
        auto const modes = projects_testing::bound_by_file_modes("ZEVRAT_TEST_RECORDING_BOUND_BY_MODES");
        if (modes == projects_testing::FileModes::Ran)
            return;
        struct Case {
            char const* name;
            std::size_t cut; // index into the take's recordings
            bool remove = false;
            char const* told;
            bool close = false; // its mode closes the file instead
            char const* why = ""; // in the media's error, beside its file
        };
        for (auto const& c : { Case { "the screen's file cut to half", 0, false, "Recording damaged during the take" },
                 Case { "the .wav cut to 0", 1, false, "Recording damaged during the take" },
                 Case { "the .wav deleted", 1, true, "removed during the take" },
                 Case { "the screen's file closed by its mode", 0, false, "Recording cannot be read", true,
                     "Permission denied" } }) {
            if (c.close && modes != projects_testing::FileModes::Bound)
                continue;
            SCOPED_TRACE(c.name);
            test_support::TempDir folder("cut-take");
            auto const project_folder = folder / "project";
            DrivenMain driven("cut-take-test");
            auto const opened = record_screen_and_microphone(driven, project_folder, "cut");
            if (HasFatalFailure())
                return driven.stop();
            auto const recorded = screen_and_microphone_of(opened);
            auto const file = project_folder / "medias" / (media_id("cut", c.cut) + recorded[c.cut].extension);
            // The screen changes, so that its file holds pictures, not only
            // its header, when it is cut.
            media_test_support::ScreenFlash screen({ 0, 0, 1920, 1080 });
            std::this_thread::sleep_for(500ms);
            (void)screen.flash(*s_pulse, 1.0);
            std::this_thread::sleep_for(500ms);
            if (c.remove)
                fs::remove(file);
            else if (c.close)
                fs::permissions(file, fs::perms::none);
            else
                fs::resize_file(file, c.cut == 1 ? 0 : fs::file_size(file) / 2);
            std::this_thread::sleep_for(2s);
            ASSERT_TRUE(driven.main.runtime->block_on((*driven.recording)->stop_recording()));
            auto told = [&](store::Store const& s) {
                std::size_t count = 0;
                for (auto const& [id, notice] : s.root.app.notifications)
                    count += (notice.title + " " + notice.description.value_or("")).find(c.told) != std::string::npos;
                return count;
            };
            auto const settled = [&](store::Store const& s) {
                auto const& medias = s.root.projects.at(opened.id).medias;
                return medias.at(media_id("cut", c.cut)).status.is<store::MediaStatus::Error>()
                    && medias.at(media_id("cut", 1 - c.cut)).status.is<store::MediaStatus::Ready>() && told(s) > 0;
            };
            EXPECT_TRUE(driven.waited(settled, 60s)) << "the cut media is not Error and told, the other Ready";
            // A moment for a second notice of the same failure.
            std::this_thread::sleep_for(300ms);
            auto const snapshot = driven.main.runtime->block_on(driven.main.store.snapshot());
            EXPECT_EQ(told(snapshot), 1u);
            for (auto const& [id, notice] : snapshot.root.app.notifications) {
                auto const text = notice.title + " " + notice.description.value_or("");
                EXPECT_EQ(text.find("disk went away"), std::string::npos) << text;
                std::cout << c.name << ": " << text << "\n";
            }
            if (auto const* failed
                = snapshot.root.projects.at(opened.id).medias.at(media_id("cut", c.cut)).status.get_if<store::MediaStatus::Error>()) {
                std::cout << c.name << ": media Error: " << failed->error << "\n";
                EXPECT_NE(failed->error.find(c.why), std::string::npos) << failed->error;
                if (*c.why)
                    EXPECT_NE(failed->error.find(file.string()), std::string::npos) << failed->error;
            }
            driven.stop();
        }
    }

    // Each failure of a take is told once, for the source that failed, and a
    // take stopped as it starts is no failure. One project, its screen (with
    // its cursor track) and microphone previewed so that the capture is
    // ready at each start, and a take a row: the screen's file, the
    // microphone's, the cursor track or the screen's file with its cursor
    // track deleted 1 s in, stopped 1 s later, tells one notification, of
    // the screen's or the microphone's file where it went, else of the
    // cursor track, and leaves the other files' medias `Ready` (the
    // screen's too when only its cursor track went); a
    // take stopped 0, 5, 10 or 20 ms after its start tells nothing and ends
    // with every media `Ready`, or is removed.
    TEST_F(RecordingProcessTest, EachFailureOfATakeIsToldOnceAndAStopAtItsStartIsNone)
    {
        namespace fs = std::filesystem;
        struct Case {
            char const* name;
            // 0 the screen's file, 1 the microphone's, 2 the cursor track, 3
            // the screen's file and its cursor track
            std::optional<std::size_t> removed;
            int stop_after_ms = 0;
            char const* told = nullptr; // the one notification's title begins so
        };
        Case const cases[] = {
            { "the screen's file deleted", 0, 0, "Recording '" },
            { "the microphone's file deleted", 1, 0, "Recording '" },
            { "the cursor track deleted", 2, 0, "Cursor track of '" },
            { "the screen's file and its cursor track deleted", 3, 0, "Recording '" },
            { "stopped at once", std::nullopt, 0 },
            { "stopped 5 ms in", std::nullopt, 5 },
            { "stopped 10 ms in", std::nullopt, 10 },
            { "stopped 20 ms in", std::nullopt, 20 },
        };
        // The recording whose own file a case deletes, if any.
        auto own_file = [](Case const& c) -> std::optional<std::size_t> {
            if (!c.removed || *c.removed == 2)
                return std::nullopt;
            return *c.removed == 3 ? 0 : *c.removed;
        };
        test_support::TempDir folder("told-once");
        auto const project_folder = folder / "project";
        DrivenMain driven("told-once-test");
        auto const opened = screen_and_microphone_project(driven, project_folder);
        if (HasFailure())
            return driven.stop();
        auto const recorded = screen_and_microphone_of(opened);
        GenericCommand preview { Kind(Kind::RequestSourcesPreviewRegister {
            { { "T-1", std::nullopt }, { "mic", std::nullopt } }, "told-once" }) };
        preview.source_window = 1;
        driven.send(std::move(preview));
        auto const ready = [](store::Store const& s) { return s.root.recorder.status.is<store::RecorderStatus::Ready>(); };
        std::set<std::string> seen;
        auto new_notices = [&] {
            std::vector<std::string> found;
            auto const snapshot = driven.main.runtime->block_on(driven.main.store.snapshot());
            for (auto const& [id, notice] : snapshot.root.app.notifications)
                if (seen.insert(id).second)
                    found.push_back(notice.title + ": " + notice.description.value_or(""));
            return found;
        };
        int round = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(driven.waited(ready, 60s)) << "the recorder is not ready";
            (void)new_notices();
            auto const take = "told-" + std::to_string(round++);
            start_recorded_take(driven, { opened.id, recorded_scene, take }, recorded, project_folder / "medias", true);
            if (c.removed) {
                ASSERT_TRUE(driven.waited(
                    [](store::Store const& s) { return s.root.recorder.status.is<store::RecorderStatus::Recording>(); },
                    60s));
                std::this_thread::sleep_for(1s);
                auto const medias = project_folder / "medias";
                std::vector<fs::path> files;
                if (auto const own = own_file(c))
                    files.push_back(medias / (media_id(take, *own) + recorded[*own].extension));
                if (*c.removed >= 2)
                    files.push_back(medias / (media_id(take, 0) + ".cursor"));
                for (auto const& file : files)
                    ASSERT_TRUE(fs::remove(file)) << file;
                std::this_thread::sleep_for(1s);
            } else if (c.stop_after_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
            }
            ASSERT_TRUE(driven.main.runtime->block_on((*driven.recording)->stop_recording()));
            // Settled: the take removed, or none of its medias written or
            // recovered any more; then a moment for a late notice.
            auto const settled = [&](store::Store const& s) {
                auto const& project = s.root.projects.at(opened.id);
                if (!project.scenes.at(recorded_scene).takes.contains(take))
                    return true;
                for (std::size_t i = 0; i < recorded.size(); ++i) {
                    auto const& status = project.medias.at(media_id(take, i)).status;
                    if (status.is<store::MediaStatus::Recording>() || status.is<store::MediaStatus::Recovering>())
                        return false;
                }
                return s.root.recorder.status.is<store::RecorderStatus::Ready>();
            };
            ASSERT_TRUE(driven.waited(settled, 60s)) << "the take did not settle";
            std::this_thread::sleep_for(1500ms);
            auto const snapshot = driven.main.runtime->block_on(driven.main.store.snapshot());
            auto const& project = snapshot.root.projects.at(opened.id);
            bool const kept = project.scenes.at(recorded_scene).takes.contains(take);
            std::string states;
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                auto const& media = project.medias.at(media_id(take, i));
                bool const lost = own_file(c) == i;
                auto const* failed = media.status.get_if<store::MediaStatus::Error>();
                states += fmt::format(" {}: {}", media.id, failed ? "Error " + failed->error : std::string(media.status.name()));
                if (!kept)
                    continue;
                if (lost)
                    EXPECT_TRUE(failed) << media.id;
                else
                    EXPECT_TRUE(media.status.is<store::MediaStatus::Ready>() && media.duration) << media.id;
            }
            EXPECT_TRUE(kept || !c.removed) << "a take whose file was deleted was removed";
            auto const told = new_notices();
            std::string all;
            for (auto const& text : told)
                all += "\n  " + text;
            std::cout << c.name << ": " << (kept ? "kept" : "removed") << states << "; " << told.size() << " told" << all
                      << "\n";
            if (!c.told) {
                EXPECT_TRUE(told.empty()) << all;
                continue;
            }
            ASSERT_EQ(told.size(), 1u) << all;
            EXPECT_TRUE(told[0].starts_with(c.told)) << told[0];
        }
        driven.stop();
    }

    // A take with its cursor tracked whose `medias` folder is renamed 2 s in
    // and stopped 2 s later: no media ends `Ready` at a location without its
    // file. The capture finds each file where its folder went, the store
    // names each media at its own file (the screen's cursor track beside
    // it), the user is told at the stop, and the take's export shows the
    // recorded screen.
    TEST_F(RecordingProcessTest, ATakeWhoseMediasFolderIsRenamedEndsWhereItsFilesAre)
    {
        namespace fs = std::filesystem;
        test_support::TempDir folder("renamed-medias");
        auto const project_folder = folder / "project";
        DrivenMain driven("renamed-medias-test");
        auto const opened = record_screen_and_microphone(driven, project_folder, "renamed", true);
        if (HasFailure())
            return driven.stop();
        media_test_support::ScreenFlash screen({ 0, 0, 1920, 1080 });
        std::this_thread::sleep_for(1s);
        (void)screen.flash(*s_pulse, 1.0);
        auto const renamed = project_folder / "medias renamed";
        fs::rename(project_folder / "medias", renamed);
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(driven.main.runtime->block_on((*driven.recording)->stop_recording()));
        auto const recorded = screen_and_microphone_of(opened);
        ASSERT_TRUE(driven.waited(medias_ready(opened.id, "renamed", recorded.size()), 60s))
            << "the take's medias did not all become Ready";
        // Told at the stop, once for each file.
        EXPECT_TRUE(driven.waited([&](store::Store const& s) { return moves_told(s) == recorded.size(); }, 60s));
        auto const snapshot = driven.main.runtime->block_on(driven.main.store.snapshot());
        auto const& project = snapshot.root.projects.at(opened.id);
        EXPECT_EQ(moves_told(snapshot), recorded.size());
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            auto const& media = project.medias.at(media_id("renamed", i));
            SCOPED_TRACE(media.id);
            auto const file = renamed / (media.id + recorded[i].extension);
            EXPECT_EQ(media.location, file.string());
            if (recorded[i].source == "T-1")
                EXPECT_EQ(media.cursor_tracking_location, (renamed / (media.id + ".cursor")).string());
            auto probed = media_test_support::probe(file);
            EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), *media.duration,
                recorded[i].kind == store::MediaKind::Audio ? sound_tolerance : duration_tolerance);
            EXPECT_GT(*media.duration, 3.0) << "the file is not whole";
        }
        auto built = take_on_its_own(project, "renamed", recorded);
        auto const exported = folder / "renamed.mp4";
        auto answer = exported_by_tasks(driven, built.first, exported);
        ASSERT_TRUE(answer) << answer.error().to_string();
        EXPECT_FALSE(media_test_support::flash_times(exported).empty()) << "the export does not show the screen";
        driven.stop();
    }

}
}
