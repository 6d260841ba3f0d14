#pragma once

#include <zevrat/base/result.hpp>

#include <string>
#include <string_view>

namespace zevrat::platform::detail {

// Renames the entry `name` of the folder `folder` (a descriptor) to
// "<name>.<why>-<UTC time as YYYYMMDDTHHMMSSZ>", with "-1", "-2", ... added
// when that name is taken: nothing is ever replaced. The entry is renamed as
// itself, a link as a link. Gives the new name.
Result<std::string> move_aside(int folder, std::string_view name, std::string_view why);

}
