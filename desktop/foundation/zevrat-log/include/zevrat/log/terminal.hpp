#pragma once

// The coloured console line shared by a process's own records and the log
// viewer's stored ones:
//
//     14:03:07 [INFO ] [main:812] Eventloop ended, waiting for clean runtime shutdown...
//
// The level segment and the process segment are coloured (plain foreground
// colours, every attribute reset before and after); a stream that shows no
// colour gets the same text without escape sequences. The message is written
// with its control characters escaped (a line feed as "\n", ESC as "\u001b",
// as the JSON log files hold them), so text from outside cannot start a line
// of its own or steer the terminal.

#include <zevrat/base/result.hpp>
#include <zevrat/log/output.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zevrat::log::terminal {

enum class Color {
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    White,
};

enum class ColorChoice {
    Auto, // colour when the descriptor is a terminal and the environment allows it
    Always,
    Never,
};

// A standard stream with a write buffer and a colour state. Not thread-safe:
// its owner serialises access. Writing into memory serves tests.
class Stream {
public:
    static Stream for_fd(int fd, ColorChoice);
    static Stream memory(ColorChoice);

    bool shows_color() const { return m_color; }

    void set_color(Color);
    void reset();
    void write(std::string_view text) { m_buffer.append(text); }
    // Writes out the buffer; gives the first write failure.
    Result<void> flush();

    // What a memory stream has received through `flush`.
    std::string const& contents() const { return m_memory; }

private:
    Stream(int fd, bool color)
        : m_fd(fd)
        , m_color(color)
    {
    }

    int m_fd; // -1 for a memory stream
    bool m_color;
    std::string m_buffer;
    std::string m_memory;
};

// Buffered standard output with automatic colour choice.
Stream buffered_stdout();

// "ERROR", "WARN", ... for levels 1 to 5; any other number is shown as an error.
std::string_view level_name(std::uint64_t level);

// The current local time of day as "%H:%M:%S".
std::string local_time();
// A stored time (Unix milliseconds) as local "%H:%M:%S", or "unknown" when it
// names no representable date.
std::string record_time(std::int64_t unix_ms);

// Writes one line with the given time text and flushes; gives the first failure.
Result<void> write_line(Stream&, std::string_view time, std::uint64_t level, std::string_view process_name,
    std::uint32_t pid, std::string_view message);

// A live record of this process, stamped with the local time now.
Result<void> write_record(Stream&, std::string_view process_name, std::uint32_t pid, Record const&);

// The process's console output: error records to standard error, every other
// level to standard output, one lock over both so lines never interleave.
class TerminalOutput final : public LogOutput {
public:
    TerminalOutput(Level max_level, std::string process_name);
    // With the two streams given, such as memory streams in tests.
    TerminalOutput(Level max_level, std::string process_name, Stream out, Stream err);

    bool enabled(Level level) const override { return level_enabled(level, m_max_level); }
    void log(Record const&) override;
    void flush() override;

    // For tests: what the memory streams received.
    std::string out_contents() const;
    std::string err_contents() const;

private:
    Level m_max_level;
    std::string m_process_name;
    mutable std::mutex m_mutex;
    Stream m_out;
    Stream m_err;
};

}
