// A project whose microphone clip asks for the deep filter at full strength,
// played by the playback actor over a real `zevrat service --service
// playback` child beside no noise model files: the service plays the 3 s
// timeline to its end, unfiltered, is started once (never crashes), and
// names the clip once in its log. A project saved with values no later step
// could use plays to its end once reopened.

#include "../export/project_builder.hpp"
#include "../ipc/fixture.hpp"
#include "playback_updates.hpp"

#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "util/directory.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zevrat::process::main::runtime::actors::playback {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    namespace fs = std::filesystem;

    // The children's log files of one session, read whole.
    std::string session_logs(fs::path const& folder)
    {
        std::string all;
        if (!fs::exists(folder))
            return all;
        for (auto const& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    std::size_t occurrences(std::string const& text, std::string_view needle)
    {
        std::size_t count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++count;
        return count;
    }

    class PlaybackWithoutNoiseModels : public zevrat::testing::IpcTest {
    protected:
        void SetUp() override
        {
            IpcTest::SetUp();
            // The children join a log session of this test's own.
            m_session = util::directory::log_dir().value() / "1000000066";
            fs::create_directories(m_session);
            ::setenv("ZEVRAT_LOG_SESSION_ID", "1000000066", 1);
        }
        void TearDown() override
        {
            ::unsetenv("ZEVRAT_LOG_SESSION_ID");
            IpcTest::TearDown();
        }

        // Plays `project` (id "p") through the playback actor to its end,
        // which lies `seconds` in.
        void plays_to_the_end(store::Project const& project, double seconds)
        {
            run([&]() -> asio::awaitable<void> {
                auto executor = co_await asio::this_coro::executor;
                store_manager::StoreManager store;
                EXPECT_TRUE(
                    co_await store.handle_command(GenericCommand { CommandKind(CommandKind::ProjectCreate { project }) }));
                auto ipc = co_await ipc::IpcManager::start(util::directory::ipc_dir().value());
                ZV_CO_ASSERT(ipc.has_value());
                auto [commands, updates] = rt::bounded<GenericCommand>(1000);
                auto actor = spawn(PlaybackActorContext { executor, std::move(ipc).value(), shared_pool::ConsumerPool(),
                    store, std::move(commands), std::nullopt });
                EXPECT_TRUE(actor.register_project("p"));

                // Status reports until `wanted`, within 30 s.
                auto until
                    = [&](store::PlaybackStatus wanted) -> asio::awaitable<std::optional<CommandKind::PlaybackUpdate>> {
                    auto deadline = std::chrono::steady_clock::now() + 30s;
                    while (auto command = co_await next_playback_update(updates, deadline)) {
                        auto const* update = command->kind.get_if<CommandKind::PlaybackUpdate>();
                        if (update->status == wanted)
                            co_return *update;
                    }
                    co_return std::nullopt;
                };
                auto ready = co_await until(store::PlaybackStatus::Paused);
                ZV_CO_ASSERT(ready.has_value());
                EXPECT_NEAR(ready->duration, seconds, 1e-6);
                EXPECT_TRUE(co_await actor.play("p"));
                auto ended = co_await until(store::PlaybackStatus::End);
                ZV_CO_ASSERT(ended.has_value());
                EXPECT_GT(ended->time, seconds - 0.2);
                EXPECT_TRUE(actor.unregister_project("p"));
            });
        }

        fs::path m_session;
        test_support::TempDir m_dir { "playback-unfiltered" };
    };

    TEST_F(PlaybackWithoutNoiseModels, ANoiseCancelledClipPlaysToTheEndUnfiltered)
    {
        auto const resources = test_support::zevrat_binary().parent_path() / "resources";
        ASSERT_FALSE(fs::exists(resources / "deepfilternet.tar.gz"));
        auto const screen = m_dir / "screen.mp4";
        media_test_support::make_media(
            screen, media_test_support::picture_source(3.5, 160, 120, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = m_dir / "mic.wav";
        media_test_support::make_media(mic, media_test_support::sine_source(3.5));
        auto project = zevrat::testing::exports::screen_and_mic_take(screen.string(), mic.string(), 3.5, 3.0, 160, 120)
                           .noise_cancelling("s", "x", 1.0, store::NoiseCancellingMode::Quality)
                           .project();
        project.id = "p";

        plays_to_the_end(project, 3.0);
        EXPECT_EQ(m_sink->count("Spawning service 'playback'"), 1u);
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        auto const logs = session_logs(m_session);
        EXPECT_EQ(occurrences(logs, "Clip cm asks for noise cancelling; it plays unfiltered"), 1u) << logs;
        EXPECT_EQ(occurrences(logs, "Audio renderer error"), 0u) << logs;
    }


    // A project saved with values a faulty page let through opens bounded
    // and plays to its end, its service started once and never crashed.
    TEST_F(PlaybackWithoutNoiseModels, AProjectSavedWithUnusableValuesPlaysToTheEnd)
    {
        auto const screen = m_dir / "screen.mp4";
        media_test_support::make_media(
            screen, media_test_support::picture_source(2.5, 160, 120, 30) + " -c:v libx264 -preset ultrafast");
        auto const mic = m_dir / "mic.wav";
        media_test_support::make_media(mic, media_test_support::sine_source(2.5));
        auto opened = zevrat::testing::exports::reopened_with_unusable_values(
            zevrat::testing::exports::screen_and_mic_take(screen.string(), mic.string(), 2.5, 2.0, 160, 120),
            m_dir / "project.zvproj");
        ASSERT_TRUE(opened) << opened.error().to_string();
        auto project = std::move(opened).value();
        project.id = "p";
        plays_to_the_end(project, 2.0);
        EXPECT_EQ(m_sink->count("Spawning service 'playback'"), 1u);
        EXPECT_EQ(m_sink->count("Detected that playback service has crashed"), 0u);
        EXPECT_EQ(occurrences(session_logs(m_session), "Audio renderer error"), 0u);
    }
}
}
