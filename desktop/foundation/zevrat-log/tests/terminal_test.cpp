/*
 * Checks the terminal's log lines byte for byte: layout, colours, escaping of control characters,
 * time of day and the choice of output stream. Most tests render one line into a memory stream
 * through a shared helper with a fixed clock text and process name. The time test runs in a
 * fixture that switches the process to UTC, and the last test drives a whole TerminalOutput.
 */
#include <zevrat/log/terminal.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace zevrat::log::terminal {
namespace {

    // Time and process name are fixed, so a result depends only on the arguments. The memory
    // stream makes the colour choice explicit instead of leaving it to a real terminal.
    std::string line(ColorChoice color, std::uint64_t level, std::uint32_t pid, std::string_view message)
    {
        auto stream = Stream::memory(color);
        EXPECT_TRUE(write_line(stream, "14:03:07", level, "main", pid, message));
        return stream.contents();
    }

    TEST(Terminal, LineBytesWithAndWithoutColor)
    {
        // Without colour no escape byte appears. With it, the level and process segments each get
        // a reset, their colour and a closing reset, so the time and the message stay in the
        // default colour.
        EXPECT_EQ(line(ColorChoice::Never, 3, 812, "Eventloop ended"), "14:03:07 [INFO ] [main:812] Eventloop ended\n");
        EXPECT_EQ(line(ColorChoice::Always, 3, 812, "Eventloop ended"),
            "14:03:07\x1b[0m\x1b[34m [INFO ]\x1b[0m\x1b[0m\x1b[36m [main:812]\x1b[0m Eventloop ended\n");
    }

    // Text from outside (a server's answer, a file name) cannot start a line of
    // its own or steer the terminal: every control is written escaped and the
    // record stays on its one line.
    TEST(Terminal, ControlCharactersInTheMessageAreEscaped)
    {
        struct Case {
            std::string_view name, message, shown;
        };
        Case const cases[] = {
            { "a forged line, a screen clear and a window title",
                "message=\n10:00:00 [ERROR] [main:1] FORGED LINE\x1b[2J\x1b]0;owned\x07",
                "message=\\n10:00:00 [ERROR] [main:1] FORGED LINE\\u001b[2J\\u001b]0;owned\\u0007" },
            { "the short forms", "a\rb\tc\bd\fe", "a\\rb\\tc\\bd\\fe" },
            { "DEL and NUL", std::string_view("x\x7f\0y", 4), "x\\u007f\\u0000y" },
            { "a C1 control sequence introducer", "a\xc2\x9b" "2Jb", "a\\u009b2Jb" },
            { "bytes that are no UTF-8", "a\x9b\xff\xc3" "b", "a\\x9b\\xff\\xc3b" },
            { "UTF-8 text and backslashes stay", "caf\xc3\xa9 \xe2\x82\xac C:\\dir \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac C:\\dir \xc2\xa0" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto text = line(ColorChoice::Never, 1, 1, c.message);
            EXPECT_EQ(text, "14:03:07 [ERROR] [main:1] " + std::string(c.shown) + "\n");
        }
        // With colour on, the only escape sequences are the line's own.
        auto coloured = line(ColorChoice::Always, 1, 1, "x\x1b[2Jy\nz");
        EXPECT_EQ(coloured, "14:03:07\x1b[0m\x1b[31m [ERROR]\x1b[0m\x1b[0m\x1b[32m [main:1]\x1b[0m x\\u001b[2Jy\\nz\n");
    }

    TEST(Terminal, LevelNamesPaddingAndColors)
    {
        struct Case {
            std::uint64_t level;
            std::string_view segment;
        };
        // Names are padded to five letters so that the messages line up. Numbers outside 1 to 5,
        // here 0 and 9, are shown as ERROR.
        Case const cases[] = {
            { 1, "\x1b[31m [ERROR]" },
            { 2, "\x1b[33m [WARN ]" },
            { 3, "\x1b[34m [INFO ]" },
            { 4, "\x1b[36m [DEBUG]" },
            { 5, "\x1b[37m [TRACE]" },
            { 0, "\x1b[31m [ERROR]" },
            { 9, "\x1b[31m [ERROR]" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.level);
            EXPECT_NE(line(ColorChoice::Always, c.level, 5, "m").find(c.segment), std::string::npos);
        }
    }

    TEST(Terminal, ProcessColorFollowsThePid)
    {
        // Five colours are chosen by the pid modulo 5: 812 % 5 is 2, which gives cyan, and 815
        // wraps round to the blue of 810. Red and yellow, used for ERROR and WARN, are not among
        // them.
        std::pair<std::uint32_t, std::string_view> const cases[] = {
            { 810, "\x1b[34m" },
            { 811, "\x1b[32m" },
            { 812, "\x1b[36m" },
            { 813, "\x1b[35m" },
            { 814, "\x1b[37m" },
            { 815, "\x1b[34m" },
        };
        for (auto const& [pid, color] : cases) {
            SCOPED_TRACE(pid);
            auto text = line(ColorChoice::Always, 3, pid, "m");
            // The INFO segment is blue too, so the search joins the colour to the process text;
            // the colour code alone would match the wrong segment for some pids.
            EXPECT_NE(text.find(std::string(color) + " [main:" + std::to_string(pid) + "]"), std::string::npos);
        }
    }

    // TZ belongs to the whole process, so the fixture saves it and puts it back for the tests that
    // follow. The optional tells an unset variable from one set to an empty string.
    class LocalTimeUtc : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // Copied into a string, because the pointer from getenv may become invalid once setenv
            // changes the variable.
            if (char const* tz = std::getenv("TZ"))
                m_saved = tz;
            setenv("TZ", "UTC", 1);
            // Makes the C library take up the changed TZ.
            tzset();
        }
        void TearDown() override
        {
            if (m_saved)
                setenv("TZ", m_saved->c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }

    private:
        std::optional<std::string> m_saved;
    };

    TEST_F(LocalTimeUtc, StoredTimesAsTimeOfDay)
    {
        // Subtracting the remainder 80000 gives midnight UTC, 1699920000; adding 32703 seconds
        // makes it 09:05:03, and the factor turns seconds into milliseconds.
        constexpr std::int64_t morning = (1700000000 - 1700000000 % 86400 + 9 * 3600 + 5 * 60 + 3) * 1000LL;
        // The 999 milliseconds are dropped, not rounded up to the next second.
        EXPECT_EQ(record_time(morning + 999), "09:05:03");
        EXPECT_EQ(record_time(morning + 12 * 3600 * 1000), "21:05:03");
        // One millisecond before the epoch belongs to the previous day's last second; division
        // truncating toward zero would give 00:00:00.
        EXPECT_EQ(record_time(-1), "23:59:59");
        // Values too far out to convert to a calendar time give a fixed word instead of a time.
        EXPECT_EQ(record_time(std::numeric_limits<std::int64_t>::max()), "unknown");
        EXPECT_EQ(record_time(std::numeric_limits<std::int64_t>::min()), "unknown");
    }

    // Error records go to standard error only, every other level to standard output.
    TEST(Terminal, OutputRoutesErrorsToStandardError)
    {
        TerminalOutput output(
            Level::Info, "main", Stream::memory(ColorChoice::Never), Stream::memory(ColorChoice::Never));
        output.log(Record { Level::Error, "t", "bad", __FILE__, __LINE__ });
        output.log(Record { Level::Info, "t", "fine", __FILE__, __LINE__ });
        output.log(Record { Level::Debug, "t", "too verbose", __FILE__, __LINE__ });
        output.log(Record { Level::Warn, "t", "503 body\n10:00:00 [ERROR] [main:1] FORGED", __FILE__, __LINE__ });
        // TerminalOutput is given no pid, so the expected text takes the test's own. The time of
        // day isn't fixed here either, which is why the checks search for the part after it.
        auto suffix = " [main:" + std::to_string(getpid()) + "] ";
        EXPECT_NE(output.err_contents().find("[ERROR]" + suffix + "bad\n"), std::string::npos);
        EXPECT_EQ(output.err_contents().find("fine"), std::string::npos);
        EXPECT_NE(output.out_contents().find("[INFO ]" + suffix + "fine\n"), std::string::npos);
        EXPECT_EQ(output.out_contents().find("verbose"), std::string::npos);
        EXPECT_EQ(output.out_contents().find("bad"), std::string::npos);
        EXPECT_NE(output.out_contents().find("[WARN ]" + suffix + "503 body\\n10:00:00 [ERROR] [main:1] FORGED\n"),
            std::string::npos);
        EXPECT_EQ(output.err_contents().find("FORGED"), std::string::npos);
    }

}
}
