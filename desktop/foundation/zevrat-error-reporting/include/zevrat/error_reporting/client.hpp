#pragma once

// One crash-reporting client: its scope (tags and breadcrumbs), the
// building and filtering of reports, and the thread that posts them as
// envelopes to the DSN's project. The process-wide client of
// error_reporting.hpp is one of these; tests make their own.
//
// Every operation may be called from any thread at once; the scope is kept
// under a lock that is never held across a transfer. The sending thread
// holds the only transfer; reports wait in a queue of 30, and a report that
// finds it full is dropped (the caller is never blocked).

#include <zevrat/base/result.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/error_reporting/event.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::error_reporting {

inline constexpr std::size_t max_breadcrumbs = 100;
inline constexpr std::size_t max_queued_reports = 30;

// A DSN: "<scheme>://<public key>@<host>[:port]/<project id>".
struct Dsn {
    std::string text;
    std::string scheme; // "https" (or "http", for local servers)
    std::string public_key;
    std::string host; // with the port, if any
    std::string project_id;

    // Fails with "invalid value for DSN".
    static Result<Dsn> parse(std::string_view text);
    // Where envelopes go: "<scheme>://<host>/api/<project id>/envelope/".
    std::string envelope_url() const;
};

struct ClientSettings {
    std::string release;
    std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(2);
    // Of one envelope's transfer.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
};

class ReportingClient {
public:
    // Starts the sending thread; fails when it cannot be started.
    static Result<std::shared_ptr<ReportingClient>> start(Dsn dsn, ClientSettings settings);
    ~ReportingClient();
    ReportingClient(ReportingClient const&) = delete;
    ReportingClient& operator=(ReportingClient const&) = delete;

    void set_tag(std::string key, std::string value);
    // Appends, dropping the oldest beyond 100.
    void add_breadcrumb(Breadcrumb breadcrumb);
    // Builds the report of `error` (with `extra` on it alone) from the
    // scope, runs the filter and queues it.
    void capture(Error const& error, Level level, std::map<std::string, std::string> extra = {});
    void capture_panic(std::string_view message);

    // Stops taking reports and waits up to the shutdown time-out for the
    // queued ones to be sent; a transfer still running then is abandoned
    // (its thread ends by itself). Idempotent.
    void close();

private:
    struct Shared;
    ReportingClient(Dsn dsn, ClientSettings settings, std::shared_ptr<Shared> shared);
    void queue(ReportEvent event);

    Dsn m_dsn;
    ClientSettings m_settings;
    std::shared_ptr<Shared> m_shared;
    OsContext m_os;

    std::mutex m_scope_mutex;
    std::map<std::string, std::string> m_tags;
    std::deque<BreadcrumbValue> m_breadcrumbs;
};

}
