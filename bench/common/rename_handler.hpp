// The project handler the store manager benchmarks stand in: it renames the
// project on "project.name.update". Header-only; a bench includes it by its
// path relative to its own folder.
#pragma once

#include <zevrat/store_manager/dispatch.hpp>

namespace zevrat::bench {

class RenameHandler final : public store_manager::StoreHandlers {
public:
    Result<void> project(store::Project const& project, store::Root const&, store::ProjectScope const& scope,
        store::commands::GenericCommand const& command, store::PatchList& patches) override
    {
        if (auto const* update = command.kind.get_if<store::commands::CommandKind::ProjectNameUpdate>()) {
            store::ProjectPatchBuilder builder(project, scope);
            builder.set_name(update->name);
            builder.commit(patches);
        }
        return {};
    }
};

}
