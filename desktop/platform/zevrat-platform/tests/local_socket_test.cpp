/*
 * Binds Unix socket listeners in temporary folders and connects to them, to check who may take a
 * socket path and who may talk over it. A callback given to the bind decides whether a leftover
 * file may be replaced. Accepting hands over a connection whatever its user; the peer check is a
 * separate call that either end can make. One test forks a process of another user to see that
 * check fail on a real connection.
 */
#include "temp_folder.hpp"

#include <zevrat/platform/local_socket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    using namespace std::chrono_literals;

    // The next connection, waiting for it a while (the listener is non-blocking).
    std::optional<OwnedHandle> accept_soon(LocalListener& listener)
    {
        // An empty optional means that nobody waits yet, so the loop sleeps and asks again; an
        // error ends it at once. 2000 rounds of 5 ms give a peer at least ten seconds.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            auto accepted = listener.accept();
            if (accepted.is_error()) {
                ADD_FAILURE() << accepted.error().to_string();
                return std::nullopt;
            }
            if (*accepted)
                return std::move(*accepted);
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no connection arrived";
        return std::nullopt;
    }

    // Leaves a socket file behind that nobody listens on, like a crashed process.
    void leave_stale_socket(std::filesystem::path const& path)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::copy(path.native().begin(), path.native().end(), address.sun_path);
        // Binding creates the socket file, and closing the descriptor does not remove it. With no
        // listen call, a later connect finds the file but is refused, which tells a leftover from
        // a live socket.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)), 0);
        ::close(fd);
    }

    auto const never_replace = [] { return false; };

    TEST(LocalSocketTest, ConnectsToListenerOfSameUserWithPrivateFile)
    {
        testing::TempFolder folder;
        auto path = folder.path() / "main";
        auto listener = LocalListener::bind(path, never_replace).value();
        struct stat info { };
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // Connecting completes once the connection is queued at the listener, so one thread can
        // connect first and accept afterwards.
        auto client = connect_local(path, WhenBusy::Fail).value();
        ASSERT_TRUE(client.has_value());
        auto server = accept_soon(*listener);
        ASSERT_TRUE(server.has_value());
        EXPECT_TRUE(check_peer_is_this_user(client->get()).has_value());
        EXPECT_TRUE(check_peer_is_this_user(server->get()).has_value());
        EXPECT_FALSE(listener->accept().value().has_value()) << "nothing else waits";

        listener.reset();
        EXPECT_FALSE(std::filesystem::exists(path)) << "the listener removes its file";
    }

    TEST(LocalSocketTest, ListenerLeavesAFileThatIsNoLongerItsOwn)
    {
        testing::TempFolder folder;
        auto path = folder.path() / "main";
        auto listener = LocalListener::bind(path, never_replace).value();
        // Frees the path while the first listener still runs, so that the successor can bind
        // there. The file is then the successor's, and ending the first listener must not delete
        // it just because the path matches.
        std::filesystem::remove(path);
        auto successor = LocalListener::bind(path, never_replace).value();
        listener.reset();
        EXPECT_TRUE(std::filesystem::exists(path));
    }

    TEST(LocalSocketTest, StaleSocketIsReplacedOnlyWhenAllowed)
    {
        testing::TempFolder folder;
        auto path = folder.path() / "main";
        leave_stale_socket(path);
        auto refused = LocalListener::bind(path, never_replace);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().to_string(), "Failed to bind " + path.string() + ": Address already in use (os error 98)");

        auto replaced = LocalListener::bind(path, [] { return true; });
        ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
        EXPECT_TRUE(connect_local(path, WhenBusy::Fail).value().has_value());
    }

    TEST(LocalSocketTest, LiveSocketIsNeverReplaced)
    {
        testing::TempFolder folder;
        auto path = folder.path() / "main";
        auto live = LocalListener::bind(path, never_replace).value();
        bool asked = false;
        // The callback would permit the replacement and records that it ran. `asked` has to stay
        // false: the bind fails without consulting it when somebody listens on the path.
        auto second = LocalListener::bind(path, [&] { return asked = true; });
        EXPECT_TRUE(second.is_error());
        EXPECT_FALSE(asked);
    }

    TEST(LocalSocketTest, PathErrors)
    {
        testing::TempFolder folder;
        auto missing = folder.path() / "missing";
        auto connected = connect_local(missing, WhenBusy::Fail);
        ASSERT_TRUE(connected.is_error());
        EXPECT_EQ(connected.error().to_string(),
            "Failed to connect to " + missing.string() + ": No such file or directory (os error 2)");

        // sun_path holds 108 bytes on Linux, so the 120 characters of the name alone are too many,
        // however short the folder's path is.
        auto long_path = folder.path() / std::string(120, 'x');
        EXPECT_EQ(check_socket_path(long_path).error().to_string(), "IPC socket path too long: " + long_path.string());
        EXPECT_TRUE(connect_local(long_path, WhenBusy::Fail).is_error());
        EXPECT_TRUE(LocalListener::bind(long_path, never_replace).is_error());
    }

    TEST(LocalSocketTest, PeerOfAnotherUserIsRefused)
    {
        struct Case {
            char const* name;
            std::uint32_t peer;
            std::uint32_t own;
            char const* expected; // empty: accepted
        };
        Case const cases[] = {
            { "same user", 1000, 1000, "" },
            { "other user", 65534, 1000, "IPC peer runs as user 65534, not as this user" },
            { "root is no exception", 0, 1000, "IPC peer runs as user 0, not as this user" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Both ids are passed in as numbers, so the rule is tested without a second user. With
            // peer 0 and own 1000 the ids differ, and root is refused like anyone else.
            auto checked = check_peer_user(PeerCredentials { c.peer }, c.own);
            EXPECT_EQ(checked.is_error() ? checked.error().to_string() : "", c.expected);
        }
    }

    // The real road: a process of another user connects (the test opens the
    // file to everyone for it) and the listener's check refuses it.
    TEST(LocalSocketTest, ConnectionFromAnotherUserIsRefused)
    {
        if (effective_user_id() != 0)
            GTEST_SKIP() << "needs root to run a peer as another user";
        testing::TempFolder folder;
        auto path = folder.path() / "main";
        auto listener = LocalListener::bind(path, never_replace).value();
        // Connecting needs write permission on the socket file, which bind leaves at 0600, and
        // search permission on its folder. Without these changes the file system would turn the
        // peer away before the user check is reached.
        std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
        std::filesystem::permissions(path, std::filesystem::perms::all);

        // The child tells by its exit code where it stopped: 2 when it could not change user, 3
        // without a connection, 4 when it took root for its own user, 0 when all went as expected.
        // It leaves by _exit so that its copies of the listener and the folder are not destroyed,
        // which could remove files the parent still uses.
        pid_t peer = ::fork();
        ASSERT_GE(peer, 0);
        if (peer == 0) {
            if (::setuid(65534) != 0)
                ::_exit(2);
            auto connected = connect_local(path, WhenBusy::Fail);
            if (!connected.has_value() || !*connected)
                ::_exit(3);
            // The other side is root, not this user: refused here too.
            ::_exit(check_peer_is_this_user((*connected)->get()).is_error() ? 0 : 4);
        }
        auto server = accept_soon(*listener);
        ASSERT_TRUE(server.has_value());
        auto checked = check_peer_is_this_user(server->get());
        ASSERT_TRUE(checked.is_error());
        EXPECT_EQ(checked.error().to_string(), "IPC peer runs as user 65534, not as this user");
        int status = -1;
        ::waitpid(peer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

}
}
