#include "process/main/main_process.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::process::main {

bool is_deep_link(std::string_view target)
{
    return target.starts_with("zevrat://") || target.starts_with("zevrat-dev://");
}

bool run(MainArgs const& args)
{
    ZV_DEBUG("zevrat::process::main", "Main arguments: project_path={} deep_link={} template={} tool={}",
        args.project_path.value_or("-"), args.deep_link.value_or("-"), args.template_name.value_or("-"),
        args.tool.value_or("-"));
    ZV_ERROR("zevrat::process::main",
        "The main process is not available in this build yet: its actor runtime and windows are still being built");
    return false;
}

}
