#pragma once

// A command as the store manager sees it: where it points, how the history
// groups it, and how it turns into patches. Commands as the pages send them
// (`GenericCommand`) become one through `make_store_command` (dispatch.hpp);
// tests and tools may implement `StoreCommand` directly.

#include <zevrat/base/result.hpp>
#include <zevrat/store/store.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

class StoreCommand {
public:
    virtual ~StoreCommand() = default;

    // The entity the command addresses; none for app-wide commands.
    virtual std::optional<Scope> const& scope() const = 0;
    // Ids the page assigns; they decide whether and how steps are grouped in
    // the undo history.
    virtual std::optional<std::uint32_t> transaction() const = 0;
    virtual std::optional<std::uint32_t> interaction() const = 0;

    // Turns the command into the patches it implies, in the order they are to
    // be applied. Only reads the store; the caller holds its write lock and
    // applies the result under the same lock. An error means nothing of the
    // command is applied.
    virtual Result<PatchList> apply_command(Store const&) const = 0;

    // The project the command's scope names, if any. A command with one is
    // project-scoped and is recorded in that project's history.
    std::optional<std::string> project_id() const;
};

// Commands are immutable once made and shared between the caller and the
// history entry that keeps them.
using SharedCommand = std::shared_ptr<StoreCommand const>;

// A command whose patches are fixed when it is made, whatever the store holds
// when it applies. It has no scope and no ids, so it is never recorded for
// undo. For seeding a store in tests and benchmarks.
SharedCommand make_fixed_command(PatchList patches);

}
