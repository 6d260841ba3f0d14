// The state tree as a plain value: initial values, deep copies, equality, and
// the commands it holds.

#include "fixture.hpp"

#include <zevrat/store/json.hpp>

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using testing::small_store;

    TEST(TreeTest, NewStore)
    {
        Store const store;
        EXPECT_EQ(store.patch_sequence, 0u);
        EXPECT_TRUE(store.root.projects.empty());
        EXPECT_TRUE(store.root.project_loading_sessions.empty());
        EXPECT_FALSE(store.root.logs_dialog);
        EXPECT_TRUE(store.root.app.active_screen.is<ActiveScreen::NewProject>());
        EXPECT_TRUE(store.root.recorder.status.is<RecorderStatus::Initializing>());
        EXPECT_EQ(store.root.player.session_id, "");
        EXPECT_EQ(store.root.player.status, PlayerStatus::Idle);
        EXPECT_EQ(store.root.teleprompter.font_size, 16.0);
        EXPECT_EQ(store.root.account.status, AccountStatus::LoggedOut);
        EXPECT_FALSE(store.root.feedback_reporting.draft);
        EXPECT_FALSE(store.root.windows.teleprompter_window);

        auto const& s = store.root.settings;
        EXPECT_FALSE(s.loaded);
        EXPECT_FALSE(s.show_timeline_diagnostics);
        EXPECT_TRUE(s.use_source_timestamps_synchronization);
        EXPECT_EQ(s.playback_quality, PlaybackQuality::Balanced);
        EXPECT_TRUE(s.show_floating_recorder_labels);
        EXPECT_FALSE(s.show_recorder_preview_grid);
        EXPECT_FALSE(s.teleprompter_transparency);
        EXPECT_EQ(s.preferred_video_encoder, VideoEncoderKind::HardwareLegacy);
        EXPECT_FALSE(s.preserve_original_cursor);
        EXPECT_TRUE(s.show_screen_capture_overlay);
    }

    TEST(TreeTest, CopiesAreIndependent)
    {
        auto const store = small_store();
        auto copy = store.root.projects.at("p");
        copy.scenes.at("s").takes.clear();
        copy.scenes["other"] = Scene {};
        EXPECT_EQ(store.root.projects.at("p").scenes.size(), 1u);
        EXPECT_EQ(store.root.projects.at("p").scenes.at("s").takes.size(), 1u);
    }

    TEST(TreeTest, EqualityIgnoresInsertionOrder)
    {
        Store a;
        Store b;
        for (auto id : { "x", "y", "z" })
            a.root.app.advices[id] = Advice { id, std::nullopt, std::nullopt };
        for (auto id : { "z", "x", "y" })
            b.root.app.advices[id] = Advice { id, std::nullopt, std::nullopt };
        EXPECT_EQ(a, b);
        b.root.app.advices.at("y").message = "m";
        EXPECT_NE(a, b);
    }

    // One command type: the tree's menus and notification actions hold the
    // command that the page sends.
    static_assert(std::is_same_v<GenericCommand, commands::GenericCommand>);
    static_assert(std::is_same_v<decltype(NotificationAction::command),
        std::optional<store_core::Box<commands::GenericCommand>>>);
    static_assert(std::is_same_v<decltype(MenuItem::Item::command), store_core::Box<commands::GenericCommand>>);
    static_assert(CommandKind::count == 207);

    GenericCommand command(CommandKind kind)
    {
        return GenericCommand { std::move(kind), std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    }

    MenuItem menu_item(std::string id, GenericCommand command)
    {
        return MenuItem::Item { std::move(id), "Label", true, false, false, std::move(command), std::nullopt };
    }

    // A notification action carries a command, which may carry a notification
    // with actions again: copies and comparisons reach every level.
    TEST(TreeTest, RecursiveCommandsCopyAndCompareAtEveryDepth)
    {
        Notification inner;
        inner.id = "inner";
        inner.actions.push_back(NotificationAction { "deep", command(CommandKind::NotificationClose {}), {}, {} });
        Notification outer;
        outer.id = "outer";
        auto create = command(CommandKind::NotificationCreate { inner });
        create.scope = Scope(NotificationScope { "n" });
        outer.actions.push_back(NotificationAction { "open", create, {}, {} });

        auto copy = outer;
        EXPECT_EQ(copy, outer);
        auto& copied = *(*copy.actions[0].command)->kind.get_if<CommandKind::NotificationCreate>();
        copied.notification.actions[0].label = "changed";
        EXPECT_NE(copy, outer);
        auto const& original = *(*outer.actions[0].command)->kind.get_if<CommandKind::NotificationCreate>();
        EXPECT_EQ(original.notification.actions[0].label, "deep");

        Menu menu;
        menu.items.push_back(MenuItem::Submenu {
            "More", true, false, false, { menu_item("i", command(CommandKind::NotificationClose {})) } });
        auto menu_copy = menu;
        EXPECT_EQ(menu_copy, menu);
        menu_copy.items[0].get_if<MenuItem::Submenu>()->items.clear();
        EXPECT_EQ(menu.items[0].get_if<MenuItem::Submenu>()->items.size(), 1u);
    }

    // The tree holds the same command type that the page sends: any of the
    // command kinds, not only those the tree's own handlers build. A command
    // held in a notification action (and in a menu inside a command) keeps its
    // kind and fields through copies, equality, patches and both JSON forms,
    // and its secrets stay out of debug text at any depth.
    TEST(TreeTest, TheTreeHoldsEveryCommandKind)
    {
        struct Case {
            char const* name;
            GenericCommand command;
            // Parts of the notification's JSON text and of its debug text.
            char const* json;
            char const* debug;
            // Must not reach the debug text.
            char const* secret;
        };
        Menu menu;
        menu.items.push_back(menu_item("rename", command(CommandKind::ProjectNameUpdate { "Intro" })));
        menu.items.push_back(menu_item("login", command(CommandKind::RequestAccountAuthorize { "secret-token" })));
        auto scoped = command(CommandKind::ProjectNameUpdate { "Scoped" });
        scoped.scope = Scope(ProjectScope { "p" });
        scoped.transaction = 7;
        Case const cases[] = {
            { "a kind only the full command list has", command(CommandKind::ProjectNameUpdate { "Intro" }),
                R"("command":{"kind":{"kind":"project.name.update","name":"Intro"},"scope":null,)",
                R"(command: Some(GenericCommand { kind: ProjectNameUpdate { name: "Intro" }, scope: None,)", nullptr },
            { "envelope fields", scoped,
                R"({"kind":{"kind":"project.name.update","name":"Scoped"},"scope":{"kind":"Project","project_id":"p"},"transaction":7,)",
                R"(scope: Some(Project(ProjectScope { project_id: "p" })), transaction: Some(7),)", nullptr },
            { "a login token inside a menu inside a command", command(CommandKind::RequestContextMenuShow { menu }),
                R"({"kind":"request.account.authorize","token":"secret-token"})",
                R"(RequestAccountAuthorize { token: "<redacted>" })", "secret-token" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            NotificationAction action { "Act", c.command, std::nullopt, std::nullopt };

            // Copies are deep and compare by kind and fields.
            auto copy = action;
            EXPECT_EQ(copy, action);
            (*copy.command)->kind = CommandKind::ProjectNameUpdate { "Other" };
            EXPECT_NE(copy, action);
            EXPECT_EQ(**action.command, c.command);

            // A patch puts it into the tree, its inverse takes it out again.
            auto store = testing::small_store();
            NotificationPatch set;
            set.actions = std::vector { action };
            auto inverse = Store::apply_patch(store.root, GenericPatch(set, Scope(NotificationScope { "n" })));
            ASSERT_TRUE(inverse);
            auto const& held = store.root.app.notifications.at("n");
            ASSERT_EQ(held.actions.size(), 1u);
            EXPECT_EQ(**held.actions[0].command, c.command);
            ASSERT_TRUE(Store::apply_patch(store.root, *inverse));
            EXPECT_EQ(store, testing::small_store());

            // Both JSON forms read back to the same value.
            ASSERT_TRUE(Store::apply_patch(store.root, GenericPatch(set, Scope(NotificationScope { "n" }))));
            auto text = store_to_text(held);
            EXPECT_NE(text.find(c.json), std::string::npos) << text;
            auto from_text = store_from_text<Notification>(text);
            ASSERT_TRUE(from_text) << from_text.error().to_string();
            EXPECT_EQ(*from_text, held);
            auto from_value = store_from_value<Notification>(store_to_value(held));
            ASSERT_TRUE(from_value) << from_value.error().to_string();
            EXPECT_EQ(*from_value, held);
            auto root = store_from_text<Store>(store_to_text(store));
            ASSERT_TRUE(root) << root.error().to_string();
            EXPECT_EQ(*root, store);

            // Debug text prints the command's own, secrets redacted.
            auto debug = store_debug_text(held);
            EXPECT_NE(debug.find(c.debug), std::string::npos) << debug;
            if (c.secret) {
                EXPECT_EQ(debug.find(c.secret), std::string::npos) << debug;
                EXPECT_EQ(store_debug_text_alternate(store.root).find(c.secret), std::string::npos);
            }
        }
    }

    // A menu read from JSON holds the full command, and the menu's debug text
    // is the command's debug text.
    TEST(TreeTest, MenusReadAndPrintTheFullCommand)
    {
        auto menu = store_from_text<Menu>(
            R"({"items":[{"kind":"Item","id":"a","label":"Rename","enabled":true,"primary":false,"secondary":false,)"
            R"("command":{"kind":{"kind":"project.name.update","name":"N"},"scope":null,"transaction":null,)"
            R"("interaction":null,"source_window":null},"accelerator":null}]})");
        ASSERT_TRUE(menu) << menu.error().to_string();
        auto const* item = menu->items.at(0).get_if<MenuItem::Item>();
        ASSERT_TRUE(item);
        auto const* rename = item->command->kind.get_if<CommandKind::ProjectNameUpdate>();
        ASSERT_TRUE(rename);
        EXPECT_EQ(rename->name, "N");
        EXPECT_NE(store_debug_text(*menu).find("command: GenericCommand { kind: ProjectNameUpdate { name: \"N\" }"),
            std::string::npos)
            << store_debug_text(*menu);

        // An unknown kind inside a menu fails with the command reader's text.
        auto unknown = store_from_text<Menu>(
            R"({"items":[{"kind":"Item","id":"a","label":"L","enabled":true,"primary":false,"secondary":false,)"
            R"("command":{"kind":{"kind":"no.such.kind"}},"accelerator":null}]})");
        ASSERT_FALSE(unknown);
        EXPECT_NE(
            unknown.error().to_string().find("unknown variant `no.such.kind`, expected one of `"), std::string::npos)
            << unknown.error().to_string();
    }

    TEST(TreeTest, VariantNamesAsTheWireSpellsThem)
    {
        EXPECT_EQ(CommandKind { CommandKind::ProjectTimelineCutRange {} }.name(), "project.timeline.cut_range");
        EXPECT_EQ(CommandKind { CommandKind::ProjectNameUpdate {} }.variant_name(), "ProjectNameUpdate");
        EXPECT_EQ(ActiveScreen { ActiveScreen::Settings {} }.name(), "Settings");
        EXPECT_EQ(Scope::variant_names[Scope(ClipScope {}).index()], "Clip");
    }

}
}
