#pragma once

// The end of a connection to the main socket outside the main process: a
// service's two-way client, or a second instance's write-only one. The client
// moves envelopes between the socket and its queues and converts nothing.

#include "ipc/wire.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace zevrat::ipc {

inline constexpr std::size_t client_queue_capacity = 4096;

struct ConnectedClient;

// The sending side of a connection. Move-only; releasing it cancels the
// client's token, which stops its read and write loops.
class IpcClient {
public:
    IpcClient() = default;
    IpcClient(IpcClient&& other) noexcept;
    IpcClient& operator=(IpcClient&& other) noexcept;
    ~IpcClient();

    // Two-way: the incoming queue (4096 messages) is returned beside the
    // client. `Register` is not sent here.
    static asio::awaitable<Result<ConnectedClient>> connect(IpcPort port);
    static asio::awaitable<Result<IpcClient>> connect_write_only(IpcPort port);

    // Waits while 4096 messages are queued. Fails with "channel closed" once
    // the write loop has ended.
    asio::awaitable<Result<void>> send(ServiceIpcMessage message);

    // Never waits: true when queued, false when the queue is full (the
    // message is dropped), "Service IPC channel closed" once the write loop
    // has ended.
    Result<bool> try_send(ServiceIpcMessage message);

    // Waits until the write loop has written every queued message, or it has
    // ended, or `limit` has passed. True when everything was written.
    asio::awaitable<bool> drain(std::chrono::milliseconds limit);

    explicit operator bool() const { return static_cast<bool>(m_sender); }

    struct Progress;

private:
    IpcClient(rt::Sender<ServiceIpcMessage> sender, rt::CancellationToken token, std::shared_ptr<Progress> progress)
        : m_sender(std::move(sender))
        , m_token(std::move(token))
        , m_progress(std::move(progress))
    {
    }
    static asio::awaitable<Result<IpcClient>> open(IpcPort port, std::optional<rt::Sender<MainIpcMessage>> incoming);
    void release();

    rt::Sender<ServiceIpcMessage> m_sender;
    std::optional<rt::CancellationToken> m_token;
    std::shared_ptr<Progress> m_progress;
};

struct ConnectedClient {
    IpcClient client;
    rt::Receiver<MainIpcMessage> incoming;
};

// Hands a running instance its requests: `Register` 0, then the project
// request, then the deep-link request, each when given. Waits until the
// frames are written (at most 1 s) before closing.
asio::awaitable<Result<void>> forward_to_running_instance(
    IpcPort port, std::optional<std::string> project_path, std::optional<std::string> deep_link);

}
