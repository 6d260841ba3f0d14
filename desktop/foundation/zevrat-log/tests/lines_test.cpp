/*
 * Checks how single log lines are parsed into headers and records, and the exact error text for
 * lines that do not fit. Each test runs a table of lines through read_header or read_record, with
 * SCOPED_TRACE naming the failing row.
 */
#include "lines.hpp"

#include <gtest/gtest.h>

namespace zevrat::log::lines {
namespace {

    TEST(LogLines, HeaderReadsBackWithEitherForm)
    {
        struct Case {
            std::string_view name, line, expected;
        };
        Case const cases[] = {
            { "writer's form", R"({"name":"main","pid":812})", "main/812" },
            { "any key order, extra keys skipped", R"({"x":[1,{"y":null}],"pid":4294967295,"name":"a\"b"})",
                "a\"b/4294967295" },
            { "array form", R"(["log",7])", "log/7" },
            { "escapes undone", R"({"name":"\u00e9\ud83d\ude00","pid":1})", "\xc3\xa9\xf0\x9f\x98\x80/1" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto header = read_header(c.line);
            ASSERT_TRUE(header) << header.error().to_string();
            EXPECT_EQ(header->name + "/" + std::to_string(header->pid), c.expected);
        }
    }

    TEST(LogLines, RecordAcceptsWhatTheWriterMayMeet)
    {
        struct Case {
            std::string_view name, line;
            std::int64_t time;
            std::uint64_t level;
        };
        // Level numbers come back as stored, even 0 and 6, so a reader must not assume that the
        // value names a known level. The array form takes its fields in the order time, level,
        // args.
        Case const cases[] = {
            { "level 0 unchanged", R"({"time":1,"level":0,"args":"m"})", 1, 0 },
            { "level 6 unchanged", R"({"time":1,"level":6,"args":"m"})", 1, 6 },
            { "negative time", R"({"time":-1700000000123,"level":3,"args":"m"})", -1700000000123, 3 },
            { "extra key", R"({"time":2,"target":"zevrat::x","level":2,"args":"m"})", 2, 2 },
            { "surrounding whitespace and CR", " {\"time\":3,\"level\":1,\"args\":\"m\"} \r", 3, 1 },
            { "array form", R"([4,5,"m"])", 4, 5 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto record = read_record(c.line);
            ASSERT_TRUE(record) << record.error().to_string();
            EXPECT_EQ(record->time, c.time);
            EXPECT_EQ(record->level.value, c.level);
            EXPECT_EQ(record->args, "m");
        }
    }

    TEST(LogLines, BadLinesGiveThePositionedError)
    {
        struct Case {
            std::string_view name, line, error;
        };
        // Columns count from 1 and point at the last byte read when the error was found.
        // {"args":"m"} is 12 bytes long and a missing field shows only at the closing brace, hence
        // column 12; in [1,2,"m",4] the surplus 4 is byte 10. With time and level both missing,
        // time is the one reported.
        Case const cases[] = {
            { "empty line", "", "EOF while parsing a value at line 1 column 0" },
            { "missing fields in declaration order", R"({"args":"m"})", "missing field `time` at line 1 column 12" },
            { "args null", R"({"time":1,"level":3,"args":null})",
                "invalid type: null, expected a string at line 1 column 31" },
            { "negative level", R"({"time":1,"level":-1,"args":"m"})",
                "invalid value: integer `-1`, expected usize at line 1 column 20" },
            { "time beyond i64", R"({"time":9223372036854775808,"level":3,"args":"m"})",
                "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27" },
            { "fourth element", R"([1,2,"m",4])", "trailing characters at line 1 column 10" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto record = read_record(c.line);
            ASSERT_FALSE(record);
            EXPECT_EQ(record.error().to_string(), c.error);
        }
        // One more than the largest 32-bit pid must be an error and not wrap round to 0. Its last
        // digit is byte 31 of the line.
        auto header = read_header(R"({"name":"main","pid":4294967296})");
        ASSERT_FALSE(header);
        EXPECT_EQ(header.error().to_string(), "invalid value: integer `4294967296`, expected u32 at line 1 column 31");
    }

}
}
