// The application menu follows the open project and reaches the window host
// only when it changed; a click sends the command stored for its id, from the
// application menu first, then from the last context menu.

#include "process/main/runtime/actors/menu/app_menu.hpp"
#include "process/main/runtime/actors/menu/menu_actor.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/store_handlers/handlers.hpp>

#include "../window/fixture.hpp"

namespace zevrat::process::main::runtime::actors::menu {
namespace {

    using store::ActiveScreen;
    using store::MenuItem;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    std::string flag(std::optional<bool> value)
    {
        return value ? (*value ? "1" : "0") : "-";
    }

    std::string scope_text(GenericCommand const& command)
    {
        if (!command.scope)
            return "";
        auto const* project = command.scope->get_if<store::ProjectScope>();
        return project ? " @" + project->project_id : " @other";
    }

    // One line per item, children indented: the label, the id, the command's
    // JSON and its project scope, the accelerator; " !flags" when an item is
    // not enabled, primary and secondary.
    void describe(std::vector<MenuItem> const& items, std::string indent, std::string& out)
    {
        auto flags = [](bool enabled, bool primary, bool secondary) {
            return enabled && primary && secondary ? "" : " !flags";
        };
        for (auto const& item : items) {
            out += indent;
            if (auto const* i = std::get_if<MenuItem::Item>(&item.value)) {
                out += i->label + " #" + i->id + " " + store::commands::write_command_kind_text(i->command->kind)
                    + scope_text(*i->command) + flags(i->enabled, i->primary, i->secondary);
                if (i->command->transaction || i->command->interaction || i->command->source_window)
                    out += " !ids";
                if (auto const& a = i->accelerator)
                    out += " ^" + a->key + " shift=" + flag(a->shift) + " meta=" + flag(a->meta) + " alt="
                        + flag(a->alt) + " control=" + flag(a->control) + " cmd=" + flag(a->cmd_or_control);
                out += "\n";
            } else if (auto const* s = std::get_if<MenuItem::Submenu>(&item.value)) {
                out += s->label + ":" + flags(s->enabled, s->primary, s->secondary) + "\n";
                describe(s->items, indent + "  ", out);
            } else if (auto const* b = std::get_if<MenuItem::Builtin>(&item.value)) {
                out += "builtin " + b->label + " "
                    + std::string(store::BuiltinMenuItem_names[static_cast<std::size_t>(b->item)])
                    + flags(b->enabled, b->primary, b->secondary) + "\n";
            } else if (auto const* sep = std::get_if<MenuItem::Separator>(&item.value)) {
                out += std::string("---") + flags(true, sep->primary, sep->secondary) + "\n";
            } else {
                out += "checkbox\n";
            }
        }
    }

    std::string menu_for(ActiveScreen screen)
    {
        store::Store store;
        store.root.app.active_screen = std::move(screen);
        auto built = build_app_menu(store);
        EXPECT_FALSE(built.is_error());
        std::string out;
        describe(built.value(), "", out);
        return out;
    }

    // The same in both shapes.
    std::string const view_and_help = R"(View:
  Open Teleprompter #open_teleprompter_view {"kind":"request.teleprompter_window.open"}
Help:
  Send Feedback #send_feedback {"kind":"feedback_reporting.dialog.open","initial_kind":{"kind":"Idea"}}
  Report Issue #report_issue {"kind":"feedback_reporting.dialog.open","initial_kind":{"kind":"Bug"}}
  ---
  View logs #open_logs_dialog {"kind":"logs_dialog.open","session_id":null}
  ---
  Check for updates... #check_for_updates {"kind":"request.check_for_updates"}
)";

    std::string const no_project_menu = R"(File:
  New Project #new_project {"kind":"app.active_screen.update","screen":{"kind":"NewProject"}}
Edit:
  builtin Cut Cut
  builtin Copy Copy
  builtin Paste Paste
  ---
  Preferences... #preferences {"kind":"app.active_screen.update","screen":{"kind":"Settings"}}
)" + view_and_help;

    std::string const project_menu = R"(File:
  New Project #new_project {"kind":"app.active_screen.update","screen":{"kind":"NewProject"}}
  ---
  Duplicate Project #duplicate_project {"kind":"request.project.duplicate","project_path":null,"project_id":"p1"}
  ---
  Export:
    Video #export_video {"kind":"request.project.export_video"} @p1
    Recordings #export_recordings {"kind":"request.project.export_recordings_dialog.open"} @p1
    Timeline #export_timeline {"kind":"request.project.export_timeline_dialog.open"} @p1
  ---
  Delete Project #delete_project {"kind":"request.project.delete","project_id":"p1","project_path":null}
  Close Project #close_project {"kind":"request.project.close"} @p1
Edit:
  Undo #undo {"kind":"request.undo"} @p1 ^KeyZ shift=0 meta=0 alt=0 control=0 cmd=1
  Redo #redo {"kind":"request.redo"} @p1 ^KeyZ shift=1 meta=0 alt=0 control=0 cmd=1
  ---
  builtin Cut Cut
  builtin Copy Copy
  builtin Paste Paste
  ---
  Delete all takes #delete_project_takes {"kind":"request.project.contents.delete","delete_medias":true,"delete_takes":true} @p1
  ---
  Preferences... #preferences {"kind":"app.active_screen.update","screen":{"kind":"Settings"}}
)" + view_and_help;

    // Only an open project counts: a loading project or the settings give
    // the menu without project items.
    TEST(AppMenu, ItsShapeFollowsTheActiveScreen)
    {
        struct Case {
            char const* name;
            ActiveScreen screen;
            std::string const& expected;
        };
        Case const cases[] = {
            { "new project", ActiveScreen::NewProject {}, no_project_menu },
            { "project loading", ActiveScreen::ProjectLoading { "s1" }, no_project_menu },
            { "settings", ActiveScreen::Settings {}, no_project_menu },
            { "project open", ActiveScreen::Project { "p1" }, project_menu },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(menu_for(c.screen), c.expected);
        }
    }

    TEST(AppMenu, TwoProjectsDifferOnlyInTheirIds)
    {
        auto first = menu_for(ActiveScreen::Project { "p1" });
        auto second = menu_for(ActiveScreen::Project { "p2" });
        EXPECT_NE(first, second);
        for (std::size_t at; (at = first.find("p1")) != std::string::npos;)
            first.replace(at, 2, "p2");
        EXPECT_EQ(first, second);
    }

    TEST(AppMenu, WindowItemsKeepTheTreeAndTheMapEveryCommand)
    {
        store::Store store;
        store.root.app.active_screen = ActiveScreen::Project { "p1" };
        auto items = build_app_menu(store).value();
        auto menu = to_window_menu(items);
        ASSERT_EQ(menu.items.size(), 4u);
        // Every command item at any depth, the three of Export too.
        EXPECT_EQ(menu.commands.size(), 16u);
        auto const& edit = std::get<zevrat::window::menu_item::Submenu>(menu.items[1]);
        auto const& undo = std::get<zevrat::window::menu_item::Item>(edit.items[0]);
        EXPECT_EQ(undo.id, "undo");
        ASSERT_TRUE(undo.accelerator);
        EXPECT_TRUE(undo.accelerator->wants_control());
        EXPECT_FALSE(undo.accelerator->shift);
        auto const& cut = std::get<zevrat::window::menu_item::Builtin>(edit.items[3]);
        EXPECT_EQ(cut.item, zevrat::window::BuiltinMenuItem::Cut);
        auto const& exports = std::get<zevrat::window::menu_item::Submenu>(
            std::get<zevrat::window::menu_item::Submenu>(menu.items[0]).items[4]);
        EXPECT_EQ(exports.label, "Export");
        EXPECT_EQ(exports.items.size(), 3u);
        EXPECT_EQ(*menu.commands.at("export_timeline").scope, store::Scope(store::ProjectScope { "p1" }));
    }

    // A menu actor over a real window actor on a fake window loop, and a
    // store manager with the state tree's handlers.
    struct MenuFixture {
        explicit MenuFixture(std::size_t store_capacity = store_manager::StoreManager::update_capacity,
            std::size_t command_capacity = 64)
            : w(command_capacity, default_location,
                store_manager::StoreManager(store_capacity, std::make_shared<store_handlers::StateHandlers>()))
        {
            auto [created, actor] = MenuActor::create(w.store, *w.actor, w.command_sender);
            handle.emplace(std::move(created));
            unstarted.emplace(std::move(actor));
        }
        ~MenuFixture() { handle.reset(); }

        static Result<window::UiLocation> default_location()
        {
            return window::UiLocation { zevrat::window::ui_location::Url { "http://127.0.0.1:34256/" } };
        }

        void start()
        {
            rt::spawn(w.runtime->executor(), "menu", MenuActor::run(std::move(*unstarted)));
            unstarted.reset();
        }

        void apply(CommandKind kind)
        {
            GenericCommand command { std::move(kind) };
            ASSERT_FALSE(w.run(w.store.handle_command(std::move(command))).is_error());
        }
        void open(std::string project)
        {
            apply(CommandKind::AppActiveScreenUpdate { ActiveScreen::Project { std::move(project) } });
        }
        void click(std::string id) { w.manager.raise(zevrat::window::event::MenuClicked { std::move(id) }); }

        std::size_t menus_sent()
        {
            auto packets = w.packets();
            return std::count(packets.begin(), packets.end(), "UpdateAppMenu(4)");
        }
        bool wait_for_menus(std::size_t count)
        {
            return w.manager.wait_for([&] { return menus_sent() >= count; });
        }

        // The next command's kind and project scope, or "none" after five
        // seconds.
        std::string next_kind()
        {
            auto command = w.next_command();
            return command ? window::testing::kind_text(*command) + scope_text(*command) : "none";
        }

        window::testing::ActorFixture w;
        std::optional<MenuActorHandle> handle;
        std::optional<MenuActor> unstarted;
    };

    // The first patch sends the menu; patches that keep the active screen
    // and history updates send nothing; each change of project sends again.
    // Updates are taken in order, so the count at each change shows that
    // nothing came between.
    TEST(MenuActor, SendsTheMenuOnlyWhenItChanged)
    {
        MenuFixture f;
        f.start();
        f.apply(CommandKind::AppActiveScreenUpdate { ActiveScreen::NewProject {} });
        ASSERT_TRUE(f.wait_for_menus(1));
        f.apply(CommandKind::AppActiveScreenUpdate { ActiveScreen::Settings {} });
        f.apply(CommandKind::AppActiveScreenUpdate { ActiveScreen::ProjectLoading { "s1" } });
        f.w.store.broadcast_history("p1", store_manager::ProjectHistory {});
        f.open("p1");
        ASSERT_TRUE(f.wait_for_menus(2));
        f.open("p1");
        f.w.store.broadcast_history("p1", store_manager::ProjectHistory {});
        f.open("p2");
        ASSERT_TRUE(f.wait_for_menus(3));
        EXPECT_EQ(f.menus_sent(), 3u);

        // The stored commands are those of the last menu sent.
        f.click("close_project");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.project.close"} @p2)");
    }

    // A copy is sent per click, the stored command stays for the next.
    TEST(MenuActor, EachClickSendsACopyOfTheCommand)
    {
        MenuFixture f;
        f.start();
        f.open("p1");
        ASSERT_TRUE(f.wait_for_menus(1));
        f.click("undo");
        f.click("undo");
        f.click("no_such_item");
        f.click("preferences");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.undo"} @p1)");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.undo"} @p1)");
        EXPECT_EQ(f.next_kind(), R"({"kind":"app.active_screen.update","screen":{"kind":"Settings"}})");
    }

    MenuItem context_item(std::string id, CommandKind kind)
    {
        return MenuItem(MenuItem::Item { std::move(id), "Item", true, true, false, GenericCommand { std::move(kind) },
            std::nullopt });
    }

    // An id of the application menu wins over the context menu's; a context
    // menu replaces the previous one's commands, an empty one too.
    TEST(MenuActor, ContextMenusAddCommandsBehindTheApplicationMenu)
    {
        MenuFixture f;
        f.start();
        f.open("p1");
        ASSERT_TRUE(f.wait_for_menus(1));
        std::vector<MenuItem> items { context_item("undo", CommandKind::RequestExit {}),
            MenuItem(MenuItem::Submenu { "More", true, true, false,
                { context_item("scene_delete", CommandKind::ProjectSceneDelete {}) } }) };
        ASSERT_FALSE(f.w.run(f.handle->show_context_menu(items, 7)).is_error());
        ASSERT_TRUE(f.w.wait_for_packet("ShowContextMenu(7, 2)"));
        f.click("undo");
        f.click("scene_delete");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.undo"} @p1)");
        EXPECT_EQ(f.next_kind(), R"({"kind":"project.scene.delete"})");

        ASSERT_FALSE(f.w.run(f.handle->show_context_menu({}, 8)).is_error());
        ASSERT_TRUE(f.w.wait_for_packet("ShowContextMenu(8, 0)"));
        f.click("scene_delete");
        f.click("redo");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.redo"} @p1)");

        ASSERT_FALSE(f.w.run(f.handle->show_menu(3)).is_error());
        EXPECT_TRUE(f.w.wait_for_packet("ShowMenu(3)"));
    }

    // While the actor waits on a full command queue, more patches arrive than
    // its receiver keeps. It warns with the count and rebuilds from the
    // store; the menu being the same, nothing is sent until the next change.
    TEST(MenuActor, ALagRebuildsAndSendsOnlyAChange)
    {
        test_support::CapturedLog log;
        MenuFixture f(4, 1);
        f.start();
        f.open("p1");
        ASSERT_TRUE(f.wait_for_menus(1));
        // Fills the command queue, so the click's send waits.
        ASSERT_EQ(f.w.command_sender.try_send(GenericCommand { CommandKind::RequestExit {} }), rt::TrySend::Sent);
        f.click("undo");
        ASSERT_TRUE(f.w.manager.wait_for([&] { return log.contains("Received menu item clicked event: undo"); }));
        for (int i = 0; i < 6; ++i)
            f.open("p1");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.exit"})");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.undo"} @p1)");
        ASSERT_TRUE(f.w.manager.wait_for([&] { return log.contains("Menu actor lagged store updates: 2, refreshing menu..."); }));
        f.open("p2");
        ASSERT_TRUE(f.wait_for_menus(2));
        EXPECT_EQ(f.menus_sent(), 2u);
    }

    // Lagged before its first turn, the actor sends the menu it rebuilds.
    TEST(MenuActor, ALagBeforeAnyMenuSendsTheRebuiltOne)
    {
        test_support::CapturedLog log;
        MenuFixture f(2);
        for (int i = 0; i < 3; ++i)
            f.open("p1");
        f.start();
        ASSERT_TRUE(f.wait_for_menus(1));
        f.click("close_project");
        EXPECT_EQ(f.next_kind(), R"({"kind":"request.project.close"} @p1)");
        EXPECT_EQ(log.count("Menu actor lagged store updates: 1, refreshing menu..."), 1u);
        EXPECT_EQ(f.menus_sent(), 1u);
    }

    TEST(MenuActor, EndsWhenEveryHandleIsGone)
    {
        test_support::CapturedLog log;
        MenuFixture f;
        f.handle.reset();
        f.w.run(MenuActor::run(std::move(*f.unstarted)));
        f.unstarted.reset();
        EXPECT_EQ(log.count("Menu actor channel closed"), 1u);
    }

}
}
