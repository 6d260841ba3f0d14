#pragma once

// The two line forms of a log file: the header that names the writing process
// and the record lines after it. Writers append one compact JSON object and a
// line feed; readers take the text of one line (without its line feed) in
// object or array form.

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/log/records.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::log::lines {

// {"name":...,"pid":...} followed by a line feed.
void append_header_line(std::string& out, std::string_view name, std::uint32_t pid);
// {"time":...,"level":...,"args":...} followed by a line feed. Written field by
// field with the runtime's compact forms, so the message is not copied.
void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args);

Result<LogHeader> read_header(std::string_view line);
Result<LogRecord> read_record(std::string_view line);

}
