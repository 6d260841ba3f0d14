// The playback actor over real `zevrat service --service playback` children:
// requests without a session, registration, the status reports it turns
// into `playback.update` commands, and the restart of a killed service (the
// back-off of services that keep crashing: playback_restart_test.cpp).

#include "../ipc/fixture.hpp"

#include "playback_updates.hpp"
#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "service_children.hpp"
#include "util/directory.hpp"


#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors::playback {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    using zevrat::service::harness::service_children;

    class PlaybackActorTest : public zevrat::testing::IpcTest {
    protected:
        // The actor over a store holding project "p" (its timeline empty).
        asio::awaitable<void> start()
        {
            auto executor = co_await asio::this_coro::executor;
            store::Project project;
            project.id = "p";
            project.render_target.width = 64;
            project.render_target.height = 36;
            GenericCommand create { CommandKind(CommandKind::ProjectCreate { std::move(project) }) };
            EXPECT_TRUE(co_await m_store.handle_command(std::move(create)));
            auto folder = util::directory::ipc_dir();
            auto ipc = co_await ipc::IpcManager::start(folder.value());
            auto commands = rt::bounded<GenericCommand>(1000);
            m_commands.emplace(std::move(commands.second));
            PlaybackActorContext context { executor, std::move(ipc).value(), shared_pool::ConsumerPool(), m_store,
                std::move(commands.first), std::nullopt };
            m_actor = spawn(std::move(context), PlaybackActorOptions { 50ms, 200ms });
        }

        // The next `playback.update` the actor sends, within 20 s.
        asio::awaitable<std::optional<CommandKind::PlaybackUpdate>> next_update()
        {
            auto command = co_await next_playback_update(*m_commands, std::chrono::steady_clock::now() + 20s);
            if (!command)
                co_return std::nullopt;
            auto const* scope = command->scope ? command->scope->get_if<store::ProjectScope>() : nullptr;
            EXPECT_TRUE(scope && scope->project_id == "p");
            co_return *command->kind.get_if<CommandKind::PlaybackUpdate>();
        }

        std::size_t count(std::string_view text) const { return m_sink->count(text); }

        store_manager::StoreManager m_store;
        std::optional<rt::Receiver<GenericCommand>> m_commands;
        PlaybackActorHandle m_actor;
    };

    // Without a session every request is dropped quietly, but a restart warns;
    // a project the store lacks starts nothing.
    TEST_F(PlaybackActorTest, RequestsWithoutASession)
    {
        run([&]() -> asio::awaitable<void> {
            co_await start();
            EXPECT_TRUE(m_actor.register_project("nope"));
            EXPECT_TRUE(m_actor.unregister_project("p"));
            EXPECT_TRUE(co_await m_actor.play("p"));
            EXPECT_TRUE(co_await m_actor.pause("p"));
            EXPECT_TRUE(co_await m_actor.seek("p", 2.0));
            std::string const key = "skip_transitions";
            std::string const value = "true";
            EXPECT_TRUE(co_await m_actor.set_parameter("p", key, value));
            EXPECT_TRUE(co_await m_actor.restart_session());
            EXPECT_TRUE(co_await eventually(
                [&] { return count("Requested to restart a playback session, but no session is present") == 1; }));
            EXPECT_EQ(count("Failed to handle playback actor request: Project nope not found"), 1u);
            EXPECT_EQ(count("Spawning service 'playback'"), 0u);
            EXPECT_EQ(count("Attempted to unregister project"), 0u);
        });
    }

    // Registered, the service reports through `playback.update`; a second
    // registration of the project starts nothing; unregistering another
    // project warns. A killed service is started again and reports again;
    // unregistering then ends it for good.
    TEST_F(PlaybackActorTest, ServiceReportsAndRestartsWhenKilled)
    {
        run([&]() -> asio::awaitable<void> {
            co_await start();
            EXPECT_TRUE(m_actor.register_project("p"));
            auto first = co_await next_update();
            ZV_CO_ASSERT(first.has_value());
            EXPECT_EQ(first->status, store::PlaybackStatus::Paused);
            EXPECT_EQ(first->time, 0);
            EXPECT_EQ(first->duration, 0);

            EXPECT_TRUE(m_actor.register_project("p"));
            EXPECT_TRUE(m_actor.unregister_project("q"));
            EXPECT_TRUE(co_await eventually([&] {
                return count("Attempted to unregister project q from playback actor, but it is not registered") == 1;
            }));
            EXPECT_EQ(count("Spawning service 'playback'"), 1u);

            auto children = service_children("playback");
            ZV_CO_ASSERT(children.size() == 1);
            ::kill(children.front(), SIGKILL);
            EXPECT_TRUE(co_await eventually(
                [&] { return count("Detected that playback service has crashed, restarting...") == 1; }, 10s));
            EXPECT_TRUE(co_await eventually([&] { return count("Spawning service 'playback'") == 2; }, 10s));
            auto again = co_await next_update();
            EXPECT_TRUE(again.has_value()) << "the new service reports";

            EXPECT_TRUE(m_actor.unregister_project("p"));
            EXPECT_TRUE(co_await eventually([&] { return service_children("playback").empty(); }, 10s));
            co_await rt::sleep(200ms);
            EXPECT_EQ(count("Detected that playback service has crashed, restarting..."), 1u)
                << "a service stopped by its handle is not restarted";
        });
    }

}
}
