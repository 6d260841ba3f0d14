// A burst of seeks that keeps the playback actor's and the player actor's
// request queues full, over a service that answers each message as a real
// one does (a frame and a report for a seek) and that, as a service's handle
// does, takes the actor's next message only once its answers to the one
// before are on their way: every seek takes effect, the last one counts and
// the pause after it is reported. An actor whose service watcher waited for
// room in its request queue would wait for the service while the service
// waited for it.

#include "playback_updates.hpp"
#include "process/main/runtime/actors/playback/playback_actor.hpp"
#include "process/main/runtime/actors/player/player_actor.hpp"

#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace zevrat::process::main::runtime::actors {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using zevrat::service::PlaybackMainMessage;
    using zevrat::service::PlaybackServiceMessage;
    using zevrat::service::PlayerMainMessage;
    using zevrat::service::PlayerServiceMessage;

    // The seeks of a burst, the last one to `last_seek`, then a pause.
    constexpr int burst = 400;
    constexpr double last_seek = 9.25;
    double seek_time(int i)
    {
        return i + 1 == burst ? last_seek : 4.0 + 0.01 * i;
    }

    // A fake `Service`: a queue of room 2 for the actor's messages, one of
    // room 2 for its own, and a task between them that answers a seek with
    // two reports of its time (a real service's frame and report) and a
    // pause with one, each waiting for room, before it takes the next
    // message. `report` makes a report of a time.
    template<typename Service, typename Main, typename Message, typename Seek, typename Pause>
    struct Answering : Service {
        rt::Sender<Main> inbox;
        std::optional<rt::Receiver<Message>> messages;

        Answering(rt::Executor const& executor, std::function<Message(double)> report)
        {
            auto [to_service, taken] = rt::bounded<Main>(2);
            auto [out, from_service] = rt::bounded<Message>(2);
            inbox = std::move(to_service);
            messages.emplace(std::move(from_service));
            rt::spawn(executor, "answering service",
                [](rt::Receiver<Main> taken, rt::Sender<Message> out,
                    std::function<Message(double)> report) -> asio::awaitable<void> {
                    double time = 0;
                    while (auto message = co_await taken.recv()) {
                        int reports = 0;
                        if (auto const* seek = std::get_if<Seek>(&*message)) {
                            time = seek->time;
                            reports = 2;
                        } else if (std::holds_alternative<Pause>(*message)) {
                            reports = 1;
                        }
                        for (int i = 0; i < reports; ++i)
                            if (!co_await out.send(report(time)))
                                co_return;
                    }
                }(std::move(taken), std::move(out), std::move(report)));
        }
        asio::awaitable<Result<void>> send(Main message) override { co_return co_await inbox.send(std::move(message)); }
        asio::awaitable<Result<rt::Receiver<Message>>> take_receiver() override { co_return std::move(*messages); }
    };

    struct PlaybackFake final : Answering<playback::PlaybackService, PlaybackMainMessage, PlaybackServiceMessage,
                                    zevrat::service::playback_main::Seek, zevrat::service::playback_main::Pause> {
        explicit PlaybackFake(rt::Executor const& executor)
            : Answering(executor, [](double time) {
                return PlaybackServiceMessage(
                    zevrat::service::playback_service::UpdatePlayback { store::PlaybackStatus::Paused, time, 10, {} });
            })
        {
        }
        asio::awaitable<zevrat::service::ServiceStatus> status() override
        {
            co_return zevrat::service::ServiceStatus {};
        }
    };

    struct PlayerFake final : Answering<player::PlayerService, PlayerMainMessage, PlayerServiceMessage,
                                  zevrat::service::player_main::Seek, zevrat::service::player_main::Pause> {
        explicit PlayerFake(rt::Executor const& executor)
            : Answering(executor, [](double time) {
                return PlayerServiceMessage(
                    zevrat::service::player_service::UpdatePlayer { store::PlayerStatus::Paused, time, 10 });
            })
        {
        }
    };

    // How many of the `Update` commands tell of the last seek, up to three
    // (its two reports and the pause's), within 30 s: a bound only a hung
    // actor reaches.
    template<typename Update> asio::awaitable<int> told_at_last(rt::Receiver<GenericCommand>& commands)
    {
        int at_last = 0;
        co_await playback::next_command(commands, std::chrono::steady_clock::now() + 30s, [&](CommandKind const& kind) {
            auto const* update = kind.get_if<Update>();
            at_last += update && update->time == last_seek;
            return at_last == 3;
        });
        co_return at_last;
    }

    TEST(TransportBurst, ThePlaybackActorTakesEverySeekAndThePauseAfter)
    {
        test_support::TempDir ipc_folder("zevrat-transport-burst");
        auto runtime = test_support::current_thread();
        runtime->block_on([&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            store_manager::StoreManager store;
            store::Project project;
            project.id = "p";
            EXPECT_TRUE(co_await store.handle_command(
                GenericCommand { CommandKind(CommandKind::ProjectCreate { std::move(project) }) }));
            auto ipc = co_await ipc::IpcManager::start(ipc_folder.path());
            ZV_CO_ASSERT(ipc.has_value());
            auto [commands, command_receiver] = rt::bounded<GenericCommand>(10000);
            playback::PlaybackActorOptions options;
            options.spawn_service = [executor](zevrat::service::PlaybackArgs)
                -> asio::awaitable<Result<std::unique_ptr<playback::PlaybackService>>> {
                co_return std::unique_ptr<playback::PlaybackService>(std::make_unique<PlaybackFake>(executor));
            };
            auto actor = playback::spawn(playback::PlaybackActorContext { executor, std::move(ipc).value(),
                                             shared_pool::ConsumerPool(), store, std::move(commands), std::nullopt },
                std::move(options));
            EXPECT_TRUE(actor.register_project("p"));
            rt::spawn(executor, "burst", [](playback::PlaybackActorHandle actor) -> asio::awaitable<void> {
                for (int i = 0; i < burst; ++i)
                    EXPECT_TRUE(co_await actor.seek("p", seek_time(i)));
                EXPECT_TRUE(co_await actor.pause("p"));
            }(actor));
            EXPECT_EQ(co_await told_at_last<CommandKind::PlaybackUpdate>(command_receiver), 3)
                << "reports at the last seek";
            EXPECT_TRUE(actor.unregister_project("p"));
        }());
    }

    TEST(TransportBurst, ThePlayerActorTakesEverySeekAndThePauseAfter)
    {
        auto runtime = test_support::current_thread();
        auto [commands, command_receiver] = rt::bounded<GenericCommand>(10000);
        player::PlayerActorContext context;
        context.spawn_service
            = [executor = runtime->executor()](
                  zevrat::service::PlayerArgs) -> asio::awaitable<Result<std::unique_ptr<player::PlayerService>>> {
            co_return std::unique_ptr<player::PlayerService>(std::make_unique<PlayerFake>(executor));
        };
        context.commands = std::move(commands);
        context.framebuffers = [](std::vector<zevrat::window::ChannelFrame>) -> Result<void> { return {}; };
        auto actor = player::PlayerActor::spawn(runtime->executor(), std::move(context));
        runtime->block_on([&]() -> asio::awaitable<void> {
            EXPECT_TRUE(actor.register_session("p", "preview", {}, false));
            rt::spawn(co_await asio::this_coro::executor, "burst",
                [](player::PlayerActorHandle actor) -> asio::awaitable<void> {
                    for (int i = 0; i < burst; ++i)
                        EXPECT_TRUE(co_await actor.seek("preview", seek_time(i)));
                    EXPECT_TRUE(co_await actor.pause("preview"));
                }(actor));
            EXPECT_EQ(co_await told_at_last<CommandKind::PlayerUpdate>(command_receiver), 3)
                << "reports at the last seek";
        }());
        // An actor that hung never ends: it is left to the runtime then.
        if (!::testing::Test::HasFailure())
            runtime->block_on(actor.shutdown());
    }

}
}
