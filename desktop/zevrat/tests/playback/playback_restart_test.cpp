// The playback actor's restart back-off, on the runtime's manual clock: a
// fake service that reports and crashes as soon as it starts is started
// again at once, then after waits that double up to 10 s, said once in the
// log; a minute without a crash starts the back-off over. And the look at
// a playing project's files, which runs only while a service plays.

#include "process/main/runtime/actors/playback/playback_actor.hpp"

#include <zevrat/rt/clock.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

namespace zevrat::process::main::runtime::actors::playback {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using zevrat::service::PlaybackServiceMessage;
    using zevrat::service::ServiceStatus;

    TEST(PlaybackRestartBackoff, WaitsGrowWhileCrashesComeBeforeACleanRun)
    {
        RestartBackoff backoff(PlaybackActorOptions {});
        struct Step {
            rt::Duration ran;
            rt::Duration delay;
            bool first;
        };
        Step const steps[] = {
            { 2s, 0ms, false }, // a first crash restarts at once
            { 0s, 500ms, true }, // crashing again soon after the restart: the back-off begins
            { 59s, 1000ms, false },
            { 1s, 2000ms, false },
            { 1s, 4000ms, false },
            { 1s, 8000ms, false },
            { 1s, 10000ms, false },
            { 1s, 10000ms, false }, // capped
            { 60s, 0ms, false }, // a clean minute: at once, and the back-off starts over
            { 1s, 500ms, true },
        };
        for (auto const& step : steps) {
            auto wait = backoff.after_crash(step.ran);
            EXPECT_EQ(wait.delay, step.delay);
            EXPECT_EQ(wait.first, step.first);
        }
        backoff.reset();
        EXPECT_EQ(backoff.after_crash(1s).delay, 0ms) << "a new session's first crash restarts at once";
    }

    // A service whose messages end when it "crashes": right after its first
    // report for the first `crash_at_once` starts, else when the test calls
    // `crash`.
    struct FakeServices {
        struct Service final : PlaybackService {
            std::shared_ptr<FakeServices> owner;
            std::optional<rt::Receiver<PlaybackServiceMessage>> messages;
            std::shared_ptr<bool> crashed;

            asio::awaitable<Result<void>> send(zevrat::service::PlaybackMainMessage) override
            {
                co_return Result<void> {};
            }
            asio::awaitable<Result<rt::Receiver<PlaybackServiceMessage>>> take_receiver() override
            {
                co_return std::move(*messages);
            }
            asio::awaitable<ServiceStatus> status() override
            {
                co_return *crashed ? ServiceStatus::exited(false, false) : ServiceStatus {};
            }
        };

        // The number of starts that crash at once, and what each reports first.
        std::size_t crash_at_once = 0;
        store::PlaybackStatus reported = store::PlaybackStatus::Paused;
        std::vector<rt::TimePoint> starts;
        std::optional<rt::Sender<rt::TimePoint>> started;
        // The last service that did not crash at once.
        std::optional<rt::Sender<PlaybackServiceMessage>> running;
        std::shared_ptr<bool> running_crashed;

        void crash()
        {
            *running_crashed = true;
            running.reset();
        }

        static PlaybackServiceSpawner spawner(std::shared_ptr<FakeServices> self)
        {
            return
                [self](
                    zevrat::service::PlaybackArgs args) -> asio::awaitable<Result<std::unique_ptr<PlaybackService>>> {
                    EXPECT_EQ(args.project_id, "p");
                    auto now = co_await rt::now();
                    self->starts.push_back(now);
                    auto [sender, receiver] = rt::bounded<PlaybackServiceMessage>(4);
                    auto service = std::make_unique<Service>();
                    service->messages = std::move(receiver);
                    service->crashed = std::make_shared<bool>(false);
                    if (self->starts.size() <= self->crash_at_once) {
                        // It gets through its start and reports, then crashes
                        // (the sender goes with this scope).
                        zevrat::service::playback_service::UpdatePlayback report { self->reported, 0, 3, {} };
                        EXPECT_EQ(sender.try_send(PlaybackServiceMessage(std::move(report))), rt::TrySend::Sent);
                        *service->crashed = true;
                    } else {
                        self->running = std::move(sender);
                        self->running_crashed = service->crashed;
                    }
                    (void)self->started->try_send(now);
                    co_return std::unique_ptr<PlaybackService>(std::move(service));
                };
        }
    };

    std::vector<rt::Duration> gaps(std::vector<rt::TimePoint> const& starts)
    {
        std::vector<rt::Duration> out;
        for (std::size_t i = 1; i < starts.size(); ++i)
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - starts[i - 1]));
        return out;
    }

    // The playback actor over `fakes`' services, on a store that holds the
    // project "p" made by `make`; none when the IPC manager cannot start.
    struct Started {
        PlaybackActorHandle actor;
        rt::Receiver<GenericCommand> commands; // what the actor sent the store
        rt::Receiver<rt::TimePoint> starts;    // each service start
    };

    asio::awaitable<std::optional<Started>> started_actor(store_manager::StoreManager& store,
        std::filesystem::path const& ipc_folder, std::shared_ptr<FakeServices> const& fakes, store::Project project,
        PlaybackActorOptions options = {})
    {
        auto executor = co_await asio::this_coro::executor;
        project.id = "p";
        EXPECT_TRUE(co_await store.handle_command(
            GenericCommand { CommandKind(CommandKind::ProjectCreate { std::move(project) }) }));
        auto ipc = co_await ipc::IpcManager::start(ipc_folder);
        EXPECT_TRUE(ipc.has_value());
        if (!ipc)
            co_return std::nullopt;
        auto [commands, command_receiver] = rt::bounded<GenericCommand>(1000);
        auto [started, started_receiver] = rt::bounded<rt::TimePoint>(100);
        fakes->started = std::move(started);
        options.spawn_service = FakeServices::spawner(fakes);
        auto actor = spawn(PlaybackActorContext { executor, std::move(ipc).value(), shared_pool::ConsumerPool(), store,
                               std::move(commands), std::nullopt },
            std::move(options));
        co_return Started { std::move(actor), std::move(command_receiver), std::move(started_receiver) };
    }

    TEST(PlaybackRestart, AServiceCrashingAtEachStartWaitsLongerEachTime)
    {
        test_support::CapturedLog log(zevrat::log::Level::Debug);
        test_support::TempDir ipc_folder("zevrat-playback-restart");
        auto fakes = std::make_shared<FakeServices>();
        fakes->crash_at_once = 8;
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([&]() -> asio::awaitable<void> {
            store_manager::StoreManager store;
            store::Project project;
            project.render_target.width = 64;
            project.render_target.height = 36;
            auto started = co_await started_actor(store, ipc_folder.path(), fakes, std::move(project));
            if (!started)
                co_return;
            auto& [actor, command_receiver, started_receiver] = *started;

            EXPECT_TRUE(actor.register_project("p"));
            // Eight crashes at once, then a ninth start that stays up.
            for (int i = 0; i < 9; ++i)
                EXPECT_TRUE(co_await started_receiver.recv());
            EXPECT_EQ(gaps(fakes->starts),
                (std::vector<rt::Duration> { 0ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 10000ms, 10000ms }));
            EXPECT_EQ(log.count("Playback service crashed again soon after its restart"), 1u);

            // A minute later it crashes: restarted at once; its successor
            // crashes at once and waits the first delay again.
            fakes->crash_at_once = 10;
            co_await rt::sleep(61s);
            auto crashed_at = co_await rt::now();
            fakes->crash();
            for (int i = 0; i < 2; ++i)
                EXPECT_TRUE(co_await started_receiver.recv());
            EXPECT_EQ(fakes->starts[9], crashed_at);
            EXPECT_EQ(fakes->starts[10] - fakes->starts[9], rt::Duration(500ms));
            EXPECT_EQ(log.count("Detected that playback service has crashed, restarting..."), 10u);
            EXPECT_EQ(log.count("Playback service crashed again soon after its restart"), 2u);
            EXPECT_TRUE(actor.unregister_project("p"));
        }());
    }

    // A service that crashes while playing: the store is told the playback
    // is paused at once, before the restart, also through a back-off's wait.
    TEST(PlaybackRestart, ACrashWhilePlayingIsToldAsPausedBeforeTheRestart)
    {
        test_support::TempDir ipc_folder("zevrat-playback-restart");
        auto fakes = std::make_shared<FakeServices>();
        fakes->crash_at_once = 2;
        fakes->reported = store::PlaybackStatus::Playing;
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([&]() -> asio::awaitable<void> {
            store_manager::StoreManager store;
            store::Project project;
            auto started = co_await started_actor(store, ipc_folder.path(), fakes, std::move(project));
            if (!started)
                co_return;
            auto& [actor, command_receiver, started_receiver] = *started;

            EXPECT_TRUE(actor.register_project("p"));
            // Two crashes, the second followed by a wait, then a start that stays up.
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(co_await started_receiver.recv());
            EXPECT_EQ(gaps(fakes->starts), (std::vector<rt::Duration> { 0ms, 500ms }));
            std::vector<std::pair<store::PlaybackStatus, double>> told;
            while (auto command = command_receiver.try_recv())
                if (auto const* update = command->kind.get_if<CommandKind::PlaybackUpdate>())
                    told.emplace_back(update->status, update->duration);
            using Status = store::PlaybackStatus;
            EXPECT_EQ(told,
                (std::vector<std::pair<Status, double>> {
                    { Status::Playing, 3 }, { Status::Paused, 3 }, { Status::Playing, 3 }, { Status::Paused, 3 } }));
            EXPECT_TRUE(actor.unregister_project("p"));
        }());
    }

    // The project's files are looked at every period while its service
    // reports Playing, and by no task once it reports anything else or the
    // project is unregistered.
    TEST(PlaybackRestart, TheFilesOfTheProjectAreLookedAtOnlyWhileItPlays)
    {
        test_support::TempDir ipc_folder("zevrat-playback-restart");
        auto fakes = std::make_shared<FakeServices>();
        auto looks = std::make_shared<std::atomic<std::size_t>>(0);
        PlaybackActorOptions options;
        options.check_recording = [looks](std::filesystem::path const& path, tasks::RecordingExpectation const&) {
            EXPECT_EQ(path, "/medias/m.mp4");
            ++*looks;
            return Result<void> {};
        };
        auto runtime = test_support::current_thread(rt::Clock::manual());
        runtime->block_on([&]() -> asio::awaitable<void> {
            store_manager::StoreManager store;
            store::Project project;
            store::Media media;
            media.id = "m";
            media.kind = store::MediaKind::Video;
            media.location = "/medias/m.mp4";
            media.duration = 3.0;
            media.status = store::MediaStatus(store::MediaStatus::Ready {});
            project.medias["m"] = media;
            auto started = co_await started_actor(store, ipc_folder.path(), fakes, std::move(project), options);
            if (!started)
                co_return;
            auto& [actor, command_receiver, started_receiver] = *started;
            EXPECT_TRUE(actor.register_project("p"));
            EXPECT_TRUE(co_await started_receiver.recv());
            auto report = [&](store::PlaybackStatus status) {
                zevrat::service::playback_service::UpdatePlayback update { status, 0, 3, {} };
                EXPECT_EQ(fakes->running->try_send(PlaybackServiceMessage(std::move(update))), rt::TrySend::Sent);
            };
            co_await rt::sleep(5s);
            auto const registered = looks->load();
            report(store::PlaybackStatus::Playing);
            co_await rt::sleep(2s);
            EXPECT_GE(looks->load(), registered + 4) << "not looked at every 0.5 s while it plays";
            report(store::PlaybackStatus::Paused);
            co_await rt::sleep(1s);
            auto const paused = looks->load();
            co_await rt::sleep(5s);
            EXPECT_EQ(looks->load(), paused) << "looked at while paused";
            report(store::PlaybackStatus::Playing);
            co_await rt::sleep(2s);
            EXPECT_GE(looks->load(), paused + 4) << "not looked at once it plays again";
            EXPECT_TRUE(actor.unregister_project("p"));
            co_await rt::sleep(1s);
            auto const unregistered = looks->load();
            co_await rt::sleep(5s);
            EXPECT_EQ(looks->load(), unregistered) << "looked at after the project was unregistered";
        }());
    }

}
}
