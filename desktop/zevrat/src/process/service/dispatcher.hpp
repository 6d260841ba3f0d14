#pragma once

// The service process's main routine: connect back to the main process,
// register, wait for the arguments, and run the named service's handler.

#include "ipc/client.hpp"
#include "ipc/wire.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace zevrat::service {

// Where the dispatcher leaves its IPC client, so the runner can wait for the
// messages still queued after the dispatcher has returned.
struct ClientKeeper {
    std::shared_ptr<ipc::IpcClient> client;
};

// Completes with the handler's result, or the error of the step that failed
// before it ran ("Failed to receive arguments", "Expected arguments message",
// "Unknown service: <name>", the arguments' reading error...). The handler's
// shutdown token is cancelled with `end` too.
asio::awaitable<Result<void>> dispatch(ipc::IpcPort port, std::string service_name,
    std::shared_ptr<ClientKeeper> keeper, rt::CancellationToken end = {});

}
