/*
 * Builds the application menu as a tree of File, Edit, View and Help submenus from the current
 * state of the store. The one thing it reads is the active screen: if that is a project, its id is
 * handed to the File and Edit builders, which then add the entries that act on a project. Each
 * clickable entry carries a ready-made command, so a menu built for one project keeps naming that
 * project until it is built again. The first command that fails to build ends the whole build with
 * its error, and no partial menu is returned.
 */
#include "process/main/runtime/actors/menu/app_menu.hpp"

#include <zevrat/store/command.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zevrat::process::main::runtime::actors::menu {

namespace {

    using Kind = store::commands::CommandKind;
    using store::MenuItem;

    // The command is built first, since that is the step that can fail. `scope` and `accelerator`
    // are optional: entries that concern no project leave both out.
    Result<MenuItem> item(std::string id, std::string label, Kind kind, std::optional<store::Scope> scope = std::nullopt,
        std::optional<store::MenuItemAccellerator> accelerator = std::nullopt)
    {
        ZV_TRY(auto command, store::commands::GenericCommandBuilder().kind(std::move(kind)).scope(std::move(scope)).build());
        return MenuItem(MenuItem::Item { std::move(id), std::move(label), true, true, true, std::move(command),
            std::move(accelerator) });
    }

    MenuItem separator()
    {
        return MenuItem(MenuItem::Separator { true, true });
    }

    MenuItem builtin(std::string label, store::BuiltinMenuItem kind)
    {
        return MenuItem(MenuItem::Builtin { std::move(label), true, true, true, kind });
    }

    MenuItem submenu(std::string label, std::vector<MenuItem> items)
    {
        return MenuItem(MenuItem::Submenu { std::move(label), true, true, true, std::move(items) });
    }

    // Undo and redo share this key and differ only in `shift`: false for undo, true for redo.
    store::MenuItemAccellerator key_z(bool shift)
    {
        return store::MenuItemAccellerator { shift, false, false, false, true, "KeyZ" };
    }

    // Appends the built item; its error ends the whole build.
    Result<void> add(std::vector<MenuItem>& items, Result<MenuItem> built)
    {
        ZV_TRY(auto added, std::move(built));
        items.push_back(std::move(added));
        return {};
    }

    // Without a project the submenu holds "New Project" alone; with one it has eight entries,
    // separators included.
    Result<MenuItem> file_menu(std::optional<std::string> const& project)
    {
        std::vector<MenuItem> items;
        ZV_TRY_VOID(add(items, item("new_project", "New Project", Kind(Kind::AppActiveScreenUpdate { store::ActiveScreen::NewProject {} }))));
        if (project) {
            // Commands name their project in one of two ways. Duplicate and delete hold the id in
            // the command itself and are sent without a scope; the exports and close have no id of
            // their own, so the scope is what ties them to the project. Dropping it from one of
            // those would lose the target.
            store::Scope scope = store::ProjectScope { *project };
            Kind::RequestProjectDuplicate duplicate;
            duplicate.project_id = *project;
            Kind::RequestProjectDelete remove;
            remove.project_id = *project;
            items.push_back(separator());
            ZV_TRY_VOID(add(items, item("duplicate_project", "Duplicate Project", Kind(std::move(duplicate)))));
            items.push_back(separator());
            std::vector<MenuItem> exports;
            ZV_TRY_VOID(add(exports, item("export_video", "Video", Kind(Kind::RequestProjectExportVideo {}), scope)));
            ZV_TRY_VOID(add(exports,
                item("export_recordings", "Recordings", Kind(Kind::RequestProjectExportRecordingsDialogOpen {}), scope)));
            ZV_TRY_VOID(add(exports,
                item("export_timeline", "Timeline", Kind(Kind::RequestProjectExportTimelineDialogOpen {}), scope)));
            items.push_back(submenu("Export", std::move(exports)));
            items.push_back(separator());
            ZV_TRY_VOID(add(items, item("delete_project", "Delete Project", Kind(std::move(remove)))));
            ZV_TRY_VOID(add(items, item("close_project", "Close Project", Kind(Kind::RequestProjectClose {}), scope)));
        }
        return submenu("File", std::move(items));
    }

    // With a project there are ten entries, separators included; without one there are five: Cut,
    // Copy, Paste, a separator and "Preferences...".
    Result<MenuItem> edit_menu(std::optional<std::string> const& project)
    {
        std::vector<MenuItem> items;
        // Stays empty when no project is open; the entries that use it are added only inside the
        // `project` branches.
        std::optional<store::Scope> scope;
        if (project) {
            scope = store::ProjectScope { *project };
            ZV_TRY_VOID(add(items, item("undo", "Undo", Kind(Kind::RequestUndo {}), scope, key_z(false))));
            ZV_TRY_VOID(add(items, item("redo", "Redo", Kind(Kind::RequestRedo {}), scope, key_z(true))));
            // Added inside the branch so that the menu does not start with a separator when undo
            // and redo are absent.
            items.push_back(separator());
        }
        // The clipboard entries are builtin kinds and carry no command, so they cannot fail and
        // need no `add`.
        items.push_back(builtin("Cut", store::BuiltinMenuItem::Cut));
        items.push_back(builtin("Copy", store::BuiltinMenuItem::Copy));
        items.push_back(builtin("Paste", store::BuiltinMenuItem::Paste));
        if (project) {
            items.push_back(separator());
            ZV_TRY_VOID(add(items, item("delete_project_takes", "Delete all takes",
                                   Kind(Kind::RequestProjectContentsDelete { true, true }), scope)));
        }
        items.push_back(separator());
        ZV_TRY_VOID(add(items, item("preferences", "Preferences...", Kind(Kind::AppActiveScreenUpdate { store::ActiveScreen::Settings {} }))));
        return submenu("Edit", std::move(items));
    }

    Result<MenuItem> view_menu()
    {
        std::vector<MenuItem> items;
        ZV_TRY_VOID(add(items, item("open_teleprompter_view", "Open Teleprompter", Kind(Kind::RequestTeleprompterWindowOpen {}))));
        return submenu("View", std::move(items));
    }

    // Both feedback entries open the same dialog and differ only in the report kind passed along.
    Result<MenuItem> help_menu()
    {
        std::vector<MenuItem> items;
        ZV_TRY_VOID(add(items,
            item("send_feedback", "Send Feedback", Kind(Kind::FeedbackReportingDialogOpen { store::FeedbackReportKind::Idea }))));
        ZV_TRY_VOID(add(items,
            item("report_issue", "Report Issue", Kind(Kind::FeedbackReportingDialogOpen { store::FeedbackReportKind::Bug }))));
        items.push_back(separator());
        ZV_TRY_VOID(add(items, item("open_logs_dialog", "View logs", Kind(Kind::LogsDialogOpen { std::nullopt }))));
        items.push_back(separator());
        ZV_TRY_VOID(add(items, item("check_for_updates", "Check for updates...", Kind(Kind::RequestCheckForUpdates {}))));
        return submenu("Help", std::move(items));
    }

}

Result<std::vector<store::MenuItem>> build_app_menu(store::Store const& store)
{
    // Stays empty on any screen other than a project, which is how the builders below know to
    // leave the project entries out.
    std::optional<std::string> project;
    if (auto const* open = store.root.app.active_screen.get_if<store::ActiveScreen::Project>())
        project = open->id;
    std::vector<MenuItem> menu;
    menu.reserve(4);
    // The order of these calls is the order of the submenus in the returned list.
    ZV_TRY_VOID(add(menu, file_menu(project)));
    ZV_TRY_VOID(add(menu, edit_menu(project)));
    ZV_TRY_VOID(add(menu, view_menu()));
    ZV_TRY_VOID(add(menu, help_menu()));
    return menu;
}

}
