/*
 * Answers two service requests with JSON: the list of log sessions, and the records of one
 * session. handle_service_request picks the handler by tag, and both handlers look up the log
 * directory and list its sessions afresh for each request. Failures come back as a ResourceAnswer
 * with a kind and a message. get_logs collects into memory before it serializes, and a time limit
 * ends its wait on a session that is still being written.
 */
#include <zevrat/base/text.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/log/reader.hpp>
#include <zevrat/log/records.hpp>
#include <zevrat/log/service.hpp>

#include <algorithm>
#include <thread>

namespace zevrat::log::service {

namespace {

    using Kind = ResourceAnswer::Kind;

    ResourceAnswer fail(Kind kind, std::string message)
    {
        return ResourceAnswer { kind, {}, std::move(message) };
    }

    ResourceAnswer json_answer(std::string body)
    {
        return ResourceAnswer { Kind::Ok, "application/json", std::move(body) };
    }

    Result<std::vector<reader::LogSession>> sessions_of(LogDirResolver const& log_dir)
    {
        ZV_TRY(auto dir, log_dir());
        return reader::session::list_sessions(dir);
    }

    ResourceAnswer list_log_sessions(LogDirResolver const& log_dir)
    {
        auto sessions = sessions_of(log_dir);
        if (sessions.is_error())
            return fail(Kind::Internal, sessions.error().to_string());
        std::vector<LogSessionInfo> infos;
        infos.reserve(sessions->size());
        for (auto const& session : *sessions)
            infos.push_back({ session.id, session.time, session.path });
        auto text = json::try_to_text(infos);
        if (text.is_error())
            return fail(Kind::Internal, "Failed to serialize log sessions: " + text.error().to_string());
        return json_answer(std::move(text).value());
    }

    ResourceAnswer get_logs(
        std::vector<std::string> const& params, LogDirResolver const& log_dir, RequestOptions const& options)
    {
        if (params.empty())
            return fail(Kind::BadRequest, "Missing session id");
        // The id is only compared with the listed sessions and not built into a path, so text such
        // as "../x" ends as NotFound.
        auto const& wanted = params.front();
        auto sessions = sessions_of(log_dir);
        if (sessions.is_error())
            return fail(Kind::Internal, sessions.error().to_string());
        auto session = std::find_if(sessions->begin(), sessions->end(),
            [&](reader::LogSession const& candidate) { return candidate.id == wanted; });
        if (session == sessions->end())
            return fail(Kind::NotFound, "Session not found: " + wanted);
        auto opened = reader::session::SessionReader::open(*session, { options.reader_poll });
        if (opened.is_error())
            return fail(Kind::Internal, opened.error().to_string());
        auto reader = std::move(opened).value();

        using reader::session::NextEntry;
        std::vector<reader::LogEntry> entries;
        auto start = std::chrono::steady_clock::now();
        // A finished session leaves through Ended as soon as its files are drained. A live one may
        // not end while its writer runs, so collect_for stops the wait and the answer holds what
        // was gathered. The limit is checked only when no entry is ready; entries at hand are
        // taken even after it has passed.
        for (;;) {
            auto next = reader->next();
            if (next.kind == NextEntry::Kind::Entry) {
                entries.push_back(std::move(next.entry));
                continue;
            }
            if (next.kind == NextEntry::Kind::Ended || std::chrono::steady_clock::now() - start > options.collect_for)
                break;
            // Nothing at hand yet: a short pause instead of spinning on a core.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto text = json::try_to_text(entries);
        // The text no longer needs the entries, so they are released before the answer is built.
        // Resetting the reader stops and joins its file threads, and doing both ahead of the error
        // check covers either outcome.
        entries.clear();
        reader.reset();
        if (text.is_error())
            return fail(Kind::Internal, "Failed to serialize log records: " + text.error().to_string());
        return json_answer(std::move(text).value());
    }

}

// Must accept the same tags that handle_service_request dispatches; a new request has to be added
// in both places.
bool matches(std::string_view tag)
{
    return tag == "get_logs" || tag == "list_log_sessions";
}

ResourceAnswer handle_service_request(std::string_view tag, std::vector<std::string> const& params,
    LogDirResolver const& log_dir, RequestOptions const& options)
{
    if (tag == "list_log_sessions")
        return list_log_sessions(log_dir);
    if (tag == "get_logs")
        return get_logs(params, log_dir, options);
    return fail(Kind::BadRequest, "Unhandled service request: " + quoted_text(tag));
}

}
