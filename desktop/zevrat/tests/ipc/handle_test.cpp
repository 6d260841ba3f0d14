// Service handles driving real service processes: the built executable runs
// `service --service <name> --ipc <port>` as a child of the test.

#include "fixture.hpp"
#include "test_program.hpp"

#include "ipc/child_process.hpp"
#include "ipc/manager.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"
#include "service/services/echo.hpp"
#include "util/directory.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace zevrat::service {
namespace {

    using namespace std::chrono_literals;
    using services::echo::EchoArgs;
    using services::echo::EchoKind;
    using zevrat::testing::IpcTest;
    using Echo = ServiceHandle<EchoKind>;

    // A kind the dispatcher does not know: its name differs from "player"
    // only in letter case.
    struct MisspelledKind {
        static constexpr std::string_view name = "Player";
        static constexpr bool enable_gpu = false;
        using Args = EchoArgs;
        using Main = json::Value;
        using Service = json::Value;
    };

    class ServiceHandleTest : public IpcTest {
    protected:
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            zevrat::testing::use_test_program();
        }

        static asio::awaitable<ipc::IpcManager> start_manager()
        {
            auto folder = util::directory::ipc_dir();
            auto manager = co_await ipc::IpcManager::start(folder.value());
            EXPECT_TRUE(manager.has_value()) << manager.error().to_string();
            co_return std::move(manager).value();
        }

        template<typename Kind>
        static asio::awaitable<ServiceHandle<Kind>> spawn(ipc::IpcManager manager, typename Kind::Args args)
        {
            auto handle = co_await ServiceHandle<Kind>::spawn(std::move(manager), std::move(args));
            EXPECT_TRUE(handle.has_value()) << handle.error().to_string();
            co_return std::move(handle).value();
        }

        template<typename Kind> static asio::awaitable<ServiceStatus> wait_exited(ServiceHandle<Kind>& handle)
        {
            for (int i = 0; i < 1000; ++i) {
                auto status = co_await handle.status();
                if (status.is_exited())
                    co_return status;
                co_await rt::sleep(10ms);
            }
            co_return co_await handle.status();
        }

        template<typename Kind> static asio::awaitable<bool> wait_ready(ServiceHandle<Kind>& handle)
        {
            for (int i = 0; i < 1000; ++i) {
                auto status = co_await handle.status();
                if (status.phase == ServiceStatus::Phase::Ready)
                    co_return true;
                co_await rt::sleep(10ms);
            }
            co_return false;
        }
    };

    // The termination on its own, with a channel and a status broadcast the
    // test holds, on a manual clock: `Exit` is queued unless the exit is
    // recorded already; the wait follows the status and ends the moment the
    // exit arrives; a closed channel is an error only when the service then
    // fails to end in time, and the kill comes exactly at the time-out.
    TEST(ServiceTermination, ExitWaitFollowsTheStatus)
    {
        using namespace std::chrono_literals;
        struct Case {
            std::string_view name;
            bool closed; // the service's connection had ended
            bool full; // the channel's queue holds no room
            bool exited_before; // the exit was recorded before the call
            bool exits; // the exit is recorded once the termination is asked
            rt::Duration timeout;
            bool exit_queued;
            bool killed;
            int elapsed_ms;
            std::size_t exit_errors; // "failed to send Exit message to service"
            std::size_t closed_notes; // the debug line for a channel closed by a leaving service
        };
        Case const cases[] = {
            { "exits on Exit", false, false, false, true, 2s, true, false, 0, 0, 0 },
            { "already exited: nothing sent, no error", true, false, true, false, 2s, false, false, 0, 0, 0 },
            { "closed, then exits: no error", true, false, false, true, 2s, false, false, 0, 0, 1 },
            { "closed and never exits", true, false, false, false, 2s, false, true, 2000, 1, 0 },
            { "ignores Exit", false, false, false, false, 2s, true, true, 2000, 0, 0 },
            { "zero time-out kills at once", false, false, false, false, rt::Duration::zero(), true, true, 0, 0, 0 },
            { "full queue: Exit waits for room", false, true, false, true, 2s, true, false, 0, 0, 0 },
            { "full queue, never read", false, true, false, false, 2s, false, true, 2000, 0, 0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::CapturedLog log(log::Level::Debug);
            auto runtime = test_support::current_thread(rt::Clock::manual());
            auto [frames, frame_receiver] = rt::bounded<ipc::MainIpcMessage>(1);
            std::optional<rt::Receiver<ipc::MainIpcMessage>> received(std::move(frame_receiver));
            if (c.full) {
                EXPECT_EQ(
                    frames.try_send(ipc::MainIpcMessage(ipc::envelope::Args { json::Value(1) })), rt::TrySend::Sent);
            }
            if (c.closed)
                received.reset();
            auto [statuses, status_receiver] = rt::broadcast<ServiceStatus>(status_capacity);
            if (c.exited_before)
                (void)statuses.send(ServiceStatus::exited(true, false));
            detail::Control control { "P ", ipc::IpcChannel(7, std::move(frames)), rt::CancellationToken(),
                rt::CancellationToken(), std::move(status_receiver), ServiceStatus {} };
            auto kill = control.kill_token;
            auto terminating = control.terminating;

            auto elapsed = runtime->block_on([](detail::Control& control, rt::BroadcastSender<ServiceStatus> statuses,
                                                 bool exits, rt::Duration timeout) -> asio::awaitable<rt::Duration> {
                // The actor's part: the exit follows the request to leave.
                auto record_exit = [](rt::CancellationToken terminating,
                                       rt::BroadcastSender<ServiceStatus> statuses) -> asio::awaitable<void> {
                    co_await terminating.cancelled();
                    (void)statuses.send(ServiceStatus::exited(true, true));
                };
                auto executor = co_await asio::this_coro::executor;
                if (exits)
                    rt::spawn(executor, "record-exit", record_exit(control.terminating, statuses));
                auto start = co_await rt::now();
                co_await detail::terminate(control, timeout);
                co_return co_await rt::now() - start;
            }(control, statuses, c.exits, c.timeout));

            EXPECT_EQ(elapsed, std::chrono::milliseconds(c.elapsed_ms));
            EXPECT_TRUE(terminating.is_cancelled());
            EXPECT_EQ(kill.is_cancelled(), c.killed);
            if (received) {
                if (c.full) {
                    EXPECT_TRUE(received->try_recv()); // the filler
                }
                std::optional<ipc::MainIpcMessage> exit = received->try_recv();
                if (!exit && c.full && c.exit_queued) // the waiting sender has its room now
                    exit = runtime->block_on(received->recv());
                EXPECT_EQ(exit.has_value() && std::holds_alternative<ipc::envelope::Exit>(*exit), c.exit_queued);
            }
            EXPECT_EQ(log.count("P failed to send Exit message to service: Failed to send IPC message: channel closed"),
                c.exit_errors);
            EXPECT_EQ(log.count("P service had closed its channel before Exit was sent"), c.closed_notes);
            EXPECT_EQ(log.count("P service didn't terminate in time, killing it forcefully"), c.killed ? 1u : 0u);
        }
    }

    // Register -> Args -> Ready -> payload both ways -> Exit -> status 0. The
    // payload is sent before the service is ready and still arrives after
    // the arguments.
    TEST_F(ServiceHandleTest, EchoServiceRoundTripAndOrderlyExit)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start_manager();
            auto echo = co_await spawn<EchoKind>(manager, EchoArgs {});
            auto receiver = (co_await echo.take_receiver()).value();
            auto again = co_await echo.take_receiver();
            ZV_CO_ASSERT(again.is_error());
            EXPECT_NE(again.error().to_string().find("] service receiver is not available"), std::string::npos);

            json::Value hello = json::parse(R"({"n":1,"text":"héllo"})").value();
            auto sent = echo.send(hello);
            EXPECT_TRUE((co_await std::move(sent)).has_value());
            auto reply = co_await receiver.recv();
            ZV_CO_ASSERT(reply.has_value());
            EXPECT_EQ(*reply, hello);
            EXPECT_TRUE(co_await wait_ready(echo));

            co_await echo.terminate(std::chrono::duration_cast<rt::Duration>(5s));
            auto status = co_await echo.status();
            EXPECT_EQ(status, ServiceStatus::exited(true, true));
            EXPECT_FALSE(co_await receiver.recv()); // closed once the pump has ended
            // Asking again, as an owner's drop would, finds it gone: no error.
            co_await echo.terminate(std::chrono::duration_cast<rt::Duration>(5s));
            EXPECT_FALSE(m_sink->contains("failed to send Exit message to service"));
            EXPECT_TRUE(m_sink->contains("Spawning service 'ipc_echo' with IPC channel 1"));
            EXPECT_TRUE(m_sink->contains("] service is ready"));
            EXPECT_FALSE(m_sink->contains("service exited with status"));
        });
    }

    // A service that ignores Exit is killed once the time-out has passed.
    TEST_F(ServiceHandleTest, ServiceIgnoringExitIsKilled)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start_manager();
            auto echo = co_await spawn<EchoKind>(manager, EchoArgs { true });
            EXPECT_TRUE(co_await wait_ready(echo));
            co_await echo.terminate(std::chrono::duration_cast<rt::Duration>(200ms));
            EXPECT_TRUE(m_sink->contains("] service didn't terminate in time, killing it forcefully"));
            auto status = co_await wait_exited(echo);
            EXPECT_EQ(status, ServiceStatus::exited(false, true));
            EXPECT_TRUE(m_sink->contains("] termination timed out"));
        });
    }

    // A service killed from outside: the owner's receiver closes, the status
    // is a crash, and later sends fail.
    TEST_F(ServiceHandleTest, KilledServiceEndsItsChannel)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start_manager();
            auto echo = co_await spawn<EchoKind>(manager, EchoArgs {});
            auto receiver = (co_await echo.take_receiver()).value();
            EXPECT_TRUE(co_await wait_ready(echo));
            ::kill(static_cast<pid_t>(co_await echo.pid()), SIGKILL);
            EXPECT_FALSE(co_await receiver.recv());
            EXPECT_EQ(co_await echo.status(), ServiceStatus::exited(false, false));
            auto sent = echo.send(json::Value(1));
            auto result = co_await std::move(sent);
            ZV_CO_ASSERT(result.is_error());
            EXPECT_NE(result.error().to_string().find("] service is already terminated"), std::string::npos);
            EXPECT_TRUE(m_sink->contains("] service exited with status: signal: 9"));
            EXPECT_TRUE(co_await eventually([&] { return m_sink->contains("IPC connection closed for channel 1"); }));
        });
    }

    // A name the dispatcher does not know: the child registers, reads its
    // arguments, fails without sending Ready and exits with status 1.
    TEST_F(ServiceHandleTest, UnknownServiceExitsWithFailure)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start_manager();
            auto handle = co_await spawn<MisspelledKind>(manager, EchoArgs {});
            auto status = co_await wait_exited(handle);
            EXPECT_EQ(status, ServiceStatus::exited(false, false));
            EXPECT_TRUE(m_sink->contains("] service exited with status: exit code: 1"));
            EXPECT_FALSE(m_sink->contains("] service is ready"));
            auto receiver = co_await handle.take_receiver();
            ZV_CO_ASSERT(receiver.is_error());
            EXPECT_NE(receiver.error().to_string().find("name=Player"), std::string::npos);
            EXPECT_NE(receiver.error().to_string().find("] service is already terminated"), std::string::npos);
        });
    }

    // An owner that stops reading fills its queue and stalls the pump; the
    // pump still sees the service leave after Exit, so nothing is killed.
    TEST_F(ServiceHandleTest, StalledOwnerDoesNotBlockTermination)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start_manager();
            auto echo = co_await spawn<EchoKind>(manager, EchoArgs {});
            EXPECT_TRUE(co_await wait_ready(echo));
            for (int i = 0; i < 140; ++i) {
                auto sent = echo.send(json::Value(i));
                EXPECT_TRUE((co_await std::move(sent)).has_value());
            }
            // The echoes fill the owner's 128 entries; the pump then waits for room.
            auto receiver = (co_await echo.take_receiver()).value();
            for (int i = 0; i < 5000 && receiver.size() < handle_queue_capacity; ++i)
                co_await rt::sleep(1ms);
            EXPECT_EQ(receiver.size(), handle_queue_capacity);
            co_await echo.terminate(std::chrono::duration_cast<rt::Duration>(5s));
            EXPECT_EQ(co_await echo.status(), ServiceStatus::exited(true, true));
            EXPECT_FALSE(m_sink->contains("killing it forcefully"));
        });
    }

    // A player asked for medias it cannot serve (start offsets of -1, NaN
    // and 1e308) refuses each (its log says why) and goes on serving: it
    // answers a media update and ends cleanly when told.
    TEST_F(ServiceHandleTest, APlayerRefusesWhatItCannotServeAndGoesOn)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start_manager();
            PlayerArgs args { { PlayerMedia { "minus", store::MediaKind::Video, -1.0 },
                PlayerMedia { "nan", store::MediaKind::Audio, std::nan("") },
                PlayerMedia { "huge", store::MediaKind::Video, 1e308 } } };
            auto worker = co_await spawn<PlayerKind>(manager, std::move(args));
            EXPECT_TRUE(co_await wait_ready(worker));
            auto receiver = (co_await worker.take_receiver()).value();
            PlayerMainMessage update = player_main::MediaUpdate { "minus", "/nowhere.mp4", -1, 3 };
            auto sent = worker.send(std::move(update));
            EXPECT_TRUE((co_await std::move(sent)).has_value());
            auto answer = co_await receiver.recv();
            ZV_CO_ASSERT(answer);
            EXPECT_TRUE(std::holds_alternative<player_service::UpdatePlayer>(*answer));
            co_await worker.terminate(std::chrono::duration_cast<rt::Duration>(5s));
            EXPECT_EQ(co_await worker.status(), ServiceStatus::exited(true, true));
        });
    }

    // A service whose parent is killed ends by itself, says why, and exits
    // with status 1, even though the main process still holds its channel
    // open: an idle handler is ended as by `Exit` and the process goes at
    // once; a handler that does not end (Exit ignored) is left after 2 s.
    // The test adopts the orphan (subreaper) to read its status.
    TEST_F(ServiceHandleTest, ServiceEndsWhenItsParentIsKilled)
    {
        struct Case {
            char const* name;
            bool ignore_exit;
            bool left_busy;
        };
        for (auto const& c : { Case { "idle", false, false }, Case { "ignoring its end", true, true } }) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
            auto pid_file = std::filesystem::path(std::getenv("HOME")) / "grandchild.pid";
            auto err_file = std::filesystem::path(std::getenv("HOME")) / "grandchild.err";
            double gone_after = -1;
            run([&]() -> asio::awaitable<void> {
                auto manager = co_await start_manager();
                auto registered = (co_await manager.register_channel()).value();
                ipc::MainIpcMessage arguments = ipc::envelope::Args { json::to_value(EchoArgs { c.ignore_exit }) };
                auto queued = registered.channel.send(std::move(arguments));
                EXPECT_TRUE((co_await std::move(queued)).has_value());

                ipc::IpcPort port { manager.name(), registered.channel.id() };
                auto shell = ipc::ChildProcess::spawn("/bin/sh",
                    { "-c", "\"$0\" service --service ipc_echo --ipc \"$1\" > \"$3\" 2>&1 & echo $! > \"$2\"; wait",
                        zevrat::testing::zevrat_test_program().string(), port.to_string(), pid_file.string(),
                        err_file.string() });
                ZV_CO_ASSERT(shell.has_value());
                auto first = co_await registered.incoming.recv(); // the grandchild's Ready
                ZV_CO_ASSERT(first && std::holds_alternative<ipc::envelope::Ready>(*first));
                pid_t grandchild = 0;
                std::ifstream(pid_file) >> grandchild;
                ZV_CO_ASSERT(grandchild > 0);

                EXPECT_TRUE(shell->kill().has_value());
                auto const death = std::chrono::steady_clock::now();
                int status = -1;
                EXPECT_TRUE(co_await eventually(
                    [&] { return ::waitpid(grandchild, &status, WNOHANG) == grandchild; }, 10s));
                gone_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - death).count();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
                EXPECT_TRUE(co_await eventually([&] { return registered.channel.is_closed(); }));
            });
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
            std::ifstream in(err_file);
            std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The last line says whether the work was finished or cut off.
            EXPECT_EQ(errors.find("Parent process is dead, exiting immediately...") != std::string::npos, c.left_busy)
                << errors;
            EXPECT_EQ(errors.find("Parent process is dead; the service finished its work and exits")
                    != std::string::npos,
                !c.left_busy)
                << errors;
            EXPECT_EQ(errors.find("The service is still busy 2 s after its parent's death") != std::string::npos,
                c.left_busy)
                << errors;
            // Left only once the bound has passed.
            if (c.left_busy)
                EXPECT_GE(gone_after, 2.0);
        }
    }

}
}
