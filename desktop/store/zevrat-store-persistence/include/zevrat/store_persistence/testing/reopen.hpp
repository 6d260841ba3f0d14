#pragma once

// For tests: a project as it opens again after a save to a new project file
// at `path`, each store opened anew as the program opens it.

#include <zevrat/store_persistence/project.hpp>

namespace zevrat::store_persistence::testing {

inline Result<store::Project> saved_and_reopened(store::Project const& project, std::filesystem::path const& path)
{
    {
        ZV_TRY(auto stored, ProjectStore::open(path));
        ZV_TRY_VOID(stored.save(project));
    }
    ZV_TRY(auto stored, ProjectStore::open(path));
    return stored.load();
}

}
