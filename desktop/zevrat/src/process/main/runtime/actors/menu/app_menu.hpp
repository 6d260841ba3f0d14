#pragma once

// The application menu: File, Edit, View and Help, whose items send commands.
// It depends on one fact of the state, whether a project is open (the active
// screen is `Project`): only then are the project items there (duplicate,
// export, delete, close, undo, redo, delete all takes), their commands naming
// that project. Every item is enabled and shown both in the menu bar and in
// the popup menu; only Undo and Redo have accelerators. Cut, Copy and Paste
// are the platform's own items and carry no command.

#include <zevrat/base/result.hpp>
#include <zevrat/store/store.hpp>

#include <vector>

namespace zevrat::process::main::runtime::actors::menu {

// Reads only `app.active_screen`; the caller holds the store's read lock.
// Fails only when a command cannot be built, which never happens for the
// fixed kinds used here.
Result<std::vector<store::MenuItem>> build_app_menu(store::Store const& store);

}
