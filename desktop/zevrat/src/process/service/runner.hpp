#pragma once

#include "ipc/wire.hpp"

#include <zevrat/rt/cancel.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zevrat::service {

// How long the runner lets queued messages reach the main process before the
// process ends: the writer usually drains at once, these are the bounds.
struct DeliveryWait {
    std::chrono::milliseconds after_success { 300 };
    std::chrono::milliseconds after_failure { 1500 };
};

// Runs the dispatcher, reports a failure ("Service '<name>' failed with
// error: ..."), then waits until the IPC client's queue has drained (at most
// the delivery wait). Returns whether the service succeeded. Cancelling
// `end` ends the handler as `Exit` does: the service's parent has died, and
// the service finishes its work and ends by itself.
asio::awaitable<bool> run(
    std::string service_name, ipc::IpcPort port, DeliveryWait wait = {}, rt::CancellationToken end = {});

}
