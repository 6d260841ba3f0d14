#pragma once

// Local stream sockets for the IPC channel, driven by asio. Every descriptor
// is close-on-exec and every write is sent with MSG_NOSIGNAL, so a child never
// inherits a connection and a dead peer never raises SIGPIPE. Both ends check
// that the peer runs under the same user id.

#include "ipc/wire.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/platform/local_socket.hpp>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace zevrat::ipc {

// Frames up to this size are read through the read buffer of a half, and
// as many of them as one read brings are decoded without another system call.
inline constexpr std::size_t read_buffer_size = 64 * 1024;

// A writer sends the frames already queued behind the one it waited for in
// one system call, up to these bounds.
inline constexpr std::size_t write_batch_frames = 64;
inline constexpr std::size_t write_batch_bytes = 256 * 1024;

// Encodes `first`, then what `queue` already holds behind it, into `batch`
// up to those bounds. `add` encodes one message and says whether to go on.
template<typename Queue, typename Message, typename Add>
void fill_batch(Queue& queue, std::string const& batch, Message first, Add&& add)
{
    if (!add(std::move(first)))
        return;
    for (std::size_t count = 1; count < write_batch_frames && batch.size() < write_batch_bytes; ++count) {
        auto next = queue.try_recv();
        if (!next || !add(std::move(*next)))
            return;
    }
}

// One half of a connection. The two halves of a connection are separate
// descriptors of one socket, used by separate tasks; closing one leaves the
// other usable. `shutdown` may be called from any thread and ends a pending
// read or write on both halves. Reads and writes are each used by one task at
// a time.
class StreamHalf {
public:
    explicit StreamHalf(asio::local::stream_protocol::socket socket);
    ~StreamHalf();
    StreamHalf(StreamHalf const&) = delete;
    StreamHalf& operator=(StreamHalf const&) = delete;

    // The body of the next frame, checked against the limits of `side`. The
    // view stays valid until the next read. The stream ending inside a frame
    // fails with "unexpected end of stream"; a header that lies about a huge
    // length costs only the bytes that really arrive.
    asio::awaitable<Result<std::string_view>> read_frame_body(Side side);

    // Writes every byte; a write that accepts nothing fails.
    asio::awaitable<Result<void>> write_all(std::string_view bytes);

    void shutdown();

private:
    // Until at least `size` bytes (at most `read_buffer_size`) are buffered.
    asio::awaitable<Result<void>> fill(std::size_t size);
    // Reads exactly `size` bytes straight into `data`, past the buffer.
    asio::awaitable<Result<void>> read_exact(char* data, std::size_t size);

    std::mutex m_mutex; // guards the descriptor against `shutdown` during close
    asio::local::stream_protocol::socket m_socket;
    std::unique_ptr<char[]> m_buffer; // allocated on the first read
    std::size_t m_begin { 0 };
    std::size_t m_end { 0 };
    std::string m_large; // the body of a frame larger than the buffer
};

using HalfPtr = std::shared_ptr<StreamHalf>;

struct Halves {
    HalfPtr read;
    HalfPtr write;
};

// Connects to the socket `name` stands for. A full backlog (the server busy)
// is retried for a short while; a missing socket, a refusal or a peer of
// another user fails at once.
asio::awaitable<Result<Halves>> connect(IpcName name);

// The listening socket of the main process. The socket file is 0600 in the
// 0700 `ipc` folder; the file is removed when the listener is destroyed.
class Listener {
public:
    // Binds `path`. A socket file left by a dead process is replaced only when
    // this process holds (or can take) the single-instance lock beside it;
    // a live socket makes creation fail.
    static Result<std::unique_ptr<Listener>> create(std::filesystem::path path);
    ~Listener();

    // The next connection from a process of this user. Connections from other
    // users are refused (closed) and reported as errors.
    asio::awaitable<Result<Halves>> accept();

    std::filesystem::path const& path() const { return m_socket->path(); }

    // Whether the last failed accept ran out of a resource (descriptors,
    // memory); the accept loop then backs off instead of spinning.
    bool last_error_was_resource() const { return m_socket->last_error_was_resource(); }

private:
    explicit Listener(std::unique_ptr<platform::LocalListener> socket)
        : m_socket(std::move(socket))
    {
    }
    std::unique_ptr<platform::LocalListener> m_socket;
    // Waits on the listening descriptor, which m_socket keeps owning.
    std::unique_ptr<asio::posix::stream_descriptor> m_watch;
};

// Reads one frame and decodes it as `T` (`ServiceIpcMessage` on the main side,
// `MainIpcMessage` on a client).
asio::awaitable<Result<ServiceIpcMessage>> read_service_frame(StreamHalf& half);
asio::awaitable<Result<MainIpcMessage>> read_main_frame(StreamHalf& half);

}
