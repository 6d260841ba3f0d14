// Notifications end to end: created and deleted by the app handler, updated
// and closed by the notification handler.

#include "app_fixture.hpp"

#include <functional>

namespace zevrat::store_handlers {
namespace {

    using namespace testing;

    NotificationAction action(std::string label) { return NotificationAction { .label = std::move(label) }; }

    // Description, progress and the action list all start out filled, so a case that clears one of
    // them, or must leave it alone, has a visible value to check against.
    Notification stored(bool closed = false)
    {
        return Notification { .id = "n",
            .created_at = 10,
            .title = "Title",
            .description = "Described",
            .progress = 0.5,
            .closed = closed,
            .actions = { action("Open") } };
    }

    // The map key and the notification's own id are both "n". Commands reach the entry through
    // that id in their scope, so the two must stay equal.
    Root with_stored(bool closed = false)
    {
        Root root;
        root.app.notifications["n"] = stored(closed);
        return root;
    }

    // The target is named by the scope and not by the update itself. Passing another id, such as
    // "x", therefore addresses a notification that `with_stored` never put there.
    GenericCommand update(NotificationUpdate update, std::string id = "n")
    {
        return command(CommandKind::NotificationUpdate { std::move(update) }, Scope(NotificationScope { std::move(id) }));
    }

    TEST(NotificationHandlerTest, UpdatesRecordOnlyWhatTheyCarry)
    {
        // A patch's description has two levels of optional. An empty outer level means the field
        // is untouched, an engaged outer level holding `std::nullopt` means clear it, and an
        // engaged inner value sets it. Clearing therefore goes through `emplace(std::nullopt)`;
        // plain assignment of `std::nullopt` would empty the outer level and say "untouched"
        // instead.
        NotificationPatch described;
        described.description.emplace("New");
        NotificationPatch cleared;
        cleared.description.emplace(std::nullopt);
        // An engaged but empty list is a change in its own right: it wipes the actions, whereas a
        // default patch leaves them as they are.
        NotificationPatch no_actions;
        no_actions.actions = std::vector<NotificationAction> {};
        NotificationPatch progressed;
        progressed.progress.emplace(0.75);
        NotificationPatch closed;
        closed.closed = true;
        // `then` is an extra check on the stored notification after the command. It defaults to
        // null, so rows that only care about the patches can omit it.
        struct Case {
            char const* name;
            GenericCommand command;
            std::vector<NotificationPatch> expected;
            std::function<void(Notification const&)> then = nullptr;
        };
        // In `expected`, `{}` means that no notification patch was appended at all, while `{
        // NotificationPatch {} }` means that exactly one patch was appended and it carries no
        // change. The last two rows expect the former: a missing target or scope makes the command
        // a success without effect, not an error.
        Case const cases[] = {
            { "a description beats its clear flag",
                update({ .description = "New", .clear_description = true }), { described } },
            { "the clear flag alone clears", update({ .clear_description = true }), { cleared },
                [](Notification const& n) { EXPECT_FALSE(n.description); } },
            { "a false clear flag leaves the description", update({ .clear_description = false }),
                { NotificationPatch {} },
                [](Notification const& n) { EXPECT_EQ(n.description, "Described"); } },
            { "a progress beats its clear flag", update({ .progress = 0.75, .clear_progress = true }),
                { progressed } },
            { "an empty action list empties the list", update({ .actions = std::vector<NotificationAction> {} }),
                { no_actions }, [](Notification const& n) { EXPECT_TRUE(n.actions.empty()); } },
            { "an empty update appends an empty patch", update({}), { NotificationPatch {} } },
            { "closing a notification", command(CommandKind::NotificationClose {}, Scope(NotificationScope { "n" })),
                { closed }, [](Notification const& n) { EXPECT_TRUE(n.closed); } },
            { "an update of an unknown notification", update({ .title = "Lost" }, "x"), {} },
            { "an update without a notification scope", command(CommandKind::NotificationUpdate { { .title = "Lost" } }),
                {} },
        };
        // Each row gets its own harness and seed, so a cleared description or a closed flag cannot
        // leak into the next row.
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            Harness harness;
            harness.seed(with_stored());
            auto applied = harness.run(c.command);
            ASSERT_TRUE(applied) << applied.error().to_string();
            auto patches = patches_of<NotificationPatch>(*applied);
            EXPECT_EQ(patches, c.expected);
            // The comparison above covers only what the patches carry, so their address is checked
            // separately. Patches of other kinds in the list are passed over.
            for (auto const& patch : *applied) {
                if (patch.kind.get_if<NotificationPatch>()) {
                    EXPECT_EQ(patch.scope, Scope(NotificationScope { "n" }));
                }
            }
            // `at("n")` can rely on the entry, because it is seeded for each row and no row
            // deletes it.
            if (c.then)
                c.then(harness.store().root.app.notifications.at("n"));
        }
    }

    // The steps share one harness and build on each other: the stored notification starts closed,
    // is replaced, survives three deletes that miss it, and is removed by the last one.
    TEST(NotificationHandlerTest, CreateReplacesAndDeleteNeedsItsScope)
    {
        Harness harness;
        harness.seed(with_stored(true));

        // A new notification under a closed one's id replaces it whole.
        auto reopened = stored(false);
        reopened.title = "Again";
        auto created = harness.run(command(CommandKind::NotificationCreate { reopened }));
        ASSERT_TRUE(created);
        AppPatch inserted;
        // Creation is recorded on the app as an insert into its notification map, not as a
        // `NotificationPatch`; the whole new value travels in the patch.
        inserted.notifications_minsert["n"] = reopened;
        EXPECT_EQ(patches_of<AppPatch>(*created), std::vector { inserted });
        EXPECT_EQ(harness.store().root.app.notifications.at("n"), reopened);

        // The second scope is a project whose id is also "n". A matching id in the wrong kind of
        // scope must fail just like no scope at all, and with the same message.
        for (auto const& scope : { std::optional<Scope>(), std::optional(Scope(ProjectScope { "n" })) }) {
            auto failed = harness.run(command(CommandKind::NotificationDelete {}, scope));
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().to_string(), "NotificationDelete command must have a scope");
        }

        // With a proper scope but an unknown id, deletion succeeds and still appends one
        // `AppPatch`, an empty one. An update of an unknown notification appends none.
        auto unknown = harness.run(command(CommandKind::NotificationDelete {}, Scope(NotificationScope { "x" })));
        ASSERT_TRUE(unknown);
        EXPECT_EQ(patches_of<AppPatch>(*unknown), std::vector { AppPatch {} });

        auto deleted = harness.run(command(CommandKind::NotificationDelete {}, Scope(NotificationScope { "n" })));
        ASSERT_TRUE(deleted);
        EXPECT_TRUE(harness.store().root.app.notifications.empty());
    }

}
}
