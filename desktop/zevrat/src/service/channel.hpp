#pragma once

// The service side's typed sending end: each service message becomes a
// `Payload` envelope on the IPC client's outgoing queue (4096 messages).
// Handlers and the tasks they start may call it from any task.

#include "ipc/client.hpp"
#include "service/types/payload.hpp"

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
        co_return co_await m_client->send(std::move(envelope));
    }

    // Never waits: false when the queue is full (the message is dropped).
    Result<bool> try_send(Message message)
    {
        ZV_TRY(auto value, PayloadCodec<Message>::encode(message));
        return m_client->try_send(ipc::envelope::Payload { std::move(value) });
    }

private:
    std::shared_ptr<ipc::IpcClient> m_client;
};

}
