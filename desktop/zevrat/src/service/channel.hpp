#pragma once

// The service side's typed sending end: each service message becomes a
// `Payload` envelope on the IPC client's outgoing queue (4096 messages).
// Handlers and the tasks they start may call it from any task.

#include "ipc/client.hpp"
#include "service/types/payload.hpp"

#include <atomic>
#include <memory>

namespace zevrat::service {

template<typename Message> class ServiceChannel {
public:
    explicit ServiceChannel(std::shared_ptr<ipc::IpcClient> client)
        : m_client(std::move(client))
    {
    }

    // Success means queued, not delivered. A message that cannot be written
    // as JSON fails here and nothing is queued.
    asio::awaitable<Result<void>> send(Message message)
    {
        ZV_CO_TRY(auto value, PayloadCodec<Message>::encode(message));
        ipc::ServiceIpcMessage envelope = ipc::envelope::Payload { std::move(value) };
        auto sent = co_await m_client->send(std::move(envelope));
        if (!sent)
            m_closed->store(true);
        co_return sent;
    }

    // Never waits: false when the queue is full (the message is dropped).
    Result<bool> try_send(Message message)
    {
        ZV_TRY(auto value, PayloadCodec<Message>::encode(message));
        auto sent = m_client->try_send(ipc::envelope::Payload { std::move(value) });
        if (!sent)
            m_closed->store(true);
        return sent;
    }

    // True once a send found the connection closed (the main side gone), as
    // against a message that could not be written, which closes nothing.
    // Copies share it.
    bool closed() const { return m_closed->load(); }

private:
    std::shared_ptr<ipc::IpcClient> m_client;
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
};

}
