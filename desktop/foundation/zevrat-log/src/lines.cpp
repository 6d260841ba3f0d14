// A small reader and writer for the two line forms only. It understands just
// enough JSON to read a flat structure of strings and integers and to skip any
// value it does not declare.

#include "lines.hpp"

#include <zevrat/execution_scope/execution_scope.hpp>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace zevrat::log::lines {

namespace {

    void append_string(std::string& out, std::string_view text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        out.push_back('"');
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            char const* escape = nullptr;
            switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\r':
                escape = "\\r";
                break;
            default:
                if (c >= 0x20)
                    continue;
            }
            out.append(text.substr(run, i - run));
            run = i + 1;
            if (escape) {
                out.append(escape);
            } else {
                char buffer[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF] };
                out.append(buffer, sizeof buffer);
            }
        }
        out.append(text.substr(run));
        out.push_back('"');
    }

    void append_utf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    enum class Kind {
        String,
        U32,
        I64,
        Usize,
    };

    struct Field {
        std::string_view key;
        Kind kind;
        void* out;
    };

    class Parser {
    public:
        explicit Parser(std::string_view text)
            : m_text(text)
        {
        }

        std::optional<Error> const& error() const { return m_error; }

        // Reads a structure of `fields` in object or array form, then checks
        // that only whitespace follows.
        bool read_struct(std::string_view name, Field const* fields, std::size_t count)
        {
            skip_ws();
            if (at_end())
                return fail("EOF while parsing a value");
            char c = m_text[m_pos];
            bool ok;
            if (c == '{')
                ok = read_object(fields, count);
            else if (c == '[')
                ok = read_array(name, fields, count);
            else
                ok = invalid_type_here(fmt::format("struct {}", name));
            if (!ok)
                return false;
            skip_ws();
            if (!at_end())
                return fail("trailing characters");
            return true;
        }

    private:
        bool at_end() const { return m_pos >= m_text.size(); }

        void skip_ws()
        {
            while (!at_end()
                && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
                ++m_pos;
        }

        bool fail(std::string_view message)
        {
            if (!m_error)
                m_error = Error(fmt::format("{} at line 1 column {}", message, std::min(m_pos + 1, m_text.size())));
            return false;
        }

        bool read_object(Field const* fields, std::size_t count)
        {
            std::array<bool, 4> seen {};
            ++m_pos; // '{'
            skip_ws();
            if (!at_end() && m_text[m_pos] == '}') {
                ++m_pos;
                return missing(fields, count, seen);
            }
            for (;;) {
                skip_ws();
                if (at_end())
                    return fail("EOF while parsing an object");
                if (m_text[m_pos] != '"')
                    return fail("key must be a string");
                std::string key;
                if (!read_string(key))
                    return false;
                skip_ws();
                if (at_end())
                    return fail("EOF while parsing an object");
                if (m_text[m_pos] != ':')
                    return fail("expected `:`");
                ++m_pos;
                skip_ws();
                std::size_t index = count;
                for (std::size_t i = 0; i < count; ++i) {
                    if (fields[i].key == key)
                        index = i;
                }
                if (index == count) {
                    if (!skip_value(0))
                        return false;
                } else {
                    if (seen[index])
                        return fail(fmt::format("duplicate field `{}`", key));
                    seen[index] = true;
                    if (!read_field(fields[index]))
                        return false;
                }
                skip_ws();
                if (at_end())
                    return fail("EOF while parsing an object");
                if (m_text[m_pos] == ',') {
                    ++m_pos;
                    skip_ws();
                    if (!at_end() && m_text[m_pos] == '}')
                        return fail("trailing comma");
                    continue;
                }
                if (m_text[m_pos] == '}') {
                    ++m_pos;
                    return missing(fields, count, seen);
                }
                return fail("expected `,` or `}`");
            }
        }

        bool missing(Field const* fields, std::size_t count, std::array<bool, 4> const& seen)
        {
            for (std::size_t i = 0; i < count; ++i) {
                if (!seen[i])
                    return fail(fmt::format("missing field `{}`", fields[i].key));
            }
            return true;
        }

        bool read_array(std::string_view name, Field const* fields, std::size_t count)
        {
            ++m_pos; // '['
            for (std::size_t i = 0; i < count; ++i) {
                skip_ws();
                if (at_end())
                    return fail("EOF while parsing a list");
                if (m_text[m_pos] == ']') {
                    ++m_pos;
                    return fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, name, count));
                }
                if (i > 0) {
                    if (m_text[m_pos] != ',')
                        return fail("expected `,` or `]`");
                    ++m_pos;
                    skip_ws();
                }
                if (!read_field(fields[i]))
                    return false;
            }
            skip_ws();
            if (at_end())
                return fail("EOF while parsing a list");
            if (m_text[m_pos] != ']')
                return fail("trailing characters");
            ++m_pos;
            return true;
        }

        bool read_field(Field const& field)
        {
            skip_ws();
            if (at_end())
                return fail("EOF while parsing a value");
            char c = m_text[m_pos];
            if (field.kind == Kind::String) {
                if (c != '"')
                    return invalid_type_here("a string");
                return read_string(*static_cast<std::string*>(field.out));
            }
            std::string_view expected = field.kind == Kind::U32 ? "u32" : field.kind == Kind::I64 ? "i64" : "usize";
            if (c != '-' && (c < '0' || c > '9'))
                return invalid_type_here(expected);
            std::size_t start = m_pos;
            bool negative = c == '-';
            if (!scan_number())
                return false;
            std::string_view digits = m_text.substr(start, m_pos - start);
            if (digits.find_first_of(".eE") != std::string_view::npos) {
                double value = 0;
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
                return fail(fmt::format("invalid type: floating point `{}`, expected {}", value, expected));
            }
            if (field.kind == Kind::I64) {
                std::int64_t value = 0;
                auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                if (ec != std::errc())
                    return fail(fmt::format("invalid value: integer `{}`, expected i64", digits));
                *static_cast<std::int64_t*>(field.out) = value;
                return true;
            }
            if (negative)
                return fail(fmt::format("invalid value: integer `{}`, expected {}", digits, expected));
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec != std::errc() || (field.kind == Kind::U32 && value > std::numeric_limits<std::uint32_t>::max()))
                return fail(fmt::format("invalid value: integer `{}`, expected {}", digits, expected));
            if (field.kind == Kind::U32)
                *static_cast<std::uint32_t*>(field.out) = static_cast<std::uint32_t>(value);
            else
                *static_cast<std::uint64_t*>(field.out) = value;
            return true;
        }

        bool invalid_type_here(std::string_view expected)
        {
            std::string_view unexpected;
            std::string text;
            char c = m_text[m_pos];
            if (c == 'n' && m_text.substr(m_pos, 4) == "null") {
                unexpected = "null";
            } else if (c == 't' && m_text.substr(m_pos, 4) == "true") {
                unexpected = "boolean `true`";
            } else if (c == 'f' && m_text.substr(m_pos, 5) == "false") {
                unexpected = "boolean `false`";
            } else if (c == '[') {
                unexpected = "sequence";
            } else if (c == '{') {
                unexpected = "map";
            } else if (c == '"') {
                std::string value;
                if (!read_string(value))
                    return false;
                text = fmt::format("string \"{}\"", value);
                unexpected = text;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                std::size_t start = m_pos;
                if (!scan_number())
                    return false;
                auto digits = m_text.substr(start, m_pos - start);
                text = digits.find_first_of(".eE") == std::string_view::npos
                    ? fmt::format("integer `{}`", digits)
                    : fmt::format("floating point `{}`", digits);
                unexpected = text;
            } else {
                return fail("expected value");
            }
            return fail(fmt::format("invalid type: {}, expected {}", unexpected, expected));
        }

        bool scan_number()
        {
            std::size_t start = m_pos;
            if (m_text[m_pos] == '-')
                ++m_pos;
            auto digit = [&] { return !at_end() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; };
            if (!digit())
                return fail("invalid number");
            if (m_text[m_pos] == '0') {
                ++m_pos;
            } else {
                while (digit())
                    ++m_pos;
            }
            if (!at_end() && m_text[m_pos] == '.') {
                ++m_pos;
                if (!digit())
                    return fail("invalid number");
                while (digit())
                    ++m_pos;
            }
            if (!at_end() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
                ++m_pos;
                if (!at_end() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                    ++m_pos;
                if (!digit())
                    return fail("invalid number");
                while (digit())
                    ++m_pos;
            }
            return m_pos > start;
        }

        bool read_hex4(std::uint32_t& out)
        {
            out = 0;
            for (int i = 0; i < 4; ++i) {
                if (at_end())
                    return fail("EOF while parsing a string");
                char c = m_text[m_pos++];
                out <<= 4;
                if (c >= '0' && c <= '9')
                    out |= c - '0';
                else if (c >= 'a' && c <= 'f')
                    out |= c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    out |= c - 'A' + 10;
                else
                    return fail("invalid escape");
            }
            return true;
        }

        bool read_string(std::string& out)
        {
            ++m_pos; // '"'
            out.clear();
            for (;;) {
                std::size_t run = m_pos;
                while (!at_end() && m_text[m_pos] != '"' && m_text[m_pos] != '\\'
                    && static_cast<unsigned char>(m_text[m_pos]) >= 0x20)
                    ++m_pos;
                out.append(m_text.substr(run, m_pos - run));
                if (at_end())
                    return fail("EOF while parsing a string");
                char c = m_text[m_pos];
                if (c == '"') {
                    ++m_pos;
                    return true;
                }
                if (c != '\\')
                    return fail("control character (\\u0000-\\u001F) found while parsing a string");
                ++m_pos;
                if (at_end())
                    return fail("EOF while parsing a string");
                char e = m_text[m_pos++];
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t code;
                    if (!read_hex4(code))
                        return false;
                    if (code >= 0xDC00 && code <= 0xDFFF)
                        return fail("invalid unicode code point");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (m_text.substr(m_pos, 2) != "\\u")
                            return fail("lone leading surrogate in hex escape");
                        m_pos += 2;
                        std::uint32_t low;
                        if (!read_hex4(low))
                            return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail("invalid unicode code point");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    return fail("invalid escape");
                }
            }
        }

        bool skip_value(int depth)
        {
            if (depth > 128)
                return fail("recursion limit exceeded");
            skip_ws();
            if (at_end())
                return fail("EOF while parsing a value");
            char c = m_text[m_pos];
            if (c == '"') {
                std::string ignored;
                return read_string(ignored);
            }
            if (c == '-' || (c >= '0' && c <= '9'))
                return scan_number();
            for (std::string_view literal : { "null", "true", "false" }) {
                if (m_text.substr(m_pos, literal.size()) == literal) {
                    m_pos += literal.size();
                    return true;
                }
            }
            if (c != '[' && c != '{')
                return fail("expected value");
            bool object = c == '{';
            char close = object ? '}' : ']';
            ++m_pos;
            skip_ws();
            if (!at_end() && m_text[m_pos] == close) {
                ++m_pos;
                return true;
            }
            for (;;) {
                skip_ws();
                if (object) {
                    if (at_end())
                        return fail("EOF while parsing an object");
                    if (m_text[m_pos] != '"')
                        return fail("key must be a string");
                    std::string ignored;
                    if (!read_string(ignored))
                        return false;
                    skip_ws();
                    if (at_end() || m_text[m_pos] != ':')
                        return fail(at_end() ? "EOF while parsing an object" : "expected `:`");
                    ++m_pos;
                }
                if (!skip_value(depth + 1))
                    return false;
                skip_ws();
                if (at_end())
                    return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
                if (m_text[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                if (m_text[m_pos] == close) {
                    ++m_pos;
                    return true;
                }
                return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
            }
        }

        std::string_view m_text;
        std::size_t m_pos { 0 };
        std::optional<Error> m_error;
    };

}

void append_header_line(std::string& out, std::string_view name, std::uint32_t pid)
{
    out.append("{\"name\":");
    append_string(out, name);
    fmt::format_to(std::back_inserter(out), ",\"pid\":{}}}\n", pid);
}

void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args)
{
    fmt::format_to(std::back_inserter(out), "{{\"time\":{},\"level\":{},\"args\":", time, level);
    append_string(out, args);
    out.append("}\n");
}

Result<LogHeader> read_header(std::string_view line)
{
    LogHeader header;
    Field const fields[] = {
        { "name", Kind::String, &header.name },
        { "pid", Kind::U32, &header.pid },
    };
    if (!execution_scope::is_valid_utf8(line))
        return Error("stream did not contain valid UTF-8");
    Parser parser(line);
    if (!parser.read_struct("LogHeader", fields, 2))
        return *parser.error();
    return header;
}

Result<LogRecord> read_record(std::string_view line)
{
    LogRecord record;
    Field const fields[] = {
        { "time", Kind::I64, &record.time },
        { "level", Kind::Usize, &record.level },
        { "args", Kind::String, &record.args },
    };
    if (!execution_scope::is_valid_utf8(line))
        return Error("stream did not contain valid UTF-8");
    Parser parser(line);
    if (!parser.read_struct("LogRecord", fields, 3))
        return *parser.error();
    return record;
}

}
