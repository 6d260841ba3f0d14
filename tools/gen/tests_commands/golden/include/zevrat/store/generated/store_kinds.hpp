// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

// Which of the state tree's handlers serve which command kinds (commands.schema's
// store=): one visitor per handler, for the handler's own cases.

#include <zevrat/store/generated/commands.hpp>

namespace zevrat::store::commands::store_kinds {

// Calls `f` with the typed kind when the root handler serves it, else
// `otherwise()`.
template<typename F, typename Otherwise>
decltype(auto) visit_root(CommandKind const& kind, F&& f, Otherwise&& otherwise)
{
    switch (kind.index()) {
    case CommandKind::Exit::kind_index:
        return f(*kind.get_if<CommandKind::Exit>());
    case CommandKind::PlayerUpdate::kind_index:
        return f(*kind.get_if<CommandKind::PlayerUpdate>());
    default:
        return otherwise();
    }
}

// Calls `f` with the typed kind when the player handler serves it, else
// `otherwise()`.
template<typename F, typename Otherwise>
decltype(auto) visit_player(CommandKind const& kind, F&& f, Otherwise&& otherwise)
{
    switch (kind.index()) {
    case CommandKind::PlayerUpdate::kind_index:
        return f(*kind.get_if<CommandKind::PlayerUpdate>());
    default:
        return otherwise();
    }
}

}
