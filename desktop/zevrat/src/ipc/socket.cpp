#include "ipc/socket.hpp"

#include "ipc/instance_lock.hpp"

#include <zevrat/rt/runtime.hpp>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zevrat::ipc {

namespace {

    using asio::local::stream_protocol;
    using namespace std::chrono_literals;

    struct Fd {
        int fd = -1;
        explicit Fd(int fd)
            : fd(fd)
        {
        }
        Fd(Fd&& other) noexcept
            : fd(std::exchange(other.fd, -1))
        {
        }
        Fd(Fd const&) = delete;
        ~Fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
        int release() { return std::exchange(fd, -1); }
    };

    Result<sockaddr_un> address_of(std::filesystem::path const& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof(address.sun_path))
            return Error(fmt::format("IPC socket path too long: {}", path.native()));
        std::copy(path.native().begin(), path.native().end(), address.sun_path);
        return address;
    }

    Result<void> check_peer(int fd)
    {
        ucred credentials {};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            return Error::from_errno("Failed to read the IPC peer's credentials", errno);
        if (credentials.uid != ::geteuid())
            return Error(fmt::format("IPC peer runs as user {}, not as this user", credentials.uid));
        return {};
    }

    // Two descriptors of one connected socket, each owned by an asio socket.
    Result<Halves> split(rt::Executor const& executor, Fd connected)
    {
        int second = ::fcntl(connected.fd, F_DUPFD_CLOEXEC, 0);
        if (second < 0)
            return Error::from_errno("Failed to split the IPC stream", errno);
        Fd write_fd(second);
        asio::error_code ec;
        stream_protocol::socket read_socket(executor);
        read_socket.assign(stream_protocol(), connected.fd, ec);
        if (ec)
            return Error(fmt::format("Failed to split the IPC stream: {}", ec.message()));
        connected.release();
        stream_protocol::socket write_socket(executor);
        write_socket.assign(stream_protocol(), write_fd.fd, ec);
        if (ec)
            return Error(fmt::format("Failed to split the IPC stream: {}", ec.message()));
        write_fd.release();
        read_socket.non_blocking(true, ec);
        write_socket.non_blocking(true, ec);
        return Halves { std::make_shared<StreamHalf>(std::move(read_socket)),
            std::make_shared<StreamHalf>(std::move(write_socket)) };
    }

    // Whether something answers on `path`.
    bool socket_is_live(sockaddr_un const& address)
    {
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.fd < 0)
            return false;
        return ::connect(probe.fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0
            || errno == EAGAIN;
    }

    template<typename T, typename Decode>
    asio::awaitable<Result<T>> read_frame(StreamHalf& half, Side side, Decode decode)
    {
        ZV_CO_TRY(auto body, co_await half.read_frame_body(side));
        co_return decode(body);
    }

}

StreamHalf::StreamHalf(stream_protocol::socket socket)
    : m_socket(std::move(socket))
{
}

StreamHalf::~StreamHalf()
{
    std::lock_guard lock(m_mutex);
    asio::error_code ignored;
    m_socket.close(ignored);
}

asio::awaitable<Result<void>> StreamHalf::read_exact(char* data, std::size_t size)
{
    asio::error_code ec;
    std::size_t got
        = co_await asio::async_read(m_socket, asio::buffer(data, size), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof || (!ec && got < size))
        co_return Error("unexpected end of stream");
    if (ec)
        co_return Error(ec.message());
    co_return Result<void> {};
}

asio::awaitable<Result<void>> StreamHalf::fill(std::size_t size)
{
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(read_buffer_size);
    if (m_begin == m_end)
        m_begin = m_end = 0;
    if (m_begin + size > read_buffer_size) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end - m_begin < size) {
        // One read takes whatever the peer has written so far, so a burst of
        // small frames costs one system call.
        asio::error_code ec;
        std::size_t got
            = co_await m_socket.async_read_some(asio::buffer(m_buffer.get() + m_end, read_buffer_size - m_end),
                asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof || (!ec && got == 0))
            co_return Error("unexpected end of stream");
        if (ec)
            co_return Error(ec.message());
        m_end += got;
    }
    co_return Result<void> {};
}

asio::awaitable<Result<std::string_view>> StreamHalf::read_frame_body(Side side)
{
    if (!m_large.empty())
        std::string().swap(m_large); // the last frame was large: give it back
    std::array<unsigned char, 4> header {};
    ZV_CO_TRY_VOID(co_await fill(header.size()));
    std::memcpy(header.data(), m_buffer.get() + m_begin, header.size());
    m_begin += header.size();
    ZV_CO_TRY(std::size_t length, read_frame_length(header, side));

    if (length <= read_buffer_size) {
        ZV_CO_TRY_VOID(co_await fill(length));
        std::string_view body(m_buffer.get() + m_begin, length);
        m_begin += length;
        co_return body;
    }

    // Larger than the buffer: take what is buffered, then grow the body as
    // the bytes arrive, so a header that lies costs nothing.
    m_large.assign(m_buffer.get() + m_begin, m_end - m_begin);
    m_begin = m_end = 0;
    constexpr std::size_t chunk = 1 << 20;
    while (m_large.size() < length) {
        std::size_t start = m_large.size();
        std::size_t step = std::min<std::size_t>(chunk, length - start);
        m_large.resize(start + step);
        ZV_CO_TRY_VOID(co_await read_exact(m_large.data() + start, step));
    }
    co_return std::string_view(m_large);
}

asio::awaitable<Result<void>> StreamHalf::write_all(std::string_view bytes)
{
    asio::error_code ec;
    co_await asio::async_write(
        m_socket, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return Error(ec.message());
    co_return Result<void> {};
}

void StreamHalf::shutdown()
{
    std::lock_guard lock(m_mutex);
    if (m_socket.is_open())
        ::shutdown(m_socket.native_handle(), SHUT_RDWR);
}

asio::awaitable<Result<Halves>> connect(IpcName name)
{
    ZV_CO_TRY(auto path, socket_path(name));
    ZV_CO_TRY(auto address, address_of(path));
    auto executor = co_await asio::this_coro::executor;
    // A full backlog means the server is busy accepting: wait for it a while.
    for (int attempt = 0;; ++attempt) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.fd < 0)
            co_return Error::from_errno("Failed to create an IPC socket", errno);
        if (::connect(fd.fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0) {
            ZV_CO_TRY_VOID(check_peer(fd.fd));
            co_return split(executor, std::move(fd));
        }
        int error = errno;
        if (error != EAGAIN || attempt >= 200)
            co_return Error::from_errno(fmt::format("Failed to connect to {}", path.native()), error);
        co_await rt::sleep(10ms);
    }
}

Listener::Listener(std::filesystem::path path, int fd, std::uint64_t inode)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_inode(inode)
{
}

Listener::~Listener()
{
    m_watch.reset(); // closes m_fd
    // Remove the socket file only while it still is ours.
    struct stat info { };
    if (::stat(m_path.c_str(), &info) == 0 && info.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

Result<std::unique_ptr<Listener>> Listener::create(std::filesystem::path path)
{
    ZV_TRY(auto address, address_of(path));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0)
        return Error::from_errno("Failed to create the IPC socket", errno);

    // Only this user may connect: the folder is 0700 and the socket 0600.
    // The umask covers the moment between bind and chmod.
    mode_t previous = ::umask(0177);
    int bound = ::bind(fd.fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address));
    int bind_error = errno;
    if (bound != 0 && bind_error == EADDRINUSE && !socket_is_live(address)) {
        // A stale socket of a process that died. Another instance starting
        // at the same moment would own the lock, so remove the file only
        // while holding it.
        std::string lock_name = path.stem().string(); // "<scope>-zevrat_main"
        auto lock = InstanceLock::acquire_or_reuse(path.parent_path(), lock_name);
        if (lock.has_value() && *lock) {
            ::unlink(path.c_str());
            bound = ::bind(fd.fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address));
            bind_error = errno;
        }
    }
    ::umask(previous);
    if (bound != 0)
        return Error::from_errno(fmt::format("Failed to bind {}", path.native()), bind_error);
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.fd, SOMAXCONN) != 0)
        return Error::from_errno(fmt::format("Failed to listen on {}", path.native()), errno);
    struct stat info { };
    ::stat(path.c_str(), &info);
    auto listener = std::unique_ptr<Listener>(new Listener(std::move(path), fd.release(), info.st_ino));
    return listener;
}

asio::awaitable<Result<Halves>> Listener::accept()
{
    auto executor = co_await asio::this_coro::executor;
    if (!m_watch) {
        m_watch = std::make_unique<asio::posix::stream_descriptor>(executor, m_fd);
    }
    m_resource_error = false;
    for (;;) {
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            Fd connected(fd);
            auto peer = check_peer(fd);
            if (peer.is_error())
                co_return std::move(peer).error();
            co_return split(executor, std::move(connected));
        }
        int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            m_resource_error = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
            co_return Error::from_errno("Failed to accept an IPC connection", error);
        }
        asio::error_code ec;
        co_await m_watch->async_wait(
            asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return Error(fmt::format("Failed to wait for an IPC connection: {}", ec.message()));
    }
}

asio::awaitable<Result<ServiceIpcMessage>> read_service_frame(StreamHalf& half)
{
    return read_frame<ServiceIpcMessage>(half, Side::Main, decode_service_message);
}

asio::awaitable<Result<MainIpcMessage>> read_main_frame(StreamHalf& half)
{
    return read_frame<MainIpcMessage>(half, Side::Client, decode_main_message);
}

}
