#pragma once

namespace zevrat::process::main::runtime {

// The target of this module's own log lines.
inline constexpr char const* log_target = "zevrat::process::main::runtime";

} // namespace zevrat::process::main::runtime
