#pragma once

// The main process's resource handler of the logs dialog: "list_log_sessions"
// (the stored log sessions, oldest first) and "get_logs" (one session's
// records, merged across its files), both as JSON. The answers themselves are
// the log library's (`zevrat::log::service`); this handler runs them on the
// runtime's blocking pool, because "get_logs" reads files and, on a session
// still being written, keeps polling its reader for about a second, and it
// turns their kinds into the resource server's 400, 404 and 500.
//
// It holds no state between requests and writes nothing. The resource server
// serves one request at a time, so a "get_logs" on a live session (always so
// for the main process's own) holds back every later resource of every
// window for about a second.

#include <zevrat/log/service.hpp>
#include <zevrat/window/resource.hpp>

#include <asio/awaitable.hpp>

namespace zevrat::process::main::runtime::actors::log {

// One request's answer: the service's answer as the resource server's.
asio::awaitable<zevrat::window::ResourceAnswer> handle_service_request(zevrat::window::ResourceRequest request,
    zevrat::log::service::LogDirResolver log_dir, zevrat::log::service::RequestOptions options);

class LogResourceHandler final : public zevrat::window::ResourceHandler {
public:
    // The application's log folder (`util::directory::log_dir`) and waits;
    // tests give their own folder and shorter waits.
    LogResourceHandler();
    LogResourceHandler(zevrat::log::service::LogDirResolver log_dir, zevrat::log::service::RequestOptions options);

    // "get_logs" and "list_log_sessions", byte for byte.
    bool matches(zevrat::window::ResourceRequest const& request) const override;
    asio::awaitable<zevrat::window::ResourceAnswer> handle(zevrat::window::ResourceRequest request) override;

private:
    zevrat::log::service::LogDirResolver m_log_dir;
    zevrat::log::service::RequestOptions m_options;
};

}
