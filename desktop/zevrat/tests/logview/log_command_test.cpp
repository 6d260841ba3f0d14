// The `log` subcommand and the logger start, run as the built executable.

#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "../main/fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using zevrat::test_support::run_child;
using zevrat::test_support::TempHome;
using zevrat::test_support::zevrat_binary;
using zevrat::test_support::read_file;
using zevrat::test_support::write_file;

// Two separate temporary homes keep the runs apart: `m_home` supplies the environment the child
// runs in, while `m_fixture` holds the session folders a test writes by hand and passes with
// `--override-log-path`. What the child puts under its own home therefore cannot turn up among the
// prepared sessions.
class LogCommand : public ::testing::Test {
protected:
    fs::path logs() const { return m_fixture.path() / "logs"; }

    zevrat::test_support::ChildResult run(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        // `emplace` leaves an existing key alone, so a test that passes its own `TZ` keeps it. The
        // default is needed because the expected texts spell out UTC clock times, which would
        // differ on a machine in another zone.
        extra.emplace("TZ", "UTC");
        return run_child(zevrat_binary(), args, m_home.environment(extra));
    }

    TempHome m_home;
    TempHome m_fixture;
};

TEST_F(LogCommand, ListsSessionsOldestFirstInUtc)
{
    // The newer session is created first, so creation order cannot pass for the oldest-first order
    // expected. The folders stay empty: a session is listed by its name alone, and `notes`, which
    // is no number, is reported and left out.
    fs::create_directories(logs() / "1709474709");
    fs::create_directories(logs() / "123456789");
    fs::create_directories(logs() / "notes");
    std::string const expected = "Sessions:\n"
                                 " - 123456789 (1973-11-29 21:33:09 UTC)\n"
                                 " - 1709474709 (2024-03-03 14:05:09 UTC)\n";
    // The second round shows that `--list` wins over the other options: the unknown id 999 is no
    // error, and `--watch` does not keep the child running.
    for (auto const& extra : std::vector<std::vector<std::string>> { {}, { "-s", "999", "--watch" } }) {
        std::vector<std::string> args { "log", "--list", "--override-log-path", logs().string() };
        args.insert(args.end(), extra.begin(), extra.end());
        auto result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // The odd folder is reported through the logger's terminal line first.
        EXPECT_TRUE(result.out.ends_with("] Failed to parse timestamp from session id: notes, invalid digit found in "
                                         "string\n"
            + expected))
            << result.out;
    }
}

TEST_F(LogCommand, NoSessionsIsNoFailure)
{
    // The folder exists but is empty here, while the last case names one that does not exist; both
    // must read the same. With no session at all even `-s 123` succeeds, whereas an unknown id
    // among existing sessions fails, as `Failures` checks.
    fs::create_directories(logs());
    std::vector<std::vector<std::string>> const cases {
        { "log", "--list", "--override-log-path", logs().string() },
        { "log", "--override-log-path", logs().string() },
        { "log", "-s", "123", "--override-log-path", logs().string() },
        { "log", "-l", "--override-log-path", (logs() / "absent").string() },
    };
    for (auto const& args : cases) {
        auto result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "No sessions found\n");
    }
}

// A finished session of two processes prints every record merged by time, a
// stored line feed escaped as the live console writes it.
TEST_F(LogCommand, PrintsAFinishedSessionMerged)
{
    // The times are milliseconds: 1700000000123 is 22:13:20 UTC with the 123 ms not shown. This
    // file holds seconds 20 and 22 and the next one second 21, so printing one file after the
    // other would give the wrong order.
    write_file(logs() / "1700000000" / "812-0.log",
        "{\"name\":\"main\",\"pid\":812}\n"
        "{\"time\":1700000000123,\"level\":3,\"args\":\"Eventloop ended\"}\n"
        "{\"time\":1700000002000,\"level\":1,\"args\":\"two\\nlines\"}\n");
    write_file(logs() / "1700000000" / "900-0.log",
        "{\"name\":\"capture\",\"pid\":900}\n"
        "{\"time\":1700000001000,\"level\":2,\"args\":\"in between\"}\n");
    // An older session that must stay out of both outputs. Without it, the run that gives no `-s`
    // would not show that the newest session is picked.
    write_file(
        logs() / "1600000000" / "1-0.log", "{\"name\":\"old\",\"pid\":1}\n{\"time\":1,\"level\":3,\"args\":\"old\"}\n");
    std::string const expected = "22:13:20 [INFO ] [main:812] Eventloop ended\n"
                                 "22:13:21 [WARN ] [capture:900] in between\n"
                                 "22:13:22 [ERROR] [main:812] two\\nlines\n";

    auto chosen = run({ "log", "-s", "1700000000", "--override-log-path", logs().string() });
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, expected);
    auto newest = run({ "log", "--override-log-path", logs().string() });
    EXPECT_EQ(newest.status, 0) << newest.err;
    EXPECT_EQ(newest.out, expected);
}

TEST_F(LogCommand, Failures)
{
    // This session can be opened, so `0123` fails only because ids are compared as text: as a
    // number it would equal 123. Session 124 is found, but its empty file has no header line to
    // read.
    write_file(logs() / "123" / "1-0.log", "{\"name\":\"main\",\"pid\":1}\n");
    write_file(logs() / "124" / "1-0.log", "");
    struct Case {
        std::string id;
        std::string message;
    };
    Case const cases[] = {
        { "0123", "No session found with the given id\n" },
        { "124", "Failed to open session: Failed to read header\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto result = run({ "log", "-s", c.id, "--override-log-path", logs().string() });
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.ends_with(c.message)) << result.err;
    }
}

// The main process opens a session named by its start second, holding the
// lock and its own file; a child pointed at that session adds its own file.
// (The services the main process starts at once join it too.)
TEST_F(LogCommand, MainOpensASessionAndChildrenJoinIt)
{
    auto main = zevrat::testing::run_main_until_listening({ "main" }, m_home.environment({ { "TZ", "UTC" } }));
    ASSERT_EQ(main.status, 0) << main.err;
    fs::path user_logs = m_home.path() / "data" / "zevrat" / "logs";
    std::vector<fs::path> sessions;
    for (auto const& entry : fs::directory_iterator(user_logs))
        sessions.push_back(entry.path());
    // Exactly one folder means the services joined the main process's session instead of opening
    // their own. It also guards the `sessions[0]` below.
    ASSERT_EQ(sessions.size(), 1u) << main.err;
    auto session = sessions[0];
    EXPECT_TRUE(fs::exists(session / "lock"));
    // Reads the folder anew at each call, so that a later call can be compared with an earlier
    // one. The extension check passes over `lock`.
    auto log_files = [&] {
        std::vector<fs::path> files;
        for (auto const& entry : fs::directory_iterator(session))
            if (entry.path().extension() == ".log")
                files.push_back(entry.path());
        return files;
    };
    std::size_t mains = 0;
    for (auto const& file : log_files()) {
        auto text = read_file(file);
        // The header line tells which process wrote a file; those of the services are skipped.
        if (!text.starts_with("{\"name\":\"main\",\"pid\":"))
            continue;
        ++mains;
        EXPECT_NE(text.find("\"args\":\"Using execution scope: prod\"}\n"), std::string::npos) << text;
    }
    EXPECT_EQ(mains, 1u);

    auto before = log_files();
    auto child = run({ "log", "--list" }, { { "ZEVRAT_LOG_SESSION_ID", session.filename().string() } });
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.err, "");
    // A file counts only if it is new and its header names `log`, so a service that adds its file
    // late does not disturb the count.
    std::size_t added = 0;
    for (auto const& file : log_files())
        added += std::find(before.begin(), before.end(), file) == before.end()
            && read_file(file).starts_with("{\"name\":\"log\",");
    EXPECT_EQ(added, 1u);
}

// Debug records reach the terminal and the file in the dev scope only.
TEST_F(LogCommand, DebugRecordsInTheDevScopeOnly)
{
    for (std::string scope : { "prod", "dev" }) {
        SCOPED_TRACE(scope);
        // Each scope needs a fresh home because the walk below joins every `.log` file under
        // `data`: in a shared one, the debug records of one run would be found in the other.
        TempHome home;
        auto env = home.environment({ { "ZEVRAT_EXECUTION_SCOPE", scope } });
        auto result = zevrat::testing::run_main_until_listening({ "main" }, env);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string file_text;
        for (auto const& entry : fs::recursive_directory_iterator(home.path() / "data")) {
            if (entry.path().extension() == ".log")
                file_text += read_file(entry.path());
        }
        bool dev = scope == "dev";
        // Comparing with `dev` checks both directions: the records must be there in dev and absent
        // in prod. Level 4 in the file is what the terminal shows as `DEBUG`.
        EXPECT_EQ(file_text.find("\"level\":4,") != std::string::npos, dev) << file_text;
        EXPECT_EQ(result.out.find("[DEBUG] [main:") != std::string::npos, dev) << result.out;
    }
}

// A session id that names no folder, or that is no session number at all,
// leaves the process with terminal output only and creates nothing.
TEST_F(LogCommand, BadSessionIdSkipsTheFileOutput)
{
    // The first id is well formed but has no folder; the second is refused as an id. Appended to
    // `data/zevrat/logs`, `../../escape` would lead to `data/escape`, which is why that path is
    // checked at the end.
    struct Case {
        std::string id;
        std::string message;
    };
    Case const cases[] = {
        { "42", "Failed to initialize logger file output: Log directory does not exist\n" },
        { "../../escape", "Failed to initialize logger file output: Invalid log session id: \"../../escape\"\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto result = run({ "log", "--list" }, { { "ZEVRAT_LOG_SESSION_ID", c.id } });
        // Losing the file output is not fatal: the command still does its work and exits with 0,
        // and the message is all that reaches stderr.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "No sessions found\n");
    }
    EXPECT_FALSE(fs::exists(m_home.path() / "data" / "escape"));
    EXPECT_FALSE(fs::exists(m_home.path() / "data" / "zevrat" / "logs" / "42"));
}

}
