/*
 * Runs the log service's request handler against session folders in a temporary directory. A test
 * fills the folder, passes it in through a resolver callback and compares the answer's kind and
 * exact body, which is JSON on success and plain text on failure. Log files are composed from
 * header and record lines, except in the live-session test, where a real FileOutput writes them.
 */
#include "lines.hpp"

#include <zevrat/log/file_output.hpp>
#include <zevrat/log/service.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::log::service {
namespace {

    using test_support::TempDir;
    using test_support::write_file;
    using Kind = ResourceAnswer::Kind;

    // The lambda holds its own copy of the path, so it stays valid after the parameter is gone.
    LogDirResolver resolver(std::filesystem::path dir)
    {
        return [dir] { return Result<std::filesystem::path>(dir); };
    }

    // Builds the text of one log file: the header line with name and pid has to come first, then
    // one line per record in the given order, each at level 3.
    std::string lines_of(
        std::string_view name, std::uint32_t pid, std::initializer_list<std::pair<int, char const*>> records)
    {
        std::string out;
        lines::append_header_line(out, name, pid);
        for (auto [time, args] : records)
            lines::append_record_line(out, time, 3, args);
        return out;
    }

    TEST(LogService, ListsSessions)
    {
        TempDir logs;
        EXPECT_EQ(handle_service_request("list_log_sessions", {}, resolver(logs.path())).body, "[]");
        // Created out of order, one with a plus sign. The answer is sorted by numeric timestamp
        // (100, 200, 300), while id and path keep the spelling "+200"; sorted as text, "+200"
        // would come first.
        for (auto name : { "300", "+200", "100" })
            std::filesystem::create_directory(logs / name);
        auto answer = handle_service_request("list_log_sessions", { "ignored" }, resolver(logs.path()));
        EXPECT_EQ(answer.kind, Kind::Ok);
        EXPECT_EQ(answer.content_type, "application/json");
        auto dir = logs.path().string();
        EXPECT_EQ(answer.body,
            "[{\"id\":\"100\",\"timestamp\":100,\"path\":\"" + dir
                + "/100\"},{\"id\":\"+200\",\"timestamp\":200,\"path\":\"" + dir
                + "/+200\"},{\"id\":\"300\",\"timestamp\":300,\"path\":\"" + dir + "/300\"}]");
    }

    TEST(LogService, GetsAFinishedSessionMerged)
    {
        TempDir logs;
        // The times interleave across the two files, so the expected order 10, 20, 30 holds only
        // if records are merged by time and not appended file by file. The quote in the last one
        // checks JSON escaping.
        write_file(logs / "123" / "1-0.log", lines_of("main", 1, { { 10, "a" }, { 30, "c\"" } }));
        write_file(logs / "123" / "2-0.log", lines_of("svc", 2, { { 20, "b" } }));
        auto answer = handle_service_request("get_logs", { "123", "extra" }, resolver(logs.path()));
        EXPECT_EQ(answer.kind, Kind::Ok);
        EXPECT_EQ(answer.body,
            "[{\"name\":\"main\",\"pid\":1,\"time\":10,\"level\":3,\"args\":\"a\"},"
            "{\"name\":\"svc\",\"pid\":2,\"time\":20,\"level\":3,\"args\":\"b\"},"
            "{\"name\":\"main\",\"pid\":1,\"time\":30,\"level\":3,\"args\":\"c\\\"\"}]");
    }

    // A session still written ends the collection after the deadline with what
    // was delivered so far.
    TEST(LogService, CollectsALiveSessionUntilTheDeadline)
    {
        TempDir logs;
        std::filesystem::create_directory(logs / "5");
        // The writer must stay in scope until the request returns, as it is what keeps this
        // session live.
        auto writer = FileOutput::create(Level::Info, "main", logs / "5").value();
        writer->write_record(1, Level::Info, "so far");
        auto answer = handle_service_request("get_logs", { "5" }, resolver(logs.path()),
            { std::chrono::milliseconds(30), std::chrono::milliseconds(5) });
        EXPECT_EQ(answer.kind, Kind::Ok);
        // The closing bracket in the search text proves that the record ends the array and that
        // the array is complete even though the deadline cut the collection short.
        EXPECT_NE(answer.body.find("\"args\":\"so far\"}]"), std::string::npos) << answer.body;
    }

    TEST(LogService, Failures)
    {
        TempDir logs;
        // Session 123 exists so that asking for "0123" shows that ids are compared as text, not as
        // numbers. Session 124 holds an empty file, which has no header to read.
        std::filesystem::create_directory(logs / "123");
        write_file(logs / "124" / "1-0.log", "");
        struct Case {
            std::string_view name;
            std::string_view tag;
            std::vector<std::string> params;
            Kind kind;
            std::string_view body;
        };
        Case const cases[] = {
            { "unknown tag", "get_log", {}, Kind::BadRequest, "Unhandled service request: \"get_log\"" },
            { "unknown session", "get_logs", { "0123" }, Kind::NotFound, "Session not found: 0123" },
            { "file without a header", "get_logs", { "124" }, Kind::Internal, "Failed to read header" },
            { "no session id", "get_logs", {}, Kind::BadRequest, "Missing session id" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(matches(c.tag), c.tag == "get_logs");
            auto answer = handle_service_request(c.tag, c.params, resolver(logs.path()));
            EXPECT_EQ(answer.kind, c.kind);
            EXPECT_EQ(answer.body, c.body);
        }
        // An error from the resolver becomes an Internal answer with the error's text as its body.
        auto unresolved = handle_service_request(
            "list_log_sessions", {}, [] { return Result<std::filesystem::path>(Error("no home")); });
        EXPECT_EQ(unresolved.kind, Kind::Internal);
        EXPECT_EQ(unresolved.body, "no home");
    }

}
}
