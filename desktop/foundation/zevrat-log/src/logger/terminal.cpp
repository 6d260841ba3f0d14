/*
 * Turns log records into single console lines, coloured if wanted, and sends them to a file
 * descriptor or an in-memory store. TerminalOutput::log filters by level, picks the error or the
 * ordinary stream under its mutex, and passes the record through write_record to write_line, which
 * ends by flushing the stream. Colour is settled once, when a Stream is built, so later code can
 * make the colour calls unconditionally. Message text goes through write_escaped, which keeps one
 * record on one line.
 */
#include "civil.hpp"

#include <zevrat/log/terminal.hpp>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <unistd.h>

namespace zevrat::log::terminal {

namespace {

    constexpr std::string_view reset_sequence = "\x1b[0m";

    std::string_view color_sequence(Color color)
    {
        switch (color) {
        case Color::Red:
            return "\x1b[31m";
        case Color::Green:
            return "\x1b[32m";
        case Color::Yellow:
            return "\x1b[33m";
        case Color::Blue:
            return "\x1b[34m";
        case Color::Magenta:
            return "\x1b[35m";
        case Color::Cyan:
            return "\x1b[36m";
        case Color::White:
            return "\x1b[37m";
        }
        return "";
    }

    // Always and Never win over the environment. Under Auto the mere presence of NO_COLOR turns
    // colour off, even with an empty value, as does a missing or "dumb" TERM. The descriptor is
    // asked last, so output into a pipe or a file stays plain.
    bool choose_color(int fd, ColorChoice choice)
    {
        switch (choice) {
        case ColorChoice::Always:
            return true;
        case ColorChoice::Never:
            return false;
        case ColorChoice::Auto:
            break;
        }
        if (std::getenv("NO_COLOR"))
            return false;
        char const* term = std::getenv("TERM");
        if (!term || std::string_view(term) == "dumb")
            return false;
        return isatty(fd) == 1;
    }

    // Level 1 and values outside the known range share the default, as they do in level_name, so
    // an odd number read from a file still gets a matching colour and label.
    Color level_color(std::uint64_t level)
    {
        switch (level) {
        case 2:
            return Color::Yellow;
        case 3:
            return Color::Blue;
        case 4:
            return Color::Cyan;
        case 5:
            return Color::White;
        default:
            return Color::Red;
        }
    }

    // The remainder picks the colour, so a process keeps the same one on every line: pid 1234
    // gives index 4, White. Red and Yellow are left out because level_color uses them for errors
    // and warnings. The divisor must equal the array length.
    Color process_color(std::uint32_t pid)
    {
        static constexpr Color colors[] = { Color::Blue, Color::Green, Color::Cyan, Color::Magenta, Color::White };
        return colors[pid % 5];
    }

    // The length of the well-formed UTF-8 sequence at `at`, or 0.
    std::size_t utf8_length(std::string_view text, std::size_t at)
    {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char lead = byte(at);
        std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
        // A sequence cut off by the end of the text counts as malformed. Testing this first also
        // keeps the reads below inside the view.
        if (length == 0 || at + length > text.size())
            return 0;
        for (std::size_t i = 1; i < length; ++i)
            if ((byte(at + i) & 0xC0) != 0x80)
                return 0;
        unsigned char second = byte(at + 1);
        // Correct continuation bytes are not enough for these leads: E0 80 80 and F0 80 80 80 are
        // overlong forms, ED A0 80 is a surrogate, and F4 90 80 80 lies above U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
            || (lead == 0xF4 && second > 0x8F))
            return 0;
        return length;
    }

    // The message as one console line that cannot steer the terminal: C0
    // controls and DEL written as JSON writes them (\n, \r, \t, \b, \f,
    // else \u00XX), C1 controls (U+0080 to U+009F) as \u00XX, and bytes that
    // are no UTF-8 as \xXX. Everything else, backslashes included, is kept.
    void write_escaped(Stream& stream, std::string_view message)
    {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        std::size_t kept = 0;
        // Copies the untouched run since the last escape, then the replacement, and moves `kept`
        // past the replaced bytes. For "a", line feed, "b" the call at index 1 appends "a" and the
        // two characters \n and sets `kept` to 2; the "b" is added after the loop.
        auto escape = [&](std::size_t at, std::size_t length, std::string_view form) {
            out.append(message.substr(kept, at - kept));
            out.append(form);
            kept = at + length;
        };
        auto hex_form = [](std::string_view prefix, unsigned value) {
            std::string form(prefix);
            form.push_back(hex[value >> 4]);
            form.push_back(hex[value & 0xF]);
            return form;
        };
        for (std::size_t at = 0; at < message.size();) {
            auto c = static_cast<unsigned char>(message[at]);
            if (c >= 0x20 && c < 0x7F) {
                ++at;
                continue;
            }
            if (c < 0x80) {
                switch (c) {
                case '\n':
                    escape(at, 1, "\\n");
                    break;
                case '\r':
                    escape(at, 1, "\\r");
                    break;
                case '\t':
                    escape(at, 1, "\\t");
                    break;
                case '\b':
                    escape(at, 1, "\\b");
                    break;
                case '\f':
                    escape(at, 1, "\\f");
                    break;
                default:
                    escape(at, 1, hex_form("\\u00", c));
                }
                ++at;
                continue;
            }
            auto length = utf8_length(message, at);
            if (length == 0)
                escape(at, 1, hex_form("\\x", c));
            else if (c == 0xC2 && static_cast<unsigned char>(message[at + 1]) < 0xA0)
                escape(at, 2, hex_form("\\u00", static_cast<unsigned char>(message[at + 1])));
            at += length == 0 ? 1 : length;
        }
        // Each escape leaves `kept` at 1 or more, so zero means nothing was replaced and the
        // message can be written without a copy.
        if (kept == 0) {
            stream.write(message);
            return;
        }
        out.append(message.substr(kept));
        stream.write(out);
    }

    std::string time_of_day(std::time_t seconds)
    {
        std::tm local {};
        if (!localtime_r(&seconds, &local))
            return "unknown";
        return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
    }

}

Stream Stream::for_fd(int fd, ColorChoice choice)
{
    return Stream(fd, choose_color(fd, choice));
}

// There is no descriptor to ask, so Auto gives plain text just as Never does. The -1 is what makes
// flush append to m_memory.
Stream Stream::memory(ColorChoice choice)
{
    return Stream(-1, choice == ColorChoice::Always);
}

void Stream::set_color(Color color)
{
    // The reset comes first so that attributes set earlier do not carry over into the new colour.
    if (m_color) {
        m_buffer.append(reset_sequence);
        m_buffer.append(color_sequence(color));
    }
}

void Stream::reset()
{
    if (m_color)
        m_buffer.append(reset_sequence);
}

Result<void> Stream::flush()
{
    if (m_fd < 0) {
        m_memory.append(m_buffer);
        m_buffer.clear();
        return {};
    }
    // write may accept only part of the buffer, so `done` tracks the progress and the loop sends
    // the rest. A call interrupted by a signal is retried. On another error the whole buffer is
    // discarded, so the next flush starts with new text and does not repeat the part already sent.
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            m_buffer.clear();
            return Error::from_errno("Failed to write to the terminal", error);
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return {};
}

Stream buffered_stdout()
{
    return Stream::for_fd(STDOUT_FILENO, ColorChoice::Auto);
}

std::string_view level_name(std::uint64_t level)
{
    switch (level) {
    case 2:
        return "WARN";
    case 3:
        return "INFO";
    case 4:
        return "DEBUG";
    case 5:
        return "TRACE";
    default:
        return "ERROR";
    }
}

std::string local_time()
{
    return time_of_day(std::time(nullptr));
}

std::string record_time(std::int64_t unix_ms)
{
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1
    // gives -1, -1000 gives -1 and -1001 gives -2. Adding 1 before negating keeps the smallest
    // 64-bit value from overflowing.
    std::int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : -((-(unix_ms + 1)) / 1000) - 1;
    if (!civil::from_unix_seconds(seconds))
        return "unknown";
    return time_of_day(static_cast<std::time_t>(seconds));
}

Result<void> write_line(Stream& stream, std::string_view time, std::uint64_t level, std::string_view process_name,
    std::uint32_t pid, std::string_view message)
{
    stream.write(time);
    stream.set_color(level_color(level));
    // Padding to five characters lines up the columns, as in "[WARN ]" beside "[ERROR]".
    stream.write(fmt::format(" [{:<5}]", level_name(level)));
    stream.reset();
    stream.set_color(process_color(pid));
    stream.write(fmt::format(" [{}:{}]", process_name, pid));
    stream.reset();
    stream.write(" ");
    write_escaped(stream, message);
    stream.write("\n");
    return stream.flush();
}

// Stamps the line with the local time of writing; lines for stored records get theirs from
// record_time.
Result<void> write_record(Stream& stream, std::string_view process_name, std::uint32_t pid, Record const& record)
{
    return write_line(
        stream, local_time(), static_cast<std::uint64_t>(record.level), process_name, pid, record.message);
}

TerminalOutput::TerminalOutput(Level max_level, std::string process_name)
    : TerminalOutput(max_level, std::move(process_name), Stream::for_fd(STDOUT_FILENO, ColorChoice::Auto),
        Stream::for_fd(STDERR_FILENO, ColorChoice::Auto))
{
}

TerminalOutput::TerminalOutput(Level max_level, std::string process_name, Stream out, Stream err)
    : m_max_level(max_level)
    , m_process_name(std::move(process_name))
    , m_out(std::move(out))
    , m_err(std::move(err))
{
}

void TerminalOutput::log(Record const& record)
{
    if (!enabled(record.level))
        return;
    // Held until the line is flushed, so lines logged by several threads through this object do
    // not mix. A write failure is dropped, since log has no result to carry it.
    std::lock_guard lock(m_mutex);
    Stream& stream = record.level == Level::Error ? m_err : m_out;
    (void)write_record(stream, m_process_name, static_cast<std::uint32_t>(getpid()), record);
}

void TerminalOutput::flush()
{
    std::lock_guard lock(m_mutex);
    (void)m_out.flush();
    (void)m_err.flush();
}

std::string TerminalOutput::out_contents() const
{
    std::lock_guard lock(m_mutex);
    return m_out.contents();
}

std::string TerminalOutput::err_contents() const
{
    std::lock_guard lock(m_mutex);
    return m_err.contents();
}

}
