// The main runtime as `zevrat main` runs it (every start-up row, a fake
// window loop in place of GTK) with real `zevrat service` children, under a
// private X server split into two monitors, a private PulseAudio daemon with a
// real-time `mic`, and the fake camera preloaded into the children: the store
// lists the sources, and a registered preview reaches the window as frames
// and audio levels.

#include "../ipc/fixture.hpp"

#include "local_capture_child.hpp"
#include "process/main/runtime/run.hpp"
#include "util/wait.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <chrono>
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

}
}
