#include "session_id.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/log/file_output.hpp>
#include <zevrat/log/gc.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/log/terminal.hpp>
#include <zevrat/platform/environment.hpp>
#include <zevrat/platform/folder.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <utility>

namespace zevrat::log::logger {

namespace {

    constexpr char const* target = "zevrat_log::logger";

    std::atomic<bool> g_installed { false };

    // Set once by `init`, before other threads log; read after it.
    std::optional<Error> g_file_output_failure;

    // The log folder whose old sessions `collect_old_sessions` removes, set
    // by `init_master`; taken by the first collection.
    std::optional<std::filesystem::path> g_collected_folder;
    std::size_t g_keep_sessions = 0;

    void report_file_output_failure(Error const& error)
    {
        g_file_output_failure = error;
        std::string line = "Failed to initialize logger file output: " + error.to_string() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

}

void BreadcrumbOutput::log(Record const& record)
{
    if (!enabled(record.level) || !m_receiver)
        return;
    auto level = record.level == Level::Error ? BreadcrumbLevel::Error
        : record.level == Level::Warn         ? BreadcrumbLevel::Warning
                                              : BreadcrumbLevel::Info;
    m_receiver("log", record.message, level);
}

bool is_filtered(std::vector<Filter> const& filters, Level level, std::string_view target)
{
    for (auto const& filter : filters) {
        if (target.starts_with(filter.target_prefix) && level_enabled(level, filter.level))
            return true;
    }
    return false;
}

bool Logger::enabled(Level level, std::string_view) const
{
    return level_enabled(level, m_config.max_level);
}

void Logger::write(Record const& record)
{
    if (!level_enabled(record.level, m_config.max_level))
        return;
    if (is_filtered(m_config.filters, record.level, record.target))
        return;
    for (auto const& output : m_outputs)
        output->log(record);
    if (record.target == "panic" && m_config.panic_receiver)
        m_config.panic_receiver(record.message);
}

void Logger::flush()
{
    for (auto const& output : m_outputs)
        output->flush();
}

Result<void> init(LoggerConfig config)
{
    if (g_installed.exchange(true))
        return Error("A logger is already installed");

    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<terminal::TerminalOutput>(config.max_level, config.process_name));

    char const* session_id = std::getenv(session_id_variable);
    if (session_id && config.log_dir) {
        // The id becomes a path component: only a session number may name the
        // folder, so a crafted value cannot point outside the log folder.
        if (!is_session_id(session_id)) {
            report_file_output_failure(Error("Invalid log session id: " + quoted_text(session_id)));
        } else {
            auto file = FileOutput::create(config.max_level, config.process_name, *config.log_dir / session_id);
            if (file)
                outputs.push_back(std::move(file).value());
            else
                report_file_output_failure(file.error());
        }
    }

    if (config.breadcrumbs) {
        outputs.push_back(std::make_unique<BreadcrumbOutput>(config.breadcrumb_receiver));
    }

    set_sink(std::make_shared<Logger>(std::move(config), std::move(outputs)));
    return {};
}

Result<void> init_master(LoggerConfig config)
{
    using namespace std::chrono;
    auto seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    std::string session_id = std::to_string(seconds);
    ZV_TRY_VOID(platform::set_environment_variable(session_id_variable, session_id));

    std::optional<Error> refused;
    if (config.log_dir) {
        auto session_dir = *config.log_dir / session_id;
        auto failed = [&](std::string const& why) {
            return Error(fmt::format("Failed to create log session directory {}: {}", session_dir.string(), why));
        };
        // The log folder is the user's (a link to it is followed); the session
        // folder is made in it with mkdirat and never taken through a link.
        std::error_code error;
        std::filesystem::create_directories(*config.log_dir, error);
        if (error)
            return failed(error.message());
        auto logs = platform::Folder::open(*config.log_dir);
        if (logs.is_error())
            return failed(logs.error().to_string());
        auto made = logs.value().create_folder(session_id);
        if (made.is_error()) {
            // Something planted where the session goes (a link, a file) is
            // refused, and the session with it: this process logs to the
            // terminal, and its children, without the variable, do as well.
            auto there = logs.value().info(session_id);
            if (there.is_error() || there.value().kind == platform::EntryKind::Folder)
                return failed(made.error().to_string());
            refused = std::move(made).error();
            platform::unset_environment_variable(session_id_variable);
        }
    }

    auto log_dir = config.log_dir;
    auto keep = config.keep_sessions;
    ZV_TRY_VOID(init(std::move(config)));
    if (refused)
        ZV_WARN(target, "Refusing the log session folder, logging to the terminal only: {}", refused->to_string());
    g_collected_folder = log_dir;
    g_keep_sessions = keep;
    return {};
}

void collect_old_sessions()
{
    if (auto folder = std::exchange(g_collected_folder, std::nullopt))
        gc::spawn(std::move(*folder), g_keep_sessions);
}

Result<void> init_slave(LoggerConfig config)
{
    return init(std::move(config));
}

std::optional<Error> file_output_failure()
{
    return g_file_output_failure;
}

void reset_for_testing()
{
    g_installed = false;
    g_file_output_failure.reset();
    g_collected_folder.reset();
}

}
