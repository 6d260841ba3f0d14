#include "logging/logging.hpp"

#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/log/logger.hpp>

namespace zevrat::logging {

Result<void> init(
    std::string const& process_name, std::filesystem::path const& log_dir, Role role, Breadcrumbs breadcrumbs)
{
    using execution_scope::ExecutionScope;
    log::logger::LoggerConfig config;
    config.max_level = execution_scope::execution_scope() == ExecutionScope::Dev ? log::Level::Debug : log::Level::Info;
    config.process_name = process_name;
    config.log_dir = log_dir;
    config.keep_sessions = 5;
    config.breadcrumbs = breadcrumbs == Breadcrumbs::On;

    auto started = role == Role::Master ? log::logger::init_master(std::move(config))
                                        : log::logger::init_slave(std::move(config));
    if (started.is_error())
        return started;
    log::logger::install_panic_hook();
    return {};
}

}
