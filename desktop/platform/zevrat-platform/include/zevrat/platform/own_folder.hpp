#pragma once

// Whether a folder may hold this user's files: the user's own, not a link
// that leads out to someone else's, and, where it must be private, narrowed
// to its owner.

#include <zevrat/base/result.hpp>

#include <filesystem>

namespace zevrat::platform {

enum class Narrowing {
    // Others may read it (the desktop's shared folders, the projects).
    Kept,
    // Narrowed to its owner (0700), and refused when that does not hold.
    Private,
};

// Checks the folder at `path` (links on the way to it are the caller's): a
// folder of this user's own, or this user's link to one, narrowed as asked.
// The error names the path, whose the folder is (or that it could not be
// narrowed) and what the user can do; nothing is changed then.
Result<void> check_own_folder(std::filesystem::path const& path, Narrowing narrowing);

// Whether anyone but this user may make or remove entries in the folder at
// `path`, its last link followed: one of another user's, or one its group or
// all may write. A folder that cannot be looked at counts as one.
bool others_may_write(std::filesystem::path const& path);

}
