/*
 * Tests the writing side of a session on real temporary folders: which file name an output takes,
 * what bytes its lines hold, and how the session lock behaves within one process and between two.
 * FileOutput::create takes the shared lock on its way, so several tests use
 * SessionLock::try_exclusive afterwards as a probe that succeeds only when no writer is left. The
 * record line tests also send the text back through the line reader.
 */
#include "lines.hpp"

#include <zevrat/log/file_output.hpp>
#include <zevrat/log/session_lock.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::log {
namespace {

    using test_support::read_file;
    using test_support::TempDir;
    using test_support::write_file;

    std::string own_name(int n)
    {
        // Built from the current pid, so the names match what create tries in this same process,
        // for example "812-0.log" and "812-1.log" for pid 812.
        return fmt::format("{}-{}.log", getpid(), n);
    }

    // Names already taken by the same pid are skipped; the first free one wins.
    TEST(FileOutput, TakesTheSmallestFreeNameAndWritesTheHeader)
    {
        TempDir session;
        write_file(session / own_name(0), "");
        write_file(session / own_name(1), "");
        auto output = FileOutput::create(Level::Info, "main", session.path());
        ASSERT_TRUE(output) << output.error().to_string();
        // Numbers 0 and 1 exist already, so 2 is the first free one.
        EXPECT_EQ((*output)->path(), session / own_name(2));
        EXPECT_EQ(read_file(session / own_name(2)), fmt::format("{{\"name\":\"main\",\"pid\":{}}}\n", getpid()));
        EXPECT_TRUE(std::filesystem::exists(session / "lock"));
        // A taken file must stay as it was: still empty, with no header written into it.
        EXPECT_EQ(read_file(session / own_name(0)), "");
    }

    TEST(FileOutput, FailsWhenAllHundredNamesAreTaken)
    {
        TempDir session;
        // Fills numbers 0 to 99, the whole range that is tried; the check on number 100 below
        // shows that the search ends there.
        for (int n = 0; n < 100; ++n)
            write_file(session / own_name(n), "");
        auto output = FileOutput::create(Level::Info, "main", session.path());
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().to_string(), "Failed to find a unique log file name");
        EXPECT_FALSE(std::filesystem::exists(session / own_name(100)));
        // The shared lock taken on the way was given back.
        EXPECT_TRUE(SessionLock::try_exclusive(session.path()));
    }

    // The session folder has to exist before create is called. The last check matters because
    // creating it here would turn a wrong path into a new session.
    TEST(FileOutput, FailsOnAMissingSessionFolderAndCreatesNothing)
    {
        TempDir logs;
        auto output = FileOutput::create(Level::Info, "main", logs / "123");
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().to_string(), "Log directory does not exist");
        EXPECT_FALSE(std::filesystem::exists(logs / "123"));
    }

    TEST(FileOutput, RecordLinesAreCompactAndRespectTheLevel)
    {
        TempDir session;
        auto output = FileOutput::create(Level::Info, "main", session.path()).value();
        output->write_record(1700000000123, Level::Error, "Eventloop ended, waiting for clean runtime shutdown...");
        output->write_record(-5, Level::Info, "");
        // Debug is more verbose than the output's Info level, so log() drops this record and the
        // expected text below has only two lines.
        output->log(Record { Level::Debug, "t", "too verbose", __FILE__, __LINE__ });
        auto text = read_file(output->path());
        // Cuts off the header, which is everything up to and including the first newline, so that
        // only record lines are compared.
        auto body = text.substr(text.find('\n') + 1);
        // The level is stored as a number, 1 for Error and 3 for Info. A negative time and an
        // empty message are written like any others.
        EXPECT_EQ(body,
            "{\"time\":1700000000123,\"level\":1,\"args\":\"Eventloop ended, waiting for clean runtime shutdown...\"}\n"
            "{\"time\":-5,\"level\":3,\"args\":\"\"}\n");
    }

    TEST(FileOutput, EscapesOnlyWhatJsonRequires)
    {
        struct Case {
            std::string_view name;
            std::string message;
            std::string_view stored;
        };
        // The stored column uses raw strings, so \n there is a backslash and a letter, while the
        // message column holds the real control character. The NUL is appended separately because
        // a C string literal would end the message at it.
        Case const cases[] = {
            { "quote and backslash", "say \"hi\" \\ bye", R"(say \"hi\" \\ bye)" },
            { "short escapes", "a\nb\tc\rd\be\ff", R"(a\nb\tc\rd\be\ff)" },
            { "other controls as \\u00xx", std::string("x\x01y\x1fz") + '\0', R"(x\u0001y\u001fz\u0000)" },
            { "DEL and non-ASCII as bytes", "\x7f caf\xc3\xa9 \xe2\x82\xac", "\x7f caf\xc3\xa9 \xe2\x82\xac" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            std::string line;
            lines::append_record_line(line, 7, 3, c.message);
            EXPECT_EQ(line, fmt::format("{{\"time\":7,\"level\":3,\"args\":\"{}\"}}\n", c.stored));
            // The reader gets the line without its final newline. Getting the same message back
            // shows that the escaping loses nothing, not even the NUL byte.
            auto back = lines::read_record(std::string_view(line).substr(0, line.size() - 1));
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(back->args, c.message);
        }
    }

    // Locks belong to the open file: our own shared lock makes our own
    // exclusive probe fail, and releasing it lets the probe through.
    TEST(SessionLock, ConflictsWithinTheSameProcess)
    {
        TempDir session;
        auto shared = SessionLock::shared(session.path());
        ASSERT_TRUE(shared) << shared.error().to_string();
        auto second_shared = SessionLock::shared(session.path());
        EXPECT_TRUE(second_shared);
        auto refused = SessionLock::try_exclusive(session.path());
        ASSERT_FALSE(refused);
        // This is the system's text for EAGAIN, which the non-waiting lock call gives on a
        // conflict. Checking it tells a refused lock from a file that could not be opened.
        EXPECT_NE(refused.error().to_string().find("Resource temporarily unavailable"), std::string::npos)
            << refused.error().to_string();

        // Both shared locks have to go; either one left over would still refuse the exclusive
        // lock.
        shared->release();
        second_shared->release();
        auto exclusive = SessionLock::try_exclusive(session.path());
        ASSERT_TRUE(exclusive);
        // Two exclusive locks conflict as well, even with both handles in this process.
        EXPECT_FALSE(SessionLock::try_exclusive(session.path()));
    }

    TEST(SessionLock, MissingFolderIsAnError)
    {
        TempDir logs;
        EXPECT_FALSE(SessionLock::try_exclusive(logs / "absent"));
        // A plain file in place of the folder fails too, since no "lock" file can be opened
        // beneath it.
        write_file(logs / "42", "plain file");
        EXPECT_FALSE(SessionLock::try_exclusive(logs / "42"));
    }

    // A writer in another process blocks the probe until it ends.
    TEST(SessionLock, WriterInAnotherProcessKeepsTheSessionInUse)
    {
        TempDir session;
        int ready[2];
        int finish[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(finish), 0);
        // The two pipes set the order: the child reports on ready once its output exists, then
        // waits on finish, so the parent's first probe runs while the lock is held.
        pid_t child = fork();
        if (child == 0) {
            auto output = FileOutput::create(Level::Info, "child", session.path());
            char byte = output ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!read(finish[0], &byte, 1);
            // Leaves without running destructors, so the child does not remove the temporary
            // folder that the parent still uses. The kernel closes its descriptors, which gives up
            // the lock.
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'y');
        EXPECT_FALSE(SessionLock::try_exclusive(session.path()));
        (void)!::write(finish[1], "x", 1);
        int status = 0;
        // The child must be gone before the second probe, otherwise its lock might still be held.
        waitpid(child, &status, 0);
        EXPECT_TRUE(SessionLock::try_exclusive(session.path()));
        for (int fd : { ready[0], ready[1], finish[0], finish[1] })
            close(fd);
    }

}
}
