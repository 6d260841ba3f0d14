/*
 * Opens, accepts and checks Unix-domain stream sockets that are reached through a path in the file
 * system. Connecting and binding both build their address through address_of, so an overlong path
 * fails before a socket exists. A listener remembers the inode of its socket file from bind until
 * its destructor, which uses it to decide whether the file may be removed. Accepting does not
 * check who connected; check_peer_is_this_user does that separately on a connected socket.
 */
#include <zevrat/platform/local_socket.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    Result<sockaddr_un> address_of(std::filesystem::path const& path)
    {
        ZV_TRY_VOID(check_socket_path(path));
        // Zeroed first, so the copied path, which has no terminator of its own, ends in a zero
        // byte.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::copy(path.native().begin(), path.native().end(), address.sun_path);
        return address;
    }

    int connect_to(int fd, sockaddr_un const& address)
    {
        return ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address));
    }

    int bind_to(int fd, sockaddr_un const& address)
    {
        return ::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address));
    }

    OwnedHandle new_socket()
    {
        return OwnedHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    }

    // Whether something answers at `address`.
    bool socket_is_live(sockaddr_un const& address)
    {
        OwnedHandle probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe.valid())
            return false;
        return connect_to(probe.get(), address) == 0 || errno == EAGAIN;
    }

}

Result<void> check_socket_path(std::filesystem::path const& path)
{
    // Equal length is refused too, since the terminating zero needs a byte: with Linux's 108-byte
    // sun_path, 107 bytes is the longest path accepted.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        return Error(fmt::format("IPC socket path too long: {}", path.native()));
    return {};
}

std::uint32_t effective_user_id()
{
    return ::geteuid();
}

Result<void> check_peer_is_this_user(NativeHandle socket)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    // The kernel fills these in as they were when the connection was made, so the peer cannot
    // supply its own values.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Error::from_errno("Failed to read the IPC peer's credentials", errno);
    return check_peer_user(PeerCredentials { credentials.uid }, effective_user_id());
}

// Gives a connected socket, an empty optional for a busy listener if the caller chose GiveNothing,
// or an error. With any other choice a full backlog is an error as well.
Result<std::optional<OwnedHandle>> connect_local(std::filesystem::path const& path, WhenBusy when_busy)
{
    ZV_TRY(auto address, address_of(path));
    OwnedHandle fd = new_socket();
    if (!fd.valid())
        return Error::from_errno("Failed to create an IPC socket", errno);
    if (connect_to(fd.get(), address) == 0)
        return std::optional<OwnedHandle>(std::move(fd));
    // Saved at once, because formatting the message below may overwrite errno.
    int error = errno;
    // A full backlog means the listener is busy accepting.
    if (error == EAGAIN && when_busy == WhenBusy::GiveNothing)
        return std::optional<OwnedHandle>();
    return Error::from_errno(fmt::format("Failed to connect to {}", path.native()), error);
}

void shutdown_socket(NativeHandle socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

Result<std::unique_ptr<LocalListener>> LocalListener::bind(
    std::filesystem::path path, std::function<bool()> const& may_replace_stale)
{
    ZV_TRY(auto address, address_of(path));
    OwnedHandle fd = new_socket();
    if (!fd.valid())
        return Error::from_errno("Failed to create the IPC socket", errno);

    // Only this user may connect: the folder is 0700 and the socket 0600.
    // The umask covers the moment between bind and chmod.
    mode_t previous = ::umask(0177);
    // A umask of 0177 leaves 0600 of the 0777 a socket file would otherwise get.
    int bound = bind_to(fd.get(), address);
    // Kept apart from errno, which the probe and the callback may change before the error is
    // reported.
    int bind_error = errno;
    // The order matters: the callback is asked only once the name is taken and nothing answered
    // there, and the file is unlinked only if it agrees.
    if (bound != 0 && bind_error == EADDRINUSE && !socket_is_live(address) && may_replace_stale()) {
        ::unlink(path.c_str());
        // Tried just once more: if another process has taken the name since the unlink, this fails
        // and is reported.
        bound = bind_to(fd.get(), address);
        bind_error = errno;
    }
    ::umask(previous);
    if (bound != 0)
        return Error::from_errno(fmt::format("Failed to bind {}", path.native()), bind_error);
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        int error = errno;
        return Error::from_errno(fmt::format("Failed to listen on {}", path.native()), error);
    }
    struct stat info { };
    ::stat(path.c_str(), &info);
    return std::make_unique<LocalListener>(std::move(path), std::move(fd), info.st_ino);
}

LocalListener::~LocalListener()
{
    m_handle.reset();
    // Remove the socket file only while it still is ours.
    struct stat info { };
    if (::stat(m_path.c_str(), &info) == 0 && info.st_ino == m_file_id)
        ::unlink(m_path.c_str());
}

Result<std::optional<OwnedHandle>> LocalListener::accept()
{
    // Cleared on each call, so the flag describes the latest accept only.
    m_resource_error = false;
    for (;;) {
        // Linux does not pass the listener's non-blocking mode on to accepted sockets, so both
        // flags are asked for again.
        int fd = ::accept4(m_handle.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return std::optional<OwnedHandle>(OwnedHandle(fd));
        int error = errno;
        // An interrupted call or a client that gave up while queued says nothing about the next
        // one, so accept is tried again.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        // An empty optional means no connection is waiting, which is not an error.
        if (error == EAGAIN || error == EWOULDBLOCK)
            return std::optional<OwnedHandle>();
        // Tells a shortage of descriptors or memory apart from other accept failures.
        m_resource_error = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        return Error::from_errno("Failed to accept an IPC connection", error);
    }
}

}
