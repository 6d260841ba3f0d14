#include <zevrat/platform/process.hpp>

#include <fmt/format.h>

namespace zevrat::platform {

std::string ExitStatus::describe() const
{
    if (!code)
        return fmt::format("signal: {}", signal);
    if (static_cast<unsigned>(*code) & 0x80000000u)
        return fmt::format("exit code: 0x{:x}", static_cast<unsigned>(*code));
    return fmt::format("exit code: {}", *code);
}

}
