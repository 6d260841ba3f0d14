// Notifications are changed only through commands on the command queue,
// each scoped to its notification.

#include "process/main/runtime/actors/notification/notification.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors {
namespace {

    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    notification::WallClock clock_at(std::chrono::system_clock::duration since_epoch)
    {
        return [since_epoch] { return std::chrono::system_clock::time_point(since_epoch); };
    }

    store::NotificationScope const* notification_scope(GenericCommand const& command)
    {
        if (!command.scope)
            return nullptr;
        return std::get_if<store::NotificationScope>(&command.scope->value);
    }

    // Two creates make two ids, each command scoped to its own; `created_at`
    // keeps the fraction of the second; a new notification is never closed.
    TEST(NotificationHelpers, CreatesQueueScopedCommandsWithFreshIds)
    {
        auto [commands, queued] = rt::bounded<GenericCommand>(8);
        auto runtime = test_support::current_thread();
        notification::NewNotification first {
            .title = "Exporting", .kind = store::NotificationKind::Info, .progress = 0.0
        };
        notification::NewNotification second { .title = "Done", .kind = store::NotificationKind::Success };
        auto clock = clock_at(1'700'000'000s + 1500ms);
        auto a = runtime->block_on(notification::create(commands, first, clock));
        auto b = runtime->block_on(notification::create(commands, second, clock));
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
        EXPECT_EQ(a->size(), 36u);

        for (auto const& [id, title] : { std::pair { *a, "Exporting" }, std::pair { *b, "Done" } }) {
            SCOPED_TRACE(title);
            auto command = queued.try_recv();
            ASSERT_TRUE(command);
            auto scope = notification_scope(*command);
            ASSERT_TRUE(scope);
            EXPECT_EQ(scope->notification_id, id);
            EXPECT_FALSE(command->transaction || command->interaction || command->source_window);
            auto const* create = command->kind.get_if<CommandKind::NotificationCreate>();
            ASSERT_TRUE(create);
            EXPECT_EQ(create->notification.id, id);
            EXPECT_EQ(create->notification.title, title);
            EXPECT_DOUBLE_EQ(create->notification.created_at, 1'700'000'001.5);
            EXPECT_FALSE(create->notification.closed);
        }
        EXPECT_FALSE(queued.try_recv());
    }

    // Each change reaches exactly its field; kept fields stay absent and the
    // clear flags say false unless a clear was asked for.
    TEST(NotificationHelpers, UpdatesCarryOnlyTheirChanges)
    {
        struct Case {
            std::string_view name;
            notification::NotificationChanges changes;
            store::NotificationUpdate expected;
        };
        Case const cases[] = {
            { "progress only", { .progress = 0.25 },
                { .clear_description = false, .progress = 0.25, .clear_progress = false } },
            { "cleared progress", { .progress = notification::Clear {} },
                { .clear_description = false, .clear_progress = true } },
            { "cleared description and a new title",
                { .title = "Export cancelled", .description = notification::Clear {} },
                { .title = "Export cancelled", .clear_description = true, .clear_progress = false } },
            { "foreground and closeable set without a value",
                { .foreground = std::make_optional(std::optional<bool>()),
                    .closeable = std::make_optional(std::optional<bool>()) },
                { .clear_description = false, .clear_progress = false, .foreground = false, .closeable = false } },
            { "closed, kind and no actions",
                { .kind = store::NotificationKind::Failure,
                    .closed = true,
                    .actions = std::vector<store::NotificationAction> {} },
                { .clear_description = false,
                    .kind = store::NotificationKind::Failure,
                    .clear_progress = false,
                    .closed = true,
                    .actions = std::vector<store::NotificationAction> {} } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto [commands, queued] = rt::bounded<GenericCommand>(2);
            auto runtime = test_support::current_thread();
            ASSERT_TRUE(runtime->block_on(notification::update(commands, "n-1", c.changes)));
            auto command = queued.try_recv();
            ASSERT_TRUE(command);
            auto scope = notification_scope(*command);
            ASSERT_TRUE(scope);
            EXPECT_EQ(scope->notification_id, "n-1");
            auto const* update = command->kind.get_if<CommandKind::NotificationUpdate>();
            ASSERT_TRUE(update);
            EXPECT_EQ(update->update, c.expected);
        }
    }

    // A stopped command actor fails both helpers with "channel closed"; a
    // clock before the epoch fails `create` before anything is sent.
    TEST(NotificationHelpers, FailuresAreReturned)
    {
        auto runtime = test_support::current_thread();
        {
            auto [commands, queued] = rt::bounded<GenericCommand>(2);
            auto early = runtime->block_on(notification::create(commands, { .title = "t" }, clock_at(-1s)));
            ASSERT_FALSE(early);
            EXPECT_EQ(early.error().message(), "second time provided was later than self");
            EXPECT_FALSE(queued.try_recv());
        }
        auto [commands, queued] = rt::bounded<GenericCommand>(2);
        queued.close();
        auto created = runtime->block_on(notification::create(commands, { .title = "t" }));
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), "channel closed");
        auto updated = runtime->block_on(notification::update(commands, "n-1", { .closed = true }));
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message(), "channel closed");
    }

}
}
