/*
 * Turns plain notification values into store commands and queues them. A new notification gets a
 * random id and a creation time, while a set of changes is first rewritten as an update record by
 * `to_update`. Both then pass through `scoped_command`, which ties the command to one notification
 * id before it is sent. Build and send errors go back to the caller, except in `tell`, which logs
 * them.
 */
#include "process/main/runtime/actors/notification/notification.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/random.hpp>

namespace zevrat::process::main::runtime::actors::notification {

using store::commands::CommandKind;
using store::commands::GenericCommandBuilder;

WallClock system_wall_clock()
{
    return [] { return std::chrono::system_clock::now(); };
}

namespace {

    Result<store::commands::GenericCommand> scoped_command(CommandKind kind, std::string id)
    {
        GenericCommandBuilder builder;
        builder.kind(std::move(kind)).scope(store::Scope(store::NotificationScope { std::move(id) }));
        return builder.build();
    }

    // Splits a three-way change into a value and a clear flag. Progress set to 0.5 gives value 0.5
    // and clear false; `Clear` leaves the value empty with clear true; the default leaves the
    // value empty with clear false. The flag therefore always ends up holding a value, even for a
    // field that is kept.
    template<typename T> void apply(Clearable<T> change, std::optional<T>& value, std::optional<bool>& clear)
    {
        if (std::holds_alternative<Clear>(change)) {
            clear = true;
        } else if (auto* set = std::get_if<T>(&change)) {
            value = std::move(*set);
            clear = false;
        } else {
            clear = false;
        }
    }

    // The outer optional says whether the field changes, the inner one what to. Empty stays empty,
    // an engaged outer with an empty inner gives false, and an inner true gives true.
    std::optional<bool> set_or_false(std::optional<std::optional<bool>> change)
    {
        if (!change)
            return std::nullopt;
        return change->value_or(false);
    }

}

store::NotificationUpdate to_update(NotificationChanges changes)
{
    store::NotificationUpdate update;
    update.title = std::move(changes.title);
    apply(std::move(changes.description), update.description, update.clear_description);
    apply(changes.progress, update.progress, update.clear_progress);
    update.kind = changes.kind;
    update.foreground = set_or_false(changes.foreground);
    update.closeable = set_or_false(changes.closeable);
    update.closed = changes.closed;
    update.actions = std::move(changes.actions);
    return update;
}

asio::awaitable<Result<std::string>> create(
    command::CommandSender& commands, NewNotification notification, WallClock const& clock)
{
    auto id = platform::random_uuid();
    auto since_epoch = clock().time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero())
        co_return Error("second time provided was later than self");
    // Whole seconds and the remainder are converted apart, so 1.5 s after the epoch becomes 1 +
    // 500000000 / 1e9 = 1.5.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    store::Notification entity {
        .id = id,
        .created_at = static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9,
        .title = std::move(notification.title),
        .description = std::move(notification.description),
        .kind = notification.kind,
        .progress = notification.progress,
        .foreground = notification.foreground,
        .closeable = notification.closeable,
        .closed = false,
        .actions = std::move(notification.actions),
    };
    // The id is copied into both the entity and the scope, so the two agree and the original is
    // left to return.
    ZV_CO_TRY(auto command, scoped_command(CommandKind::NotificationCreate { std::move(entity) }, id));
    ZV_CO_TRY_VOID(co_await commands.send(std::move(command)));
    co_return id;
}

asio::awaitable<Result<void>> update(command::CommandSender& commands, std::string id, NotificationChanges changes)
{
    ZV_CO_TRY(
        auto command, scoped_command(CommandKind::NotificationUpdate { to_update(std::move(changes)) }, std::move(id)));
    ZV_CO_TRY_VOID(co_await commands.send(std::move(command)));
    co_return Result<void> {};
}

// `commands` is taken by value so that the reference `create` holds stays valid while the send
// waits. `target` is only a view and is read after that wait, so its text must outlive the
// coroutine.
asio::awaitable<void> tell(std::string_view target, command::CommandSender commands, store::NotificationKind kind,
    std::string title, std::string description)
{
    NewNotification notice;
    notice.title = std::move(title);
    notice.description = std::move(description);
    notice.kind = kind;
    notice.closeable = true;
    auto created = co_await create(commands, std::move(notice));
    if (created.is_error())
        ZV_ERROR(target, "Failed to create notification: {}", created.error().to_string());
}

}
