#pragma once

// Crash reporting, process-wide. The process entry calls `init` on its main
// thread before the subcommand runs and keeps the guard until it returns;
// any thread may then report errors and add breadcrumbs. Reports are built
// on the caller's thread, filtered (filters.hpp) and queued; a thread of the
// client sends them, so no caller waits for the network. Dropping the guard
// stops the client and waits at most 2 s for queued reports to go.
//
// Every report carries the tags "service" (the process's name) and
// "timezone", the release, the server name "client" and the newest 100
// breadcrumbs. Before `init`, after the guard is dropped, in the dev scope
// and without a DSN every operation does nothing.

#include <zevrat/base/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::error_reporting {

class ReportingClient;

enum class Level {
    Debug,
    Info,
    Warning,
    Error,
    Fatal,
};

// "debug", "info", "warning", "error", "fatal".
std::string_view level_name(Level);

struct Breadcrumb {
    std::string type; // the logger passes "log"
    std::string message;
    Level level { Level::Info };
};

struct InitOptions {
    // The application version, the release of every report.
    std::string release;
    // The process's name ("main", "log", or a service's name).
    std::string service;
    // False in the dev scope.
    bool enabled { false };
};

// Owns the started client; dropping it closes the client (see above).
class ErrorReportingGuard {
public:
    explicit ErrorReportingGuard(std::shared_ptr<ReportingClient> client);
    ErrorReportingGuard(ErrorReportingGuard&&) noexcept = default;
    ErrorReportingGuard& operator=(ErrorReportingGuard&&) noexcept;
    ~ErrorReportingGuard();

private:
    void close();
    std::shared_ptr<ReportingClient> m_client;
};

// No guard when `enabled` is false or no DSN is configured (the build's
// value, overridden by ZEVRAT_CRASH_DSN). A DSN that does not parse ends the
// process with "invalid value for DSN": it is fixed when the program is
// built or started, never read from a user's data.
std::optional<ErrorReportingGuard> init(InitOptions const& options);

// Reports `error` and its causes (one exception each), at error level.
void capture_error(Error const& error);
// The same with the extra entry "message" on this one report.
void capture_message(Error const& error, std::string_view message);
// Reports a fatal failure of a thread or task (a panic record) at fatal level.
void capture_panic(std::string_view message);
// Appends to the breadcrumbs later reports carry.
void add_breadcrumb(Breadcrumb breadcrumb);

}
