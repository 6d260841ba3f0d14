#include <zevrat/error_reporting/client.hpp>

#include <zevrat/error_reporting/filters.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/net/http_client.hpp>
#include <zevrat/platform/random.hpp>
#include <zevrat/platform/system_info.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace zevrat::error_reporting {

namespace {

    double unix_seconds(std::chrono::system_clock::time_point time)
    {
        return std::chrono::duration<double>(time.time_since_epoch()).count();
    }

    std::string rfc3339(std::chrono::system_clock::time_point time)
    {
        using namespace std::chrono;
        auto millis = time_point_cast<milliseconds>(time);
        auto day = floor<days>(millis);
        year_month_day date(day);
        hh_mm_ss clock(millis - day);
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(date.year()), unsigned(date.month()),
            unsigned(date.day()), clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
            clock.subseconds().count());
    }

    // The event id: a version-4 UUID as 32 hexadecimal digits.
    std::string event_id()
    {
        auto id = platform::random_uuid();
        std::erase(id, '-');
        return id;
    }

    // Error texts and log lines may carry any bytes; one stray byte would make
    // the whole report invalid JSON.
    std::string utf8(std::string text)
    {
        return json::is_valid_utf8(text) ? std::move(text) : json::to_lossy_utf8(text);
    }

    bool all_digits(std::string_view text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

}

Result<Dsn> Dsn::parse(std::string_view text)
{
    Error const invalid("invalid value for DSN");
    Dsn dsn;
    dsn.text = std::string(text);
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return invalid;
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http")
        return invalid;
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    auto slash = rest.rfind('/');
    if (at == std::string_view::npos || slash == std::string_view::npos || slash < at)
        return invalid;
    dsn.public_key = std::string(rest.substr(0, at));
    dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
    dsn.project_id = std::string(rest.substr(slash + 1));
    bool key_ok = !dsn.public_key.empty()
        && std::all_of(dsn.public_key.begin(), dsn.public_key.end(), [](char c) { return std::isalnum((unsigned char)c); });
    bool host_ok = !dsn.host.empty() && dsn.host.find_first_of("/@?# ") == std::string::npos;
    if (!key_ok || !host_ok || !all_digits(dsn.project_id))
        return invalid;
    return dsn;
}

std::string Dsn::envelope_url() const
{
    return fmt::format("{}://{}/api/{}/envelope/", scheme, host, project_id);
}

// What the sending thread and the client share: the queue of envelopes and
// whether the thread is in a transfer. The thread owns a reference, so a
// transfer abandoned at close outlives the client safely.
struct ReportingClient::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> envelopes;
    bool sending = false;
    bool closed = false;
};

ReportingClient::ReportingClient(Dsn dsn, ClientSettings settings, std::shared_ptr<Shared> shared)
    : m_dsn(std::move(dsn))
    , m_settings(std::move(settings))
    , m_shared(std::move(shared))
{
    auto system = platform::system_info();
    m_os = { system.os_name, system.os_version };
}

ReportingClient::~ReportingClient()
{
    close();
}

Result<std::shared_ptr<ReportingClient>> ReportingClient::start(Dsn dsn, ClientSettings settings)
{
    auto options = net::ClientOptions::from_environment();
    options.timeouts.total = settings.request_timeout;
    auto http = net::HttpClient::create(std::move(options));
    if (http.is_error())
        return std::move(http).error().context("Failed to create the crash-reporting client");
    auto shared = std::make_shared<Shared>();
    std::shared_ptr<ReportingClient> client(new ReportingClient(dsn, settings, shared));
    net::Request request;
    request.method = net::Method::Post;
    request.url = dsn.envelope_url();
    request.headers = {
        { "content-type", "application/x-sentry-envelope" },
        { "x-sentry-auth",
            fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client=zevrat-error-reporting/{}",
                dsn.public_key, settings.release) },
    };
    try {
        // Sends queued envelopes one at a time until the client closes; a
        // failed transfer loses its report (the service's own retry rules
        // are not worth a disk queue for a desktop client).
        std::thread([shared, http = std::move(http).value(), request = std::move(request)] {
            platform::set_current_thread_name("crash-reporter");
            std::unique_lock lock(shared->mutex);
            for (;;) {
                shared->changed.wait(lock, [&] { return shared->closed || !shared->envelopes.empty(); });
                if (shared->envelopes.empty())
                    return; // Closed and drained.
                auto one = request;
                one.body = std::move(shared->envelopes.front());
                shared->envelopes.pop_front();
                shared->sending = true;
                lock.unlock();
                (void)http.send_blocking(std::move(one));
                lock.lock();
                shared->sending = false;
                shared->changed.notify_all();
            }
        }).detach();
    } catch (std::system_error const&) {
        return Error("Failed to start the crash-reporting thread");
    }
    return client;
}

void ReportingClient::close()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->closed = true;
    m_shared->changed.notify_all();
    m_shared->changed.wait_for(
        lock, m_settings.shutdown_timeout, [&] { return m_shared->envelopes.empty() && !m_shared->sending; });
    // Whatever is still queued is dropped; the thread ends after its
    // transfer, if one runs.
    m_shared->envelopes.clear();
}

void ReportingClient::set_tag(std::string key, std::string value)
{
    std::lock_guard lock(m_scope_mutex);
    m_tags.insert_or_assign(std::move(key), std::move(value));
}

void ReportingClient::add_breadcrumb(Breadcrumb breadcrumb)
{
    BreadcrumbValue value { unix_seconds(std::chrono::system_clock::now()), utf8(std::move(breadcrumb.type)),
        utf8(std::move(breadcrumb.message)), std::string(level_name(breadcrumb.level)) };
    std::lock_guard lock(m_scope_mutex);
    m_breadcrumbs.push_back(std::move(value));
    while (m_breadcrumbs.size() > max_breadcrumbs)
        m_breadcrumbs.pop_front();
}

void ReportingClient::capture(Error const& error, Level level, std::map<std::string, std::string> extra)
{
    ReportEvent event;
    // The chain, innermost cause first, as the service orders exceptions.
    for (Error const* e = &error; e; e = e->cause())
        event.exception.values.insert(event.exception.values.begin(), ExceptionValue { "Error", utf8(e->message()) });
    event.level = std::string(level_name(level));
    event.extra.insert(extra.begin(), extra.end());
    queue(std::move(event));
}

void ReportingClient::capture_panic(std::string_view message)
{
    ReportEvent event;
    event.exception.values.push_back(ExceptionValue { "panic", utf8(std::string(message)) });
    event.level = std::string(level_name(Level::Fatal));
    queue(std::move(event));
}

void ReportingClient::queue(ReportEvent event)
{
    auto now = std::chrono::system_clock::now();
    event.event_id = event_id();
    event.timestamp = unix_seconds(now);
    event.platform = "native";
    event.release = m_settings.release;
    event.environment = "production";
    event.server_name = "client";
    event.contexts.os = m_os;
    {
        std::lock_guard lock(m_scope_mutex);
        event.tags.insert(m_tags.begin(), m_tags.end());
        event.breadcrumbs.values.assign(m_breadcrumbs.begin(), m_breadcrumbs.end());
    }
    if (filters::before_send(event))
        return;

    auto payload = json::try_to_text(event);
    if (payload.is_error())
        return;
    auto header = json::to_text(EnvelopeHeader { event.event_id, m_dsn.text, rfc3339(now) });
    auto item = json::to_text(ItemHeader { "event", payload->size() });
    auto envelope = header + "\n" + item + "\n" + *payload + "\n";

    std::lock_guard lock(m_shared->mutex);
    if (m_shared->closed || m_shared->envelopes.size() >= max_queued_reports)
        return;
    m_shared->envelopes.push_back(std::move(envelope));
    m_shared->changed.notify_all();
}

}
