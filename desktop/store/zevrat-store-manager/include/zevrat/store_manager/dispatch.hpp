#pragma once

// Command application on the state tree: a `GenericCommand` becomes the list
// of patches it implies, through the routing of the commands library, which
// offers the command to each entity's handler in a fixed order.
//
// The store manager owns the handlers of the root, the recorder, the settings
// and the project loading sessions (`StoreHandlers`). The app, capture,
// feedback-reporting and project handlers belong to their own modules, which
// derive from `StoreHandlers` and override the entities they serve; until one
// does, those entities produce nothing.
//
// Everything here only reads the store. Callers hold the store's write lock
// and apply the result under the same lock, so the patches are built from the
// state they will change.

#include <zevrat/store_commands/routing.hpp>
#include <zevrat/store_manager/command.hpp>

#include <memory>

namespace zevrat::store_manager {

// The store manager works on the store's own types and its handler surface
// throughout.
using namespace zevrat::store;
using namespace zevrat::store_commands;

// The state tree's handlers with the store manager's own; the others are the
// defaults, which produce nothing, until a derived class overrides them. The
// store manager's own are final, so a module cannot drop them by accident.
class StoreHandlers : public CommandHandlers {
public:
    // The root's own kinds (opening and closing projects, loading sessions and
    // the logs dialog, replacing the account or all settings).
    // "project.close" and "project_loading_session.close" check their scope
    // first and fail with "Expected a project scope" / "Expected a project
    // loading session scope" before anything is appended.
    Result<void> root(Root const&, commands::GenericCommand const&, PatchList&) final;
    // One recorder patch for the recorder kinds, whatever the command's scope.
    Result<void> recorder(Recorder const&, commands::GenericCommand const&, PatchList&) final;
    // One settings patch for the single-setting kinds; the diagnostics toggle
    // flips the value the store holds now.
    Result<void> settings(Settings const&, commands::GenericCommand const&, PatchList&) final;
    Result<void> project_loading_session(ProjectLoadingSession const&, ProjectLoadingSessionScope const&,
        commands::GenericCommand const&, PatchList&) final;
};

// The command's patches in the order the handlers produced them, or the first
// error (then none of them).
Result<PatchList> apply_command(Store const&, CommandHandlers&, commands::GenericCommand const&);

// A command for `StoreManager::handle_command`. The handlers are called under
// the store's write lock, one command at a time.
SharedCommand make_store_command(commands::GenericCommand, std::shared_ptr<CommandHandlers>);

// A command of `kind` in `scope` as a page sends it, in interaction 1. For
// driving the handlers from tests and benchmarks.
commands::GenericCommand make_page_command(commands::CommandKind kind, std::optional<Scope> scope);

}
