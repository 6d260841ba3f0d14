#pragma once

// This process's environment variables, for what a process hands its
// children (its own reads go through std::getenv).

#include <zevrat/base/result.hpp>

#include <string>

namespace zevrat::platform {

// Sets `name` to `value` in this process's environment, for the children it
// starts afterwards. Call it before other threads read the environment.
Result<void> set_environment_variable(std::string const& name, std::string const& value);

// Removes `name` from this process's environment, so children started after
// it do not inherit it. Call it before other threads read the environment.
void unset_environment_variable(std::string const& name);

}
