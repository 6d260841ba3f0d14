#pragma once

// Reading a file below a folder without ever leaving it. Each name is opened
// below the handle of the folder before it and no link is followed, so what
// is read is the file that was checked: a link placed (or swapped in between
// a check and the read) anywhere below the folder is refused, not followed.
// The folder itself is opened as named.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zevrat::platform {

// The bytes of the regular file `folder/names[0]/.../names[n-1]`; none when
// there is no such regular file (a missing name, a link, a folder where a file
// is due or the reverse, a special file: nothing that would block is opened);
// an error when the folder cannot be opened or the file cannot be read. Each
// name must be one plain name (no "/", not "." or ".."); a name that is not
// gives none.
Result<std::optional<std::string>> read_file_beneath(std::filesystem::path const& folder, std::span<std::string const> names);

}
