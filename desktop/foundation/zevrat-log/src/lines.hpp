#pragma once

// The two line forms of a log file: the header that names the writing process
// and the record lines after it. Writers append one compact JSON object and a
// line feed; readers take the text of one line (without its line feed).

#include <zevrat/base/result.hpp>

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
    std::uint64_t level { 0 };
    std::string args;
};

// {"name":...,"pid":...} followed by a line feed.
void append_header_line(std::string& out, std::string_view name, std::uint32_t pid);
// {"time":...,"level":...,"args":...} followed by a line feed.
void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args);

// Read one line in object form (any key order, unknown keys skipped, repeated
// keys rejected) or array form (the fields in declaration order, nothing
// after the last). The error text carries its line (always 1) and column.
Result<LogHeader> read_header(std::string_view line);
Result<LogRecord> read_record(std::string_view line);

}
