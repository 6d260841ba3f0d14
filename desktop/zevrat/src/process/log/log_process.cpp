#include "process/log/log_process.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::process::log {

bool main(std::optional<std::string>, std::optional<std::filesystem::path>, bool, bool)
{
    ZV_ERROR("zevrat::process::log", "The log viewer is not available in this build yet");
    return false;
}

}
