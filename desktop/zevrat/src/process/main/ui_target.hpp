#pragma once

// Where the windows' pages come from. The command line picks a `UiTarget`;
// the window host resolves it into a `UiLocation` each time it opens a window.

#include "process/main/main_process.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/window/records.hpp>

#include <filesystem>
#include <string>

namespace zevrat::process::main::ui_target {

using zevrat::window::UiLocation;

inline constexpr unsigned dev_server_port = 34256;

// `Dev`: the development server on the loopback host, whether or not it
// runs. `Bundled`: `resources/ui` beside the running executable, whether or
// not it exists; fails when the executable's path cannot be read or has no
// parent folder.
Result<UiLocation> location(UiTarget);
// The same for an executable at `executable`.
Result<UiLocation> location(UiTarget, Result<std::filesystem::path> const& executable);

// "Bundled (Ok(App(\"/opt/z/resources/ui\")))" or "Dev (Ok(Url(\"http://...\")))",
// "Err(<error>)" in place of "Ok(...)" when `location` fails.
std::string to_string(UiTarget);
std::string to_string(UiTarget, Result<UiLocation> const&);

}
