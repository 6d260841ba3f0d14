#include "logging/logging.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>

namespace zevrat::logging {

// Until the session log files exist, records go to standard error only.
Result<void> init(std::string const&, std::filesystem::path const&, Role, Breadcrumbs)
{
    using execution_scope::ExecutionScope;
    auto level = execution_scope::execution_scope() == ExecutionScope::Dev ? log::Level::Debug : log::Level::Info;
    log::set_sink(log::make_stderr_sink(level));
    return {};
}

}
