#pragma once

namespace zevrat::service {

// The target of this module's own log lines.
inline constexpr char const* log_target = "zevrat::process::service";

} // namespace zevrat::service
