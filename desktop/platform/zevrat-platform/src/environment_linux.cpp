#include <zevrat/platform/environment.hpp>

#include <cerrno>
#include <cstdlib>

namespace zevrat::platform {

Result<void> set_environment_variable(std::string const& name, std::string const& value)
{
    if (::setenv(name.c_str(), value.c_str(), 1) != 0)
        return Error::from_errno("Failed to set " + name, errno);
    return {};
}

void unset_environment_variable(std::string const& name)
{
    ::unsetenv(name.c_str());
}

}
