#include "logging/logging.hpp"

#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/environment.hpp>

namespace zevrat::logging {

Result<std::optional<Error>> init(
    std::string const& process_name, std::optional<std::filesystem::path> const& log_dir, Role role, Breadcrumbs breadcrumbs)
{
    using execution_scope::ExecutionScope;
    log::logger::LoggerConfig config;
    config.max_level = execution_scope::execution_scope() == ExecutionScope::Dev ? log::Level::Debug : log::Level::Info;
    config.process_name = process_name;
    config.log_dir = log_dir;
    config.keep_sessions = 5;
    config.breadcrumbs = breadcrumbs == Breadcrumbs::On;
    // Both do nothing until crash reporting has started, and in the dev scope.
    config.breadcrumb_receiver = [](std::string_view type, std::string_view message, log::logger::BreadcrumbLevel level) {
        using log::logger::BreadcrumbLevel;
        auto reported = level == BreadcrumbLevel::Error ? error_reporting::Level::Error
            : level == BreadcrumbLevel::Warning         ? error_reporting::Level::Warning
                                                        : error_reporting::Level::Info;
        error_reporting::add_breadcrumb({ std::string(type), std::string(message), reported });
    };
    config.panic_receiver = [](std::string_view message) { error_reporting::capture_panic(message); };

    std::optional<Error> without_files;
    if (role == Role::Master) {
        auto started = log_dir ? log::logger::init_master(config) : Result<void>(Error("no log folder"));
        if (started.is_error()) {
            // Nothing was installed: the session goes, and the terminal stays.
            without_files = std::move(started).error();
            platform::unset_environment_variable(log::logger::session_id_variable);
            config.log_dir.reset();
            ZV_TRY_VOID(log::logger::init(std::move(config)));
        } else if (auto failed = log::logger::file_output_failure()) {
            without_files = std::move(failed);
        }
    } else {
        ZV_TRY_VOID(log::logger::init_slave(std::move(config)));
    }
    log::logger::install_panic_hook();
    return without_files;
}

}
