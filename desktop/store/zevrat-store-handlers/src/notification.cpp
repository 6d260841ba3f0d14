// Changes to one stored notification. Creating and deleting notifications
// change the app's map and are the app handler's; the routing offers this
// handler only commands whose scope names a notification that exists.

#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    // Only what the update carries is recorded. A present description or
    // progress wins over its clear flag; foreground and closeable can be set
    // but never cleared again; actions replace the whole list.
    void record_update(NotificationUpdate const& update, NotificationPatchBuilder& builder)
    {
        if (update.title)
            builder.set_title(*update.title);
        if (update.description)
            builder.set_description(update.description);
        else if (update.clear_description.value_or(false))
            builder.set_description(std::nullopt);
        if (update.kind)
            builder.set_kind(*update.kind);
        if (update.progress)
            builder.set_progress(update.progress);
        else if (update.clear_progress.value_or(false))
            builder.set_progress(std::nullopt);
        if (update.foreground)
            builder.set_foreground(update.foreground);
        if (update.closeable)
            builder.set_closeable(update.closeable);
        if (update.closed)
            builder.set_closed(*update.closed);
        if (update.actions)
            builder.set_actions(*update.actions);
    }

    struct NotificationCase {
        NotificationPatchBuilder builder;
    };

    Result<Change> handle(NotificationCase& c, CommandKind::NotificationUpdate const& update)
    {
        record_update(update.update, c.builder);
        return Change::Commit;
    }

    Result<Change> handle(NotificationCase& c, CommandKind::NotificationClose const&)
    {
        // Closed, but kept until "notification.delete".
        c.builder.set_closed(true);
        return Change::Commit;
    }

}

Result<void> StateHandlers::notification(Notification const& notification, NotificationScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    NotificationCase context { NotificationPatchBuilder(notification, scope) };
    return commit_change(
        store_kinds::visit_notification(command.kind, cases_of(context), no_case), context.builder, patches);
}

}
