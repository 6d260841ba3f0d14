#include "ipc/socket.hpp"

#include "process/main/forward.hpp"

#include "ipc/instance_lock.hpp"

#include <zevrat/rt/runtime.hpp>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstring>

namespace zevrat::ipc {

namespace {

    using asio::local::stream_protocol;
    using namespace std::chrono_literals;

    // Two descriptors of one connected socket, each owned by an asio socket.
    Result<Halves> split(rt::Executor const& executor, platform::OwnedHandle connected)
    {
        ZV_TRY(auto write_fd, connected.duplicate(), "Failed to split the IPC stream");
        asio::error_code ec;
        stream_protocol::socket read_socket(executor);
        read_socket.assign(stream_protocol(), connected.get(), ec);
        if (ec)
            return Error(fmt::format("Failed to split the IPC stream: {}", ec.message()));
        connected.release();
        stream_protocol::socket write_socket(executor);
        write_socket.assign(stream_protocol(), write_fd.get(), ec);
        if (ec)
            return Error(fmt::format("Failed to split the IPC stream: {}", ec.message()));
        write_fd.release();
        read_socket.non_blocking(true, ec);
        write_socket.non_blocking(true, ec);
        return Halves { std::make_shared<StreamHalf>(std::move(read_socket)),
            std::make_shared<StreamHalf>(std::move(write_socket)) };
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
        platform::shutdown_socket(m_socket.native_handle());
}

asio::awaitable<Result<Halves>> connect(IpcName name)
{
    ZV_CO_TRY(auto path, socket_path(name));
    auto executor = co_await asio::this_coro::executor;
    // A full backlog means the server is busy accepting: wait for it a while.
    for (int attempt = 0;; ++attempt) {
        auto when_busy = attempt >= 200 ? platform::WhenBusy::Fail : platform::WhenBusy::GiveNothing;
        ZV_CO_TRY(auto connected, platform::connect_local(path, when_busy));
        if (connected) {
            ZV_CO_TRY_VOID(platform::check_peer_is_this_user(connected->get()));
            co_return split(executor, std::move(*connected));
        }
        co_await rt::sleep(10ms);
    }
}

Listener::~Listener()
{
    // The descriptor stays with m_socket, which closes it and removes the file.
    if (m_watch)
        m_watch->release();
}

Result<std::unique_ptr<Listener>> Listener::create(std::filesystem::path path)
{
    // A stale socket of a process that died. Another instance starting at the
    // same moment would own the lock, so the file is replaced only while
    // holding it.
    auto may_replace_stale = [&] {
        // The main socket goes with the single-instance lock; any other
        // socket (tests, benchmarks) with a lock named after it.
        bool is_main = path.filename() == process::main::main_socket_name(path.parent_path());
        std::string lock_name = is_main ? process::main::single_instance_lock_name() : path.stem().string();
        auto lock = InstanceLock::acquire_or_reuse(path.parent_path(), lock_name);
        return lock.has_value() && *lock;
    };
    ZV_TRY(auto socket, platform::LocalListener::bind(path, may_replace_stale));
    return std::unique_ptr<Listener>(new Listener(std::move(socket)));
}

asio::awaitable<Result<Halves>> Listener::accept()
{
    auto executor = co_await asio::this_coro::executor;
    if (!m_watch)
        m_watch = std::make_unique<asio::posix::stream_descriptor>(executor, m_socket->handle());
    for (;;) {
        ZV_CO_TRY(auto connected, m_socket->accept());
        if (connected) {
            ZV_CO_TRY_VOID(platform::check_peer_is_this_user(connected->get()));
            co_return split(executor, std::move(*connected));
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
