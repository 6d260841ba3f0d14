#pragma once

namespace zevrat::process::main {

// The target of this module's own log lines.
inline constexpr char const* log_target = "zevrat::process::main";

} // namespace zevrat::process::main
