#pragma once

// The source detect actor keeps the store's list of capture sources
// (displays, windows, cameras, microphones). It starts the `source_detect`
// service once, logs every list the service reports (window titles redacted)
// and turns it into one `sources.update` command: disconnected windows become
// removals, every other source is kept with its status. The first list after
// the start says `hard_refresh`. When the service ends, the store keeps the
// last list and no new process is started.
//
// One task on the main runtime selects over its request queue (8: the
// service's messages, put there by a forwarding task) and the runtime's
// cancellation token; it follows no broadcast and has no timer. Only that
// task touches its state; the forwarding task shares nothing with it but the
// queue. Each list waits only for room in the command queue, so the store
// receives the lists in the order the service sent them.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::source_detect {

// The target of the actor's and its forwarding task's log records.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::source_detect";

using service::SourceDetectServiceMessage;
using service::SourceMetadata;

// One running `source_detect` process: a `ServiceHandle` of that kind, or a
// test's script. Dropping it ends the process in the background.
class SourceDetectService {
public:
    virtual ~SourceDetectService() = default;
    // The service's messages; taken once. Fails when the process has exited
    // already or the receiver was taken.
    virtual asio::awaitable<Result<rt::Receiver<SourceDetectServiceMessage>>> take_receiver() = 0;
};

using SourceDetectServiceStarter = std::function<asio::awaitable<Result<std::unique_ptr<SourceDetectService>>>()>;

// The real starter: `zevrat service --service source_detect` over `manager`.
SourceDetectServiceStarter service_starter(ipc::IpcManager manager);

// The actor's queue. Nobody but the start-up keeps it; dropping it does not
// stop the actor, which holds a sender of its own.
struct SourceDetectActorHandle {
    static constexpr std::size_t request_capacity = 8;
    rt::Sender<SourceDetectServiceMessage> requests;
};

// The log line of one reported source: "-> [Screen { is_window: true }]
// (name=Redacted, id=.., status=Connected, authorized=true)"; a window's name
// is never shown.
std::string describe(SourceMetadata const& source);

// The `sources.update` command of one reported list.
store::commands::GenericCommand sources_update(std::vector<SourceMetadata> const& sources, bool hard_refresh);

// Starts the actor on `executor`; the service is started by the actor's
// task, so this neither waits nor fails. A start that fails ends the task
// with "Failed to initialize source detect actor: " and the error.
SourceDetectActorHandle spawn(rt::Executor const& executor, SourceDetectServiceStarter start_service,
    command::CommandSender commands, rt::CancellationToken shutdown);

}
