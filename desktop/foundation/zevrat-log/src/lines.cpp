/*
 * Converts the header and record lines of a log file to and from JSON text, a failed parse coming
 * back as the error of the Result.
 */
#include "lines.hpp"

#include <zevrat/json/format.hpp>

namespace zevrat::log::lines {

void append_header_line(std::string& out, std::string_view name, std::uint32_t pid)
{
    json::write_text(out, LogHeader { std::string(name), pid });
    out.push_back('\n');
}

void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args)
{
    // Appends without clearing `out`, so a caller that reuses its buffer, as
    // FileOutput::write_record does, has to empty it first.
    out.append("{\"time\":");
    json::write_i64(out, time);
    out.append(",\"level\":");
    json::write_u64(out, level);
    out.append(",\"args\":");
    json::write_string(out, args);
    out.append("}\n");
}

Result<LogHeader> read_header(std::string_view line)
{
    return json::from_text<LogHeader>(line);
}

Result<LogRecord> read_record(std::string_view line)
{
    return json::from_text<LogRecord>(line);
}

}
