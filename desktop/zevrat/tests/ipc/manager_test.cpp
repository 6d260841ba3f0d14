// The IPC manager and client over real sockets inside the test process.

#include "fixture.hpp"

#include "ipc/client.hpp"
#include "ipc/manager.hpp"
#include "ipc/socket.hpp"

#include <zevrat/rt/select.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::ipc {
namespace {

    using namespace std::chrono_literals;
    using zevrat::testing::IpcTest;

    // The refusal test's client, run under another user id: connects to the
    // socket (argv[1]), sends the frames (argv[2], in hex), and exits 0 once
    // the server has ended the stream (closed, or reset for the unread
    // frames; either may come before all of them are sent). A script, so
    // that the other user needs nothing of the checkout (which may sit in a
    // folder only its owner can enter).
    constexpr char const* foreign_client = R"(import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
try:
    s.sendall(bytes.fromhex(sys.argv[2]))
    sys.exit(0 if s.recv(1) == b"" else 3)
except (BrokenPipeError, ConnectionResetError):
    sys.exit(0)
)";

    std::string hex(std::string const& bytes)
    {
        std::string out;
        for (unsigned char c : bytes)
            out += fmt::format("{:02x}", c);
        return out;
    }

    class IpcManagerTest : public IpcTest {
    protected:
        IpcName socket_name(std::string_view stem)
        {
            return IpcName::file_system(std::filesystem::path(std::getenv("HOME")) / (std::string(stem) + ".sock"));
        }

        static asio::awaitable<IpcManager> start(IpcName name)
        {
            auto manager = co_await IpcManager::start_on(std::move(name));
            EXPECT_TRUE(manager.has_value()) << manager.error().to_string();
            co_return std::move(manager).value();
        }

        static asio::awaitable<ConnectedClient> connect(IpcName name, std::uint32_t id)
        {
            IpcPort port { std::move(name), id };
            auto connected = co_await IpcClient::connect(std::move(port));
            EXPECT_TRUE(connected.has_value()) << connected.error().to_string();
            auto op1 = connected->client.send(envelope::Register { id });
            auto sent = co_await std::move(op1);
            EXPECT_TRUE(sent.has_value());
            co_return std::move(connected).value();
        }

        static json::Value payload_of(std::optional<ServiceIpcMessage> const& message)
        {
            if (!message || !std::holds_alternative<envelope::Payload>(*message))
                return json::Value("not a payload");
            return std::get<envelope::Payload>(*message).value;
        }
    };

    // Services registered as 1 and 2 that connect in the opposite order are
    // each bound to their own queues, both ways.
    TEST_F(IpcManagerTest, ServicesConnectingOutOfOrder)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("order"));
            auto one = (co_await manager.register_channel()).value();
            auto two = (co_await manager.register_channel()).value();
            EXPECT_EQ(one.channel.id(), 1u);
            EXPECT_EQ(two.channel.id(), 2u);
            // Queued before anyone connected: arrives first.
            auto op2 = one.channel.send(envelope::Args { json::Value("for one") });
            EXPECT_TRUE((co_await std::move(op2)).has_value());
            auto op3 = two.channel.send(envelope::Args { json::Value("for two") });
            EXPECT_TRUE((co_await std::move(op3)).has_value());

            auto second = co_await connect(manager.name(), 2);
            auto first = co_await connect(manager.name(), 1);
            auto op4 = second.client.send(envelope::Payload { json::Value("from two") });
            (void)co_await std::move(op4);
            auto op5 = first.client.send(envelope::Payload { json::Value("from one") });
            (void)co_await std::move(op5);

            EXPECT_EQ(payload_of(co_await one.incoming.recv()), json::Value("from one"));
            EXPECT_EQ(payload_of(co_await two.incoming.recv()), json::Value("from two"));
            auto args_one = co_await first.incoming.recv();
            auto args_two = co_await second.incoming.recv();
            EXPECT_EQ(std::get<envelope::Args>(*args_one).value, json::Value("for one"));
            EXPECT_EQ(std::get<envelope::Args>(*args_two).value, json::Value("for two"));
        });
    }

    // A second connection claiming a bound id is dropped; the first goes on.
    TEST_F(IpcManagerTest, DuplicateRegisterLeavesFirstConnectionWorking)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("duplicate"));
            auto channel = (co_await manager.register_channel()).value();
            auto first = co_await connect(manager.name(), 1);
            auto op6 = first.client.send(envelope::Ready {});
            (void)co_await std::move(op6);
            EXPECT_TRUE(std::holds_alternative<envelope::Ready>(*co_await channel.incoming.recv()));

            auto intruder = co_await connect(manager.name(), 1);
            EXPECT_TRUE(co_await eventually([&] {
                return m_sink->contains(
                    "There was an error with an IPC connection: IPC channel with ID 1 does not exist");
            }));
            EXPECT_TRUE(m_sink->contains("Service connected with IPC channel ID 1"));
            (void)co_await intruder.incoming.recv(); // the intruder's stream is closed

            auto op7 = first.client.send(envelope::Payload { json::Value(7) });
            (void)co_await std::move(op7);
            EXPECT_EQ(payload_of(co_await channel.incoming.recv()), json::Value(7));
            auto op8 = channel.channel.send(envelope::Exit {});
            EXPECT_TRUE((co_await std::move(op8)).has_value());
            EXPECT_TRUE(std::holds_alternative<envelope::Exit>(*co_await first.incoming.recv()));
        });
    }

    TEST_F(IpcManagerTest, FirstFrameMustRegister)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("first"));
            IpcPort port { manager.name(), 1 };
            auto connected = (co_await IpcClient::connect(std::move(port))).value();
            auto op9 = connected.client.send(envelope::Ready {});
            (void)co_await std::move(op9);
            EXPECT_TRUE(co_await eventually([&] {
                return m_sink->contains(
                    "There was an error with an IPC connection: Expected a connect message, got Ready");
            }));
            // The manager closed the stream: the client's read loop sees it.
            EXPECT_FALSE(co_await connected.incoming.recv());
            EXPECT_TRUE(m_sink->contains("Failed to read IPC message: unexpected end of stream"));
        });
    }

    // Requests of one second instance reach a subscriber in order; an unknown
    // request is logged and skipped; Register and Ready are ignored.
    TEST_F(IpcManagerTest, ExternalRequestsInOrder)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("external"));
            auto requests = co_await manager.subscribe_external();
            IpcPort port { manager.name(), 0 };
            std::optional<std::string> project = "/projects/a";
            std::optional<std::string> deep_link = "zevrat://open";
            auto forwarded = co_await forward_to_running_instance(port, project, deep_link);
            EXPECT_TRUE(forwarded.has_value());
            auto open = co_await requests.recv();
            auto link = co_await requests.recv();
            EXPECT_EQ(*std::get<SharedExternalMessage>(open),
                IpcExternalMessage(external::RequestOpenProject { "/projects/a" }));
            EXPECT_EQ(*std::get<SharedExternalMessage>(link),
                IpcExternalMessage(external::RequestOpenDeepLink { "zevrat://open" }));

            auto client = (co_await IpcClient::connect_write_only(port)).value();
            auto op10 = client.send(envelope::Register { 0 });
            (void)co_await std::move(op10);
            auto op11 = client.send(envelope::Ready {});
            (void)co_await std::move(op11);
            auto op12 = client.send(envelope::Payload { json::parse(R"({"Foo":{}})").value() });
            (void)co_await std::move(op12);
            auto op13 = client.send(envelope::Register { 0 });
            (void)co_await std::move(op13);
            auto open_b = client.send(envelope::Payload {
                json::to_value(IpcExternalMessage(external::RequestOpenProject { "/projects/b" })) });
            (void)co_await std::move(open_b);
            auto next = co_await requests.recv();
            EXPECT_EQ(*std::get<SharedExternalMessage>(next),
                IpcExternalMessage(external::RequestOpenProject { "/projects/b" }));
            EXPECT_TRUE(m_sink->contains("Failed to parse external message: unknown variant `Foo`, expected "
                                         "`RequestOpenProject` or `RequestOpenDeepLink`"));
        });
    }

    // Without a subscriber the request is lost and the connection ends.
    TEST_F(IpcManagerTest, ExternalRequestBeforeAnySubscriberIsDropped)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("nobody"));
            IpcPort port { manager.name(), 0 };
            std::optional<std::string> project = "/p";
            auto forwarded = co_await forward_to_running_instance(port, project, std::nullopt);
            EXPECT_TRUE(forwarded.has_value());
            EXPECT_TRUE(co_await eventually(
                [&] { return m_sink->contains("Failed to send IPC message from external client: channel closed"); }));
        });
    }

    // 32 messages wait for a service that never connects; the 33rd waits too.
    TEST_F(IpcManagerTest, OutgoingQueueHoldsThirtyTwo)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("full"));
            auto registered = (co_await manager.register_channel()).value();
            for (int i = 0; i < 32; ++i)
                EXPECT_EQ(registered.channel.try_send(MainIpcMessage(envelope::Exit {})), rt::TrySend::Sent);
            auto [done, finished] = rt::oneshot<bool>();
            auto channel = registered.channel;
            rt::spawn(co_await asio::this_coro::executor, "blocked-send",
                [](IpcChannel channel, rt::OneshotSender<bool> done) -> asio::awaitable<void> {
                    auto op14 = channel.send(envelope::Exit {});
                    (void)co_await std::move(op14);
                    (void)done.send(true);
                }(channel, std::move(done)));
            auto event = co_await rt::select(finished, rt::Timeout::after(50ms));
            EXPECT_EQ(event.index(), 1u) << "the 33rd send did not wait";

            // Once the service connects and reads, the waiting send goes through.
            auto service = co_await connect(manager.name(), registered.channel.id());
            for (int i = 0; i < 33; ++i)
                EXPECT_TRUE(co_await service.incoming.recv());
            EXPECT_TRUE((co_await finished.recv()).has_value());
        });
    }

    // Bursts far larger than one write batch arrive complete and in order in
    // both directions, and `drain` reports them written.
    TEST_F(IpcManagerTest, BurstsCrossingWriteBatchesStayInOrder)
    {
        constexpr int count = 3000;
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("burst"));
            auto registered = (co_await manager.register_channel()).value();
            auto service = co_await connect(manager.name(), registered.channel.id());
            auto executor = co_await asio::this_coro::executor;
            // The main side sends from a task of its own while this one reads.
            auto sender = [](IpcChannel channel) -> asio::awaitable<void> {
                for (int i = 0; i < count; ++i) {
                    MainIpcMessage message = envelope::Payload { json::Value(i) };
                    (void)co_await channel.send(std::move(message));
                }
            };
            rt::spawn(executor, "burst-sender", sender(registered.channel));
            for (int i = 0; i < count; ++i) {
                ServiceIpcMessage message = envelope::Payload { json::Value(std::string(200, 'a' + i % 26)) };
                ZV_CO_ASSERT(service.client.try_send(std::move(message)).value());
            }
            for (int i = 0; i < count; ++i) {
                auto from_service = payload_of(co_await registered.incoming.recv());
                ZV_CO_ASSERT(from_service == json::Value(std::string(200, 'a' + i % 26)));
                auto from_main = co_await service.incoming.recv();
                ZV_CO_ASSERT(from_main && std::get<envelope::Payload>(*from_main).value == json::Value(i));
            }
            EXPECT_TRUE(co_await service.client.drain(1s));
        });
    }

    // A peer that goes away ends its channel: the next send fails.
    TEST_F(IpcManagerTest, ClosedPeerClosesTheChannel)
    {
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(socket_name("gone"));
            auto registered = (co_await manager.register_channel()).value();
            {
                auto service = co_await connect(manager.name(), registered.channel.id());
                (void)co_await service.client.drain(1s);
            }
            EXPECT_TRUE(co_await eventually([&] { return registered.channel.is_closed(); }));
            auto op15 = registered.channel.send(envelope::Exit {});
            auto sent = co_await std::move(op15);
            ZV_CO_ASSERT(sent.is_error());
            EXPECT_EQ(sent.error().to_string(), "Failed to send IPC message: channel closed");
            EXPECT_TRUE(
                m_sink->contains("Failed to read incoming IPC message, service is probably closed. Terminating: "));
            EXPECT_TRUE(m_sink->contains("IPC connection closed for channel 1"));
        });
    }

    // A client of another user is refused even when it can reach the socket.
    TEST_F(IpcManagerTest, ConnectionFromAnotherUserIsRefused)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run a client under another user id";
        // The system's Python: one found on PATH may sit in root's home, which
        // that user cannot enter.
        if (std::system("command -v setpriv >/dev/null && test -x /usr/bin/python3") != 0)
            GTEST_SKIP() << "needs setpriv and /usr/bin/python3 to run a client under another user id";
        auto open_folder = std::filesystem::temp_directory_path() / fmt::format("zevrat-ipc-open-{}", ::getpid());
        std::filesystem::create_directories(open_folder);
        ::chmod(open_folder.c_str(), 0777);
        auto path = open_folder / "main.sock";
        run([&]() -> asio::awaitable<void> {
            auto manager = co_await start(IpcName::file_system(path));
            auto requests = co_await manager.subscribe_external();
            ::chmod(path.c_str(), 0777); // let the kernel pass it: the peer check must refuse it

            std::string frames = encode_frame(ServiceIpcMessage(envelope::Register { 0 })).value()
                + encode_frame(ServiceIpcMessage(envelope::Payload {
                                   json::to_value(IpcExternalMessage(external::RequestOpenProject { "/foreign" })) }))
                      .value();
            // From the open folder: the test's own working folder may be closed to that user.
            std::string command = fmt::format(
                "cd '{}' && setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '{}' '{}' {}",
                open_folder.string(), foreign_client, path.string(), hex(frames));
            auto job = [command] { return std::system(command.c_str()); };
            int status = co_await rt::spawn_blocking(std::move(job));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(co_await eventually([&] {
                return m_sink->contains(
                    "There was an error with an incoming IPC connection: IPC peer runs as user 65534");
            }));
            EXPECT_FALSE(requests.try_recv().has_value());
        });
        std::filesystem::remove_all(open_folder);
    }

    // A second instance finds nobody listening: the connection fails at once.
    TEST_F(IpcManagerTest, ForwardingWithoutListenerFails)
    {
        run([&]() -> asio::awaitable<void> {
            IpcPort port { socket_name("absent"), 0 };
            std::optional<std::string> project = "/p";
            auto forwarded = co_await forward_to_running_instance(port, project, std::nullopt);
            ZV_CO_ASSERT(forwarded.is_error());
            EXPECT_NE(forwarded.error().to_string().find("No such file or directory"), std::string::npos);
        });
    }

    // try_send never waits: once the peer stops reading and 4096 messages are
    // queued it reports a full queue and drops the message.
    TEST_F(IpcManagerTest, ClientTrySendOnFullQueue)
    {
        run([&]() -> asio::awaitable<void> {
            auto path = std::filesystem::path(std::getenv("HOME")) / "silent.sock";
            auto listener = Listener::create(path).value(); // never accepts, never reads
            IpcPort port { IpcName::file_system(path), 1 };
            auto client = (co_await IpcClient::connect_write_only(port)).value();
            std::string filler(1024, 'x');
            std::size_t queued = 0;
            for (;;) {
                auto sent = client.try_send(envelope::Payload { json::Value(filler) });
                ZV_CO_ASSERT(sent.has_value());
                if (!sent.value())
                    break;
                ++queued;
                if (queued % 64 == 0)
                    co_await rt::sleep(1ms); // let the writer fill the socket buffer
            }
            EXPECT_GE(queued, client_queue_capacity);
            EXPECT_EQ(client.try_send(envelope::Ready {}).value(), false);
        });
    }

}
}
