#include "lines.hpp"

#include <zevrat/log/file_output.hpp>
#include <zevrat/log/reader.hpp>
#include <zevrat/log/session_lock.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace zevrat::log::reader {
namespace {

    using session::NextEntry;
    using session::SessionReader;
    using test_support::CapturedLog;
    using test_support::TempDir;
    using test_support::write_file;
    using namespace std::chrono_literals;

    std::string header(std::string_view name, std::uint32_t pid)
    {
        std::string out;
        lines::append_header_line(out, name, pid);
        return out;
    }

    std::string record(std::int64_t time, std::string_view args)
    {
        std::string out;
        lines::append_record_line(out, time, 3, args);
        return out;
    }

    // Drains a reader until it ends, waiting briefly on Empty; "<args>" per entry.
    std::vector<std::string> drain(SessionReader& reader)
    {
        std::vector<std::string> out;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto next = reader.next();
            if (next.kind == NextEntry::Kind::Ended)
                return out;
            if (next.kind == NextEntry::Kind::Entry)
                out.push_back(next.entry.args);
            else if (std::chrono::steady_clock::now() > deadline)
                return out;
            else
                std::this_thread::sleep_for(1ms);
        }
    }

    LogSession session_at(std::filesystem::path const& path)
    {
        return LogSession { path.filename().string(), path, 0 };
    }

    TEST(ListSessions, NumericNamesOldestFirst)
    {
        TempDir logs;
        for (auto name : { "300", "abc", "+200", "100", "99999999999999999999", "99999999999999" })
            std::filesystem::create_directory(logs / name);
        CapturedLog capture;
        auto sessions = session::list_sessions(logs.path());
        ASSERT_TRUE(sessions);
        ASSERT_EQ(sessions->size(), 3u);
        EXPECT_EQ((*sessions)[0].id, "100");
        EXPECT_EQ((*sessions)[1].id, "+200");
        EXPECT_EQ((*sessions)[1].time, 200);
        EXPECT_EQ((*sessions)[1].path, logs / "+200");
        EXPECT_EQ((*sessions)[2].id, "300");

        std::vector<std::string> warnings;
        for (auto const& r : capture.records()) {
            EXPECT_EQ(r.target, "zevrat_log::reader::session");
            warnings.push_back(r.message);
        }
        std::sort(warnings.begin(), warnings.end());
        EXPECT_EQ(warnings,
            (std::vector<std::string> {
                "Failed to parse timestamp from session id: 99999999999999",
                "Failed to parse timestamp from session id: 99999999999999999999, number too large to fit in target "
                "type",
                "Failed to parse timestamp from session id: abc, invalid digit found in string",
            }));
    }

    TEST(ListSessions, MissingFolderIsEmptyAndSilent)
    {
        TempDir logs;
        CapturedLog capture;
        auto sessions = session::list_sessions(logs / "absent");
        ASSERT_TRUE(sessions);
        EXPECT_TRUE(sessions->empty());
        EXPECT_TRUE(capture.records().empty());
    }

    TEST(ListSessions, StartTimeText)
    {
        struct Case {
            std::int64_t time;
            std::string_view text;
        };
        Case const cases[] = {
            { 123456789, "1973-11-29 21:33:09 UTC" },
            { 1709474709, "2024-03-03 14:05:09 UTC" },
            { 0, "1970-01-01 00:00:00 UTC" },
            { -62167219201, "-0001-12-31 23:59:59 UTC" },
            { 253402300800, "+10000-01-01 00:00:00 UTC" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(session::format_start_time(LogSession { "x", {}, c.time }), c.text);
    }

    TEST(InputOpen, KeepsOnlyLogFiles)
    {
        TempDir session;
        for (auto name : { "lock", "812-0.log", "notes.txt", ".log", "a.LOG", ".a.log" })
            write_file(session / name, "");
        auto files = input::open(session.path());
        ASSERT_TRUE(files);
        std::vector<std::string> names;
        for (auto const& f : *files)
            names.push_back(*f.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string> { ".a.log", "812-0.log" }));
        auto missing = input::open(session / "absent");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Log path does not exist");
    }

    TEST(InputOpen, ProcessAlive)
    {
        EXPECT_TRUE(input::is_process_alive(static_cast<std::uint32_t>(getpid())));
        EXPECT_FALSE(input::is_process_alive(0x7ffffff0));
    }

    // Three finished files, every entry delivered before it is asked for: the
    // reader hands them out by time, each file in its own order.
    TEST(SessionReader, MergesFilesByTime)
    {
        TempDir session;
        write_file(session / "1-0.log", header("main", 1) + record(10, "a10") + record(40, "a40") + record(70, "a70"));
        write_file(session / "2-0.log", header("svc", 2) + record(20, "b20") + record(50, "b50"));
        write_file(session / "3-0.log", header("log", 3) + record(30, "c30") + record(60, "c60"));
        write_file(session / "4-0.log", header("idle", 4)); // only its header
        auto reader = SessionReader::open(session_at(session.path())).value();
        EXPECT_FALSE(reader->live());
        // Asked at once, before the reading threads have delivered: the
        // order must not depend on their pace.
        std::vector<std::string> seen;
        std::shared_ptr<std::string const> main_name;
        for (;;) {
            auto next = reader->next();
            if (next.kind == NextEntry::Kind::Ended)
                break;
            if (next.kind != NextEntry::Kind::Entry) {
                std::this_thread::yield();
                continue;
            }
            if (next.entry.pid == 1) {
                EXPECT_EQ(*next.entry.name, "main");
                if (main_name) {
                    EXPECT_EQ(main_name.get(), next.entry.name.get()); // one shared copy per file
                }
                main_name = next.entry.name;
            }
            seen.push_back(next.entry.args);
        }
        EXPECT_EQ(seen, (std::vector<std::string> { "a10", "b20", "c30", "a40", "b50", "c60", "a70" }));
        EXPECT_EQ(reader->next().kind, NextEntry::Kind::Ended);
    }

    TEST(SessionReader, OpenFailures)
    {
        struct Case {
            std::string_view name;
            std::string contents;
            std::string_view error;
        };
        Case const cases[] = {
            { "empty file", "", "Failed to read header" },
            { "first line no header", "{\"name\":\"main\"}\n", "missing field `pid` at line 1 column 15" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir session;
            write_file(session / "1-0.log", header("main", 1) + record(1, "ok"));
            write_file(session / "2-0.log", c.contents);
            auto reader = SessionReader::open(session_at(session.path()));
            ASSERT_FALSE(reader);
            EXPECT_EQ(reader.error().to_string(), c.error);
        }

        TempDir empty;
        auto no_files = SessionReader::open(session_at(empty.path())).value();
        EXPECT_EQ(no_files->next().kind, NextEntry::Kind::Ended);
    }

    // A crash leaves a record cut off mid-line, and a disk can hold any bytes:
    // each line that is not a record is skipped with one warning naming the
    // file and line, and every record after it still comes through.
    TEST(SessionReader, DamagedLinesAreSkippedWithAWarning)
    {
        TempDir session;
        auto damaged = session / "1-0.log";
        write_file(damaged,
            header("main", 1) + record(1, "first") + "{\"time\":17000\n" + record(2, "after cut") + "\n"
                + "garbage \xff\n" + record(3, "after garbage") + "{\"time\":4,\"le");
        write_file(session / "2-0.log", header("svc", 2) + record(5, "other"));
        CapturedLog capture;
        auto reader = SessionReader::open(session_at(session.path())).value();
        EXPECT_FALSE(reader->live());
        EXPECT_EQ(drain(*reader), (std::vector<std::string> { "first", "after cut", "after garbage", "other" }));

        auto records = capture.records();
        std::vector<std::string> lines;
        for (auto const& r : records) {
            EXPECT_EQ(r.level, Level::Warn);
            EXPECT_EQ(r.target, "zevrat_log::reader::input");
            auto at = r.message.find(": ", r.message.find(" at line "));
            lines.push_back(r.message.substr(0, at));
        }
        auto where = "Skipping damaged record in log file " + damaged.string() + " at line ";
        EXPECT_EQ(lines, (std::vector<std::string> { where + "3", where + "5", where + "6", where + "8" }));
    }

    // A line past the cap is dropped as it is read, never held whole, and the
    // lines after it are read; a log file that never ends (a link to a device)
    // is refused at the open instead of being read forever.
    TEST(SessionReader, OverlongLinesAndEndlessFiles)
    {
        TempDir session;
        std::string const huge(max_record_line + 1000, 'x');
        write_file(session / "1-0.log", header("main", 1) + record(1, "before") + huge + "\n" + record(2, "after") + huge);
        CapturedLog capture;
        auto reader = SessionReader::open(session_at(session.path())).value();
        EXPECT_EQ(drain(*reader), (std::vector<std::string> { "before", "after" }));
        EXPECT_EQ(capture.count("at line 3: line longer than 16777216 bytes"), 1u);
        EXPECT_EQ(capture.count("at line 5: line longer than 16777216 bytes"), 1u);

        TempDir no_newline;
        write_file(no_newline / "1-0.log", huge);
        auto header_too_long = SessionReader::open(session_at(no_newline.path()));
        ASSERT_FALSE(header_too_long);
        EXPECT_EQ(header_too_long.error().to_string(), "Failed to read header: line longer than 16777216 bytes");

        TempDir endless;
        std::filesystem::create_symlink("/dev/zero", endless / "1-0.log");
        auto refused = SessionReader::open(session_at(endless.path()));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Log file is not a regular file: " + (endless / "1-0.log").string());
    }

    // Only a lock someone holds makes a session live. A lock that cannot be
    // held (a folder) or is missing must not make the reader follow a file
    // forever, even though its header names a running process (ours).
    TEST(SessionReader, LiveOnlyWhileTheLockIsHeld)
    {
        enum class LockFile { Held, Unheld, Missing, Folder };
        struct Case {
            std::string_view name;
            LockFile lock;
            bool live;
        };
        Case const cases[] = {
            { "held by a writer", LockFile::Held, true },
            { "a free lock file", LockFile::Unheld, false },
            { "no lock file", LockFile::Missing, false },
            { "a folder for a lock", LockFile::Folder, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir session;
            write_file(session / "1-0.log", header("main", static_cast<std::uint32_t>(getpid())) + record(1, "one"));
            std::optional<SessionLock> held;
            if (c.lock == LockFile::Held)
                held = SessionLock::shared(session.path()).value();
            if (c.lock == LockFile::Unheld)
                write_file(session / "lock", "");
            if (c.lock == LockFile::Folder)
                std::filesystem::create_directory(session / "lock");

            auto reader = SessionReader::open(session_at(session.path()), { 1ms }).value();
            EXPECT_EQ(reader->live(), c.live);
            EXPECT_EQ(std::filesystem::exists(session / "lock"), c.lock != LockFile::Missing);
            if (c.live) {
                // The record comes through, then the reader waits for more.
                auto deadline = std::chrono::steady_clock::now() + 5s;
                auto next = reader->next();
                while (next.kind == NextEntry::Kind::Empty && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(1ms);
                    next = reader->next();
                }
                EXPECT_EQ(next.entry.args, "one");
                EXPECT_EQ(reader->next().kind, NextEntry::Kind::Empty);
            } else {
                EXPECT_EQ(drain(*reader), (std::vector<std::string> { "one" }));
                EXPECT_EQ(reader->next().kind, NextEntry::Kind::Ended);
            }
        }
    }

    // The one log file of a session folder.
    std::filesystem::path only_log_file(std::filesystem::path const& folder)
    {
        std::filesystem::path found;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".log")
                found = entry.path();
        return std::filesystem::canonical(found);
    }

    // Where this process's descriptor of `file` stands (what /proc says of
    // it), if it has one open.
    std::optional<long long> read_position(std::filesystem::path const& file)
    {
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) != file || error)
                continue;
            std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
            std::string key;
            long long position = 0;
            if (info >> key >> position && key == "pos:")
                return position;
        }
        return std::nullopt;
    }

    // A live writer in another process: its records come through while it runs,
    // a record met half-written is read whole once finished, and the file ends
    // with the writer.
    TEST(SessionReader, FollowsALiveWriter)
    {
        TempDir session;
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            close(ready[0]);
            auto output = FileOutput::create(Level::Info, "child", session.path());
            if (!output)
                _exit(1);
            (void)!::write(ready[1], "r", 1);
            char command;
            while (read(go[0], &command, 1) == 1) {
                if (command == 'w') {
                    (*output)->write_record(100, Level::Info, "written");
                } else if (command == 'h') {
                    // Half a record, as a reader may meet it between two writes.
                    int fd = ::open((*output)->path().c_str(), O_WRONLY | O_APPEND);
                    std::string line;
                    lines::append_record_line(line, 200, 3, "split");
                    (void)!::write(fd, line.data(), 10);
                    (void)!::write(ready[1], "h", 1);
                    (void)!read(go[0], &command, 1);
                    (void)!::write(fd, line.data() + 10, line.size() - 10);
                    close(fd);
                }
            }
            _exit(0);
        }
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);

        auto reader = SessionReader::open(session_at(session.path()), { 5ms }).value();
        EXPECT_TRUE(reader->live());
        auto wait_entry = [&]() -> std::optional<std::string> {
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < deadline) {
                auto next = reader->next();
                if (next.kind == NextEntry::Kind::Entry)
                    return next.entry.args;
                EXPECT_EQ(next.kind, NextEntry::Kind::Empty);
                std::this_thread::sleep_for(1ms);
            }
            return std::nullopt;
        };

        EXPECT_EQ(reader->next().kind, NextEntry::Kind::Empty);
        (void)!::write(go[1], "w", 1);
        EXPECT_EQ(wait_entry(), "written");

        (void)!::write(go[1], "h", 1);
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        // Once the reading thread's descriptor stands at the file's end it has
        // read the half line; it stays unread over several polls after that.
        auto const file = only_log_file(session.path());
        auto const size = static_cast<long long>(std::filesystem::file_size(file));
        auto const deadline = std::chrono::steady_clock::now() + 60s;
        while (read_position(file).value_or(-1) < size && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(read_position(file), size);
        for (int poll = 0; poll < 10; ++poll) {
            EXPECT_EQ(reader->next().kind, NextEntry::Kind::Empty);
            std::this_thread::sleep_for(5ms);
        }
        (void)!::write(go[1], "x", 1);
        EXPECT_EQ(wait_entry(), "split");

        close(go[1]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(drain(*reader).empty());
        EXPECT_EQ(reader->next().kind, NextEntry::Kind::Ended);
        for (int fd : { go[0], ready[0], ready[1] })
            close(fd);
    }

    // A reader dropped while its file is followed stops its thread at once,
    // even with a long poll interval: the drop, which joins the thread, ends
    // long before one interval, whether the thread was still reading or
    // already in its pause (the pause checks for the drop before it sleeps).
    TEST(SessionReader, DroppingAFollowingReaderStopsAtOnce)
    {
        TempDir session;
        auto writer = FileOutput::create(Level::Info, "main", session.path()).value();
        auto reader = SessionReader::open(session_at(session.path()), { std::chrono::hours(1) }).value();
        EXPECT_TRUE(reader->live());
        EXPECT_EQ(reader->next().kind, NextEntry::Kind::Empty);
        auto dropped = std::chrono::steady_clock::now();
        reader.reset();
        // Only a drop that waited out the hour's pause fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::minutes(1));
    }

}
}
