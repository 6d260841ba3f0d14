#pragma once

// Notifications are store entities; these helpers change them only by
// queuing "notification.create" and "notification.update" on the command
// queue, as the page would, scoped to the notification. They hold no lock
// and keep no state: one caller's create and its later updates stay in order
// because it awaits each send. A stopped command actor fails the call with
// "channel closed" and the command is dropped. Only `tell` logs.

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/types.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::notification {

// The wall clock `created_at` is read from; tests pass their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock system_wall_clock();

// What `create` is given; `closed` is always false on a new notification.
struct NewNotification {
    std::string title;
    std::optional<std::string> description;
    store::NotificationKind kind {};
    std::optional<double> progress;
    std::optional<bool> foreground;
    std::optional<bool> closeable;
    std::vector<store::NotificationAction> actions;
};

// A field of an update that may also be removed: kept (the default),
// cleared, or set.
struct Clear { };
template<typename T> using Clearable = std::variant<std::monostate, Clear, T>;

// One change per field; an empty optional keeps the field. `foreground` and
// `closeable` set without a value set false.
struct NotificationChanges {
    std::optional<std::string> title;
    Clearable<std::string> description;
    Clearable<double> progress;
    std::optional<store::NotificationKind> kind;
    std::optional<std::optional<bool>> foreground;
    std::optional<std::optional<bool>> closeable;
    std::optional<bool> closed;
    std::optional<std::vector<store::NotificationAction>> actions;
};

// Queues a new notification (a random version-4 id, `created_at` in seconds
// since the epoch by `clock`) and returns its id at once; the store holds it
// once the command actor has applied the command. Waits while the queue is
// full. Fails without sending when the clock lies before the epoch.
asio::awaitable<Result<std::string>> create(
    command::CommandSender& commands, NewNotification notification, WallClock const& clock = system_wall_clock());

// Tells the user once: a closeable notification of `kind` with `title` and
// `description`. A notification that cannot be queued is logged under
// `target` ("Failed to create notification: ...") and goes no further.
asio::awaitable<void> tell(std::string_view target, command::CommandSender commands, store::NotificationKind kind,
    std::string title, std::string description);

// Queues the changes for the notification `id`, whether or not the store
// holds it.
asio::awaitable<Result<void>> update(command::CommandSender& commands, std::string id, NotificationChanges changes);

// The update record of `changes`, as `update` sends it.
store::NotificationUpdate to_update(NotificationChanges changes);

}
