#pragma once

// The answers to the logs dialog's two resource requests, "list_log_sessions"
// and "get_logs", as the main process's resource handler gives them. The
// handler itself (its registration with the resource server and the turning
// of an answer into an HTTP status) belongs to the window host; this is the
// logic behind it. Nothing here writes or logs.

#include <zevrat/base/result.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::log::service {

struct ResourceAnswer {
    enum class Kind {
        Ok, // `content_type` and `body` hold the answer
        BadRequest, // status 400, `body` is the message
        NotFound, // status 404
        Internal, // status 500
    };

    Kind kind { Kind::Ok };
    std::string content_type;
    std::string body;
};

struct RequestOptions {
    // How long "get_logs" keeps collecting a session that is still written,
    // counted from the first record asked for, tested only when nothing is at hand.
    std::chrono::milliseconds collect_for { 1000 };
    std::chrono::milliseconds reader_poll { 100 };
};

using LogDirResolver = std::function<Result<std::filesystem::path>()>;

// True for the tags "list_log_sessions" and "get_logs", compared byte for byte.
bool matches(std::string_view tag);

// "list_log_sessions": a JSON array of {"id","timestamp","path"}, oldest first.
// "get_logs": the records of the session named by the first parameter, merged
// as the session reader hands them out, as a JSON array of
// {"name","pid","time","level","args"}. Any other tag is a bad request.
ResourceAnswer handle_service_request(std::string_view tag, std::vector<std::string> const& params,
    LogDirResolver const& log_dir, RequestOptions const& options = RequestOptions());

}
