#pragma once

// The service side's incoming pump: turns each `Payload` from the main
// process into the kind's main message for the handler's queue, and `Exit`
// into the handler's shutdown token. Records have the target
// `zevrat::process::service`.

#include "ipc/wire.hpp"
#include "service/types/payload.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>

namespace zevrat::service {

inline constexpr std::size_t handler_queue_capacity = 32;

template<typename Main>
asio::awaitable<void> incoming_pump(
    rt::Receiver<ipc::MainIpcMessage> incoming, rt::Sender<Main> handler, rt::CancellationToken shutdown)
{
    constexpr char const* target = "zevrat::process::service";
    for (;;) {
        auto envelope = co_await incoming.recv();
        if (!envelope) {
            ZV_ERROR(target, "Incoming IPC channel closed");
            co_return;
        }
        if (std::holds_alternative<ipc::envelope::Exit>(*envelope)) {
            ZV_DEBUG(target, "Received exit message, sending termination signal to handler...");
            shutdown.cancel();
            co_return;
        }
        if (std::holds_alternative<ipc::envelope::Args>(*envelope)) {
            ZV_WARN(target, "Unexpected message: Args");
            continue;
        }
        auto decoded = PayloadCodec<Main>::decode(std::move(std::get<ipc::envelope::Payload>(*envelope).value));
        if (decoded.is_error()) {
            ZV_ERROR(target, "Failed to deserialize incoming message: {}", json_error_debug(decoded.error()));
            continue;
        }
        if constexpr (!std::is_same_v<Main, SourceDetectMainMessage>) {
            auto forwarded = co_await handler.send(std::move(decoded).value());
            if (forwarded.is_error()) {
                ZV_ERROR(target, "Failed to forward incoming message: SendError {{ .. }}");
                co_return;
            }
        }
    }
}

}
