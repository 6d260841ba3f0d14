#pragma once

// The two line forms of a log file: the header that names the writing process
// and the record lines after it. Writers append one compact JSON object and a
// line feed; readers take the text of one line (without its line feed) in
// object or array form.

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::log::lines {

struct LogHeader {
    std::string name;
    std::uint32_t pid { 0 };
};

struct LogRecord {
    std::int64_t time { 0 }; // Unix milliseconds
    json::Usize level; // 1 error .. 5 trace; other numbers are kept as they are
    std::string args;
};

// {"name":...,"pid":...} followed by a line feed.
void append_header_line(std::string& out, std::string_view name, std::uint32_t pid);
// {"time":...,"level":...,"args":...} followed by a line feed. Written field by
// field with the runtime's compact forms, so the message is not copied.
void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args);

Result<LogHeader> read_header(std::string_view line);
Result<LogRecord> read_record(std::string_view line);

}

template<> struct zevrat::json::Describe<zevrat::log::lines::LogHeader> {
    using T = zevrat::log::lines::LogHeader;
    static constexpr auto def = record("LogHeader", field("name", &T::name), field("pid", &T::pid));
};

template<> struct zevrat::json::Describe<zevrat::log::lines::LogRecord> {
    using T = zevrat::log::lines::LogRecord;
    static constexpr auto def
        = record("LogRecord", field("time", &T::time), field("level", &T::level), field("args", &T::args));
};
