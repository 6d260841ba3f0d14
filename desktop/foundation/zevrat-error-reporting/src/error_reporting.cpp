/*
 * Holds one process-wide reporting client and forwards errors, messages, panics and breadcrumbs to
 * it. init chooses a DSN, starts and tags the client, then publishes it; the guard it returns
 * withdraws and closes that client when it is closed, overwritten or destroyed. While no client is
 * published, the capture functions do nothing.
 */
#include <zevrat/error_reporting/error_reporting.hpp>

#include "build_settings.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/error_reporting/client.hpp>
#include <zevrat/platform/system_info.hpp>

#include <cstdlib>
#include <mutex>

namespace zevrat::error_reporting {

namespace {

    // The active client, from `init` until its guard goes. Callers copy the
    // pointer under the lock and report outside it, so a report never waits
    // for another thread's report, only for the copy.
    std::mutex active_mutex;
    std::shared_ptr<ReportingClient> active_client;

    std::shared_ptr<ReportingClient> active()
    {
        std::lock_guard lock(active_mutex);
        return active_client;
    }

}

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    case Level::Fatal:
        return "fatal";
    }
    // Reached only by a value that matches no enumerator; it is reported as an error.
    return "error";
}

ErrorReportingGuard::ErrorReportingGuard(std::shared_ptr<ReportingClient> client)
    : m_client(std::move(client))
{
}

ErrorReportingGuard& ErrorReportingGuard::operator=(ErrorReportingGuard&& other) noexcept
{
    if (this != &other) {
        // Ends the client this guard already holds; otherwise it would stay published with no
        // guard left to close it.
        close();
        m_client = std::move(other.m_client);
    }
    return *this;
}

ErrorReportingGuard::~ErrorReportingGuard()
{
    close();
}

void ErrorReportingGuard::close()
{
    if (!m_client)
        return;
    {
        std::lock_guard lock(active_mutex);
        // A later init may have published another client; closing an older guard must leave that
        // one in place.
        if (active_client == m_client)
            active_client.reset();
    }
    m_client->close();
    m_client.reset();
}

std::optional<ErrorReportingGuard> init(InitOptions const& options)
{
    if (!options.enabled)
        return std::nullopt;
    char const* from_environment = std::getenv("ZEVRAT_CRASH_DSN");
    // The variable takes precedence whenever it is set: set but empty, it turns reporting off and
    // default_dsn is not consulted.
    std::string text = from_environment ? from_environment : default_dsn;
    if (text.empty())
        return std::nullopt;
    auto dsn = Dsn::parse(text);
    if (dsn.is_error())
        fatal(dsn.error().to_string());
    auto client = ReportingClient::start(std::move(dsn).value(), { .release = options.release });
    if (client.is_error())
        return std::nullopt;
    (*client)->set_tag("service", options.service);
    (*client)->set_tag("timezone", platform::system_time_zone());
    {
        // Published only once both tags are set, so no report made through the active client lacks
        // them.
        std::lock_guard lock(active_mutex);
        active_client = *client;
    }
    return ErrorReportingGuard(std::move(client).value());
}

void capture_error(Error const& error)
{
    if (auto client = active())
        client->capture(error, Level::Error);
}

void capture_message(Error const& error, std::string_view message)
{
    if (auto client = active())
        client->capture(error, Level::Error, { { "message", std::string(message) } });
}

void capture_panic(std::string_view message)
{
    if (auto client = active())
        client->capture_panic(message);
}

void add_breadcrumb(Breadcrumb breadcrumb)
{
    if (auto client = active())
        client->add_breadcrumb(std::move(breadcrumb));
}

}
