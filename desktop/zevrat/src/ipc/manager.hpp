#pragma once

// The main process's end of the IPC channel: one listening socket, one
// channel per service, and the requests of second instances published to
// whoever subscribed. The manager moves envelopes between connections and
// in-process queues; it never interprets a payload.

#include "ipc/messages.hpp"
#include "ipc/wire.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

namespace zevrat::ipc {

inline constexpr std::size_t channel_queue_capacity = 32;
inline constexpr std::size_t external_capacity = 32;

using SharedExternalMessage = std::shared_ptr<IpcExternalMessage const>;

// The main-process end of one channel, owned by a service handle. Copies
// share the outgoing queue; when every copy is gone the connection ends.
class IpcChannel {
public:
    IpcChannel() = default;
    IpcChannel(std::uint32_t id, rt::Sender<MainIpcMessage> sender)
        : m_id(id)
        , m_sender(std::move(sender))
    {
    }

    std::uint32_t id() const { return m_id; }

    // Waits for room among the 32 pending messages, then queues `message`.
    // Fails with "Failed to send IPC message: channel closed" once the
    // service's connection has ended.
    asio::awaitable<Result<void>> send(MainIpcMessage message);

    // Queues `message` if there is room, without waiting.
    rt::TrySend try_send(MainIpcMessage&& message) { return m_sender.try_send(std::move(message)); }

    bool is_closed() const { return m_sender.is_closed(); }

private:
    std::uint32_t m_id { 0 };
    rt::Sender<MainIpcMessage> m_sender;
};

struct RegisteredChannel {
    IpcChannel channel;
    rt::Receiver<ServiceIpcMessage> incoming;
};

struct IpcRegistry {
    std::map<std::uint32_t, rt::Sender<ServiceIpcMessage>> senders;
    std::map<std::uint32_t, rt::Receiver<MainIpcMessage>> receivers;
    rt::BroadcastSender<SharedExternalMessage> external;
    std::uint32_t next_id { 1 };
};

// A cheap handle; copies share the registry. The accept loop runs on the
// runtime that `start` was awaited on until that runtime ends.
class IpcManager {
public:
    // Listens on the main socket of this execution scope in `ipc_folder`.
    static asio::awaitable<Result<IpcManager>> start(std::filesystem::path ipc_folder);
    // The same on a socket named `name` (tests and benchmarks use a path).
    static asio::awaitable<Result<IpcManager>> start_on(IpcName name);

    IpcName const& name() const { return m_name; }

    asio::awaitable<Result<RegisteredChannel>> register_channel();
    asio::awaitable<rt::BroadcastReceiver<SharedExternalMessage>> subscribe_external();

private:
    IpcManager(IpcName name, std::shared_ptr<rt::Mutex<IpcRegistry>> state)
        : m_name(std::move(name))
        , m_state(std::move(state))
    {
    }
    IpcName m_name;
    std::shared_ptr<rt::Mutex<IpcRegistry>> m_state;
};

}
