// Generated from desktop/store/schema/commands.schema and desktop/store/schema/store.schema. Do not edit.

#pragma once

// The facts of each command kind (commands.schema's dispatch=, scope=,
// error=, second_error= and analytics=) for the command actor.

#include <zevrat/store/generated/commands.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zevrat::store::commands::facts {

// What the command actor does with a kind before and after the store.
enum class Dispatch : std::uint8_t {
    // Nothing: the store applies the command.
    Store,
    // A handler task; the command never reaches the store.
    Task,
    // A non-blocking operation in the dispatcher; the command is consumed.
    Inline,
    // A handler task, and the store applies the command too.
    TaskThenStore,
    // The store applies the command, then a handler task follows.
    StoreThenTask,
};

// What a kind's handler needs of the command before it starts.
enum class ScopeRule : std::uint8_t {
    None,
    // `source_window` present (`error`).
    Window,
    // A scope that names a project (`error`).
    Project,
    // A scope at all (`error`), and the project scope itself (`second_error`).
    ExactProject,
    // The project source scope itself (`error`).
    ProjectSource,
    // A scope that names a project (`error`) and a scene (`second_error`).
    ProjectAndScene,
};

// The texts are the errors of the scope rule's checks, in their order.
struct KindFacts {
    Dispatch dispatch { Dispatch::Store };
    ScopeRule scope { ScopeRule::None };
    std::string_view error {};
    std::string_view second_error {};
};

// By kind index.
inline constexpr std::array<KindFacts, command_kind_count> kind_facts { {
    { Dispatch::TaskThenStore, ScopeRule::ExactProject, "No scope for exit command", "Invalid scope for exit command, expected Project scope" }, // exit
    { Dispatch::StoreThenTask }, // player.update
    { Dispatch::Task, ScopeRule::Window, "No window scope in context menu show command" }, // request.context_menu.show
    { Dispatch::Inline }, // request.account.authorize
} };

// The analytics event a command records before any check, if any.
inline std::optional<std::string_view> analytics_event(CommandKind const& kind)
{
    switch (kind.index()) {
    case CommandKind::PlayerUpdate::kind_index: {
        auto const& status = kind.get_if<CommandKind::PlayerUpdate>()->status;
        if (status.is<::zevrat::store::PlayerStatus::Playing>())
            return "player.playing";
        if (status.is<::zevrat::store::PlayerStatus::Idle>())
            return "player.idle";
        return std::nullopt;
    }
    case CommandKind::RequestContextMenuShow::kind_index:
        return "menu.shown";
    default:
        return std::nullopt;
    }
}

// Calls `f` with the typed kind when a handler task starts before the store
// (dispatch=task or task+store), else `otherwise()`.
template<typename F, typename Otherwise>
decltype(auto) visit_task_kinds(CommandKind const& kind, F&& f, Otherwise&& otherwise)
{
    switch (kind.index()) {
    case CommandKind::Exit::kind_index:
        return f(*kind.get_if<CommandKind::Exit>());
    case CommandKind::RequestContextMenuShow::kind_index:
        return f(*kind.get_if<CommandKind::RequestContextMenuShow>());
    default:
        return otherwise();
    }
}

// Calls `f` with the typed kind when the dispatcher handles it inline,
// else `otherwise()`.
template<typename F, typename Otherwise>
decltype(auto) visit_inline_kinds(CommandKind const& kind, F&& f, Otherwise&& otherwise)
{
    switch (kind.index()) {
    case CommandKind::RequestAccountAuthorize::kind_index:
        return f(*kind.get_if<CommandKind::RequestAccountAuthorize>());
    default:
        return otherwise();
    }
}

// Calls `f` with the typed kind when a handler task follows the store
// (dispatch=store+task), else `otherwise()`.
template<typename F, typename Otherwise>
decltype(auto) visit_post_store_kinds(CommandKind const& kind, F&& f, Otherwise&& otherwise)
{
    switch (kind.index()) {
    case CommandKind::PlayerUpdate::kind_index:
        return f(*kind.get_if<CommandKind::PlayerUpdate>());
    default:
        return otherwise();
    }
}

}
