// The JSON scalars the key-value stores hold: booleans, strings and numbers.
// Error texts follow the wording of the system's JSON readers: "invalid type:
// <what was found>, expected <what was asked>" for a value of another type,
// and syntax errors with " at line L column C".

#include <zevrat/store_persistence/value_codec.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zevrat::persistence {

namespace {

    // Selects the wording of a type error only; what is accepted is decided by the Scalar::Kind
    // passed beside it to read_scalar.
    enum class Expected { Bool, String, Number };

    std::string_view expectation(Expected expected)
    {
        switch (expected) {
        case Expected::Bool:
            return "a boolean";
        case Expected::String:
            return "a string";
        default:
            return "f64";
        }
    }

    // Reads one scalar in a single forward pass, with m_position as the only state that changes.
    // It keeps a view, so the text must outlive the reader; the Scalar it returns owns its strings
    // and may outlive both. A reader is good for one read_whole.
    class ScalarReader {
    public:
        explicit ScalarReader(std::string_view text)
            : m_text(text)
        {
        }

        // `kind` tells which member counts: boolean for Bool, number for Integer and Float, string
        // for String. Members that do not belong to the kind keep their defaults, except that
        // integer_text is filled for Float too.
        struct Scalar {
            enum class Kind { Null, Bool, Integer, Float, String, Sequence, Map } kind;
            bool boolean { false };
            double number { 0 };
            std::string integer_text;
            std::string string;
        };

        Result<Scalar> read_whole()
        {
            skip_space();
            ZV_TRY(auto scalar, read_value());
            if (scalar.kind == Scalar::Kind::Sequence || scalar.kind == Scalar::Kind::Map)
                return scalar; // The caller refuses these by type before anything else.
            skip_space();
            if (m_position < m_text.size())
                return syntax_error("trailing characters");
            return scalar;
        }

    private:
        void skip_space()
        {
            // Exactly the four characters JSON counts as white space; a form feed or a no-break
            // space is left for the caller to refuse.
            while (m_position < m_text.size()) {
                char c = m_text[m_position];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    break;
                ++m_position;
            }
        }

        // The line and column of the character at `m_position` (of the last one
        // when at the end), both counted from 1.
        Error syntax_error(std::string_view message) const
        {
            std::size_t line = 1, column = 0;
            std::size_t end = std::min(m_position + 1, m_text.size());
            for (std::size_t i = 0; i < end; ++i) {
                if (m_text[i] == '\n') {
                    ++line;
                    column = 0;
                } else {
                    ++column;
                }
            }
            return Error(fmt::format("{} at line {} column {}", message, line, column));
        }

        Result<Scalar> read_value()
        {
            // The first character settles the kind. An opening bracket or brace is reported
            // without being consumed or parsed, so "[1" is refused as a sequence and not as broken
            // JSON.
            if (m_position >= m_text.size())
                return syntax_error("EOF while parsing a value");
            char c = m_text[m_position];
            switch (c) {
            case 'n':
                ZV_TRY_VOID(literal("null"));
                return Scalar { Scalar::Kind::Null };
            case 't':
                ZV_TRY_VOID(literal("true"));
                return Scalar { Scalar::Kind::Bool, true };
            case 'f':
                ZV_TRY_VOID(literal("false"));
                return Scalar { Scalar::Kind::Bool, false };
            case '"':
                return read_string();
            case '[':
                return Scalar { Scalar::Kind::Sequence };
            case '{':
                return Scalar { Scalar::Kind::Map };
            default:
                if (c == '-' || (c >= '0' && c <= '9'))
                    return read_number();
                return syntax_error("expected value");
            }
        }

        Result<void> literal(std::string_view word)
        {
            // Compares from the first letter again, and on a mismatch leaves m_position on the
            // offending character so that the error points at it. "nul" ends too early and gives
            // the EOF text instead.
            for (char expected : word) {
                if (m_position >= m_text.size())
                    return syntax_error("EOF while parsing a value");
                if (m_text[m_position] != expected)
                    return syntax_error("expected ident");
                ++m_position;
            }
            return {};
        }

        Result<Scalar> read_number()
        {
            // Called with m_position on a minus sign or a digit, so the first look at the text is
            // in bounds.
            std::size_t start = m_position;
            bool integral = true;
            // Skips a run of digits and returns its length; zero means that a required digit is
            // missing.
            auto digits = [&] {
                std::size_t from = m_position;
                while (m_position < m_text.size() && m_text[m_position] >= '0' && m_text[m_position] <= '9')
                    ++m_position;
                return m_position - from;
            };
            if (m_text[m_position] == '-')
                ++m_position;
            // A leading zero stands alone. In "01" the number ends after the 0, and read_whole
            // then reports the 1 as trailing characters.
            if (m_position < m_text.size() && m_text[m_position] == '0') {
                ++m_position;
            } else if (digits() == 0) {
                return syntax_error("invalid number");
            }
            // A fraction or an exponent makes the number a Float even when its value is whole, as
            // in "1e2". Each needs at least one digit, so "1." and "1e" are refused.
            if (m_position < m_text.size() && m_text[m_position] == '.') {
                integral = false;
                ++m_position;
                if (digits() == 0)
                    return syntax_error("invalid number");
            }
            if (m_position < m_text.size() && (m_text[m_position] == 'e' || m_text[m_position] == 'E')) {
                integral = false;
                ++m_position;
                if (m_position < m_text.size() && (m_text[m_position] == '+' || m_text[m_position] == '-'))
                    ++m_position;
                if (digits() == 0)
                    return syntax_error("invalid number");
            }
            // strtod needs a terminated string, which a view does not promise, hence the copy.
            std::string text(m_text.substr(start, m_position - start));
            double value = std::strtod(text.c_str(), nullptr);
            // A literal too large for a double, such as 1e400, becomes infinity and is refused
            // here. One too small is accepted as zero or a tiny value.
            if (!std::isfinite(value))
                return syntax_error("number out of range");
            Scalar scalar { integral ? Scalar::Kind::Integer : Scalar::Kind::Float };
            scalar.number = value;
            // Keeps the digits as written, because a large integer may have been rounded in
            // `number` and the error text should show the original.
            scalar.integer_text = std::move(text);
            return scalar;
        }

        Result<unsigned> hex4()
        {
            // This one check covers all four reads in the loop. Moving to the end makes the error
            // point at the last character.
            if (m_position + 4 > m_text.size()) {
                m_position = m_text.size();
                return syntax_error("EOF while parsing a string");
            }
            unsigned value = 0;
            for (int i = 0; i < 4; ++i) {
                char c = m_text[m_position];
                unsigned digit;
                if (c >= '0' && c <= '9')
                    digit = static_cast<unsigned>(c - '0');
                else if (c >= 'a' && c <= 'f')
                    digit = static_cast<unsigned>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    digit = static_cast<unsigned>(c - 'A' + 10);
                else
                    return syntax_error("invalid escape");
                // For "00e9" the value goes 0, 0, 14 and then 14 * 16 + 9 = 233.
                value = value * 16 + digit;
                ++m_position;
            }
            return value;
        }

        static void append_utf8(std::string& out, unsigned code_point)
        {
            // Picks one to four bytes by the size of the code point: 0xE9 becomes C3 A9. The
            // caller has already joined surrogate pairs, so no surrogate arrives here and the
            // value is at most 0x10FFFF.
            if (code_point < 0x80) {
                out += static_cast<char>(code_point);
            } else if (code_point < 0x800) {
                out += static_cast<char>(0xC0 | (code_point >> 6));
                out += static_cast<char>(0x80 | (code_point & 0x3F));
            } else if (code_point < 0x10000) {
                out += static_cast<char>(0xE0 | (code_point >> 12));
                out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code_point & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code_point >> 18));
                out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code_point & 0x3F));
            }
        }

        Result<Scalar> read_string()
        {
            ++m_position; // The opening quote.
            Scalar scalar { Scalar::Kind::String };
            for (;;) {
                if (m_position >= m_text.size())
                    return syntax_error("EOF while parsing a string");
                char c = m_text[m_position];
                if (c == '"') {
                    ++m_position;
                    return scalar;
                }
                // Without the cast, bytes of UTF-8 characters would be negative where char is
                // signed, and would be taken for control characters.
                if (static_cast<unsigned char>(c) < 0x20)
                    return syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
                if (c != '\\') {
                    scalar.string += c;
                    ++m_position;
                    continue;
                }
                ++m_position;
                if (m_position >= m_text.size())
                    return syntax_error("EOF while parsing a string");
                // Steps past the escape letter at once, so hex4 starts on the first digit.
                char escape = m_text[m_position++];
                switch (escape) {
                case '"':
                case '\\':
                case '/':
                    scalar.string += escape;
                    break;
                case 'b':
                    scalar.string += '\b';
                    break;
                case 'f':
                    scalar.string += '\f';
                    break;
                case 'n':
                    scalar.string += '\n';
                    break;
                case 'r':
                    scalar.string += '\r';
                    break;
                case 't':
                    scalar.string += '\t';
                    break;
                case 'u': {
                    ZV_TRY(auto unit, hex4());
                    // A low surrogate is valid only as the second half of a pair, and that half is
                    // consumed further down.
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return syntax_error("lone leading surrogate in hex escape");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // m_position is at most the text's length here, so substr cannot throw;
                        // near the end it returns a shorter view, which fails the comparison.
                        if (m_text.substr(m_position, 2) != "\\u")
                            return syntax_error("unexpected end of hex escape");
                        m_position += 2;
                        ZV_TRY(auto low, hex4());
                        if (low < 0xDC00 || low > 0xDFFF)
                            return syntax_error("lone leading surrogate in hex escape");
                        // Each half gives ten bits: for D83D and DE00 this is 0x10000 + 0xF400 +
                        // 0x200 = 0x1F600.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(scalar.string, unit);
                    break;
                }
                default:
                    // Steps back onto the unknown escape letter so that the reported column is the
                    // letter's own.
                    --m_position;
                    return syntax_error("invalid escape");
                }
            }
        }

        std::string_view m_text;
        // Never exceeds m_text.size(): each advance follows a bounds check or a successful match.
        std::size_t m_position { 0 };
    };

    using Scalar = ScalarReader::Scalar;

    void write_escaped(std::string& out, std::string_view text)
    {
        out += '"';
        for (char c : text) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else
                    out += c;
            }
        }
        out += '"';
    }

    // Words the "what was found" half of a type error. A Float is written again from its value, so
    // 1e2 shows as `100.0`, while an Integer shows its own digits.
    std::string describe(Scalar const& scalar)
    {
        switch (scalar.kind) {
        case Scalar::Kind::Null:
            return "null";
        case Scalar::Kind::Bool:
            return fmt::format("boolean `{}`", scalar.boolean);
        case Scalar::Kind::Integer:
            return fmt::format("integer `{}`", scalar.integer_text);
        case Scalar::Kind::Float: {
            std::string text;
            ValueCodec<double>::write(text, scalar.number);
            return fmt::format("floating point `{}`", text);
        }
        case Scalar::Kind::String: {
            std::string text;
            write_escaped(text, scalar.string);
            return fmt::format("string {}", text);
        }
        case Scalar::Kind::Sequence:
            return "sequence";
        default:
            return "map";
        }
    }

    Result<Scalar> read_scalar(std::string_view text, Expected expected, Scalar::Kind wanted)
    {
        // Syntax errors return from here, so the type is compared only for text that was read.
        // Asking for a boolean and finding 7 gives "invalid type: integer `7`, expected a
        // boolean".
        ZV_TRY(auto scalar, ScalarReader(text).read_whole());
        // Integer also satisfies a request for Float, as JSON has a single number type; the
        // reverse case does not arise, since no codec here asks for Integer.
        bool matches = scalar.kind == wanted || (wanted == Scalar::Kind::Float && scalar.kind == Scalar::Kind::Integer);
        if (!matches)
            return Error(fmt::format("invalid type: {}, expected {}", describe(scalar), expectation(expected)));
        return scalar;
    }

}

namespace detail {

    bool is_json_null(std::string_view text)
    {
        // Trims by position: in "  null " first is 2 and last is 5, which leaves four characters
        // to compare. Text that is empty or all white space has no first position and is not null.
        auto first = text.find_first_not_of(" \t\n\r");
        auto last = text.find_last_not_of(" \t\n\r");
        return first != std::string_view::npos && text.substr(first, last - first + 1) == "null";
    }

}

void ValueCodec<bool>::write(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

Result<bool> ValueCodec<bool>::read(std::string_view text)
{
    ZV_TRY(auto scalar, read_scalar(text, Expected::Bool, Scalar::Kind::Bool));
    return scalar.boolean;
}

void ValueCodec<std::string>::write(std::string& out, std::string_view value)
{
    write_escaped(out, value);
}

Result<std::string> ValueCodec<std::string>::read(std::string_view text)
{
    ZV_TRY(auto scalar, read_scalar(text, Expected::String, Scalar::Kind::String));
    // A member of a local is not moved implicitly on return, so the move is written out to avoid
    // copying the text.
    return std::move(scalar.string);
}

void ValueCodec<double>::write(std::string& out, double value)
{
    // JSON has no form for infinity or NaN. The null written here is refused by the plain double
    // read, and an optional double reads it as absent.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Without a precision, to_chars picks the shortest text that reads back exactly. That always
    // fits in 64 characters, so the error code is not examined.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out += digits;
    // Marks whole values as floating point: 5 becomes "5.0". A text with an exponent, such as
    // "1e+30", already is one and stays as it is.
    if (digits.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

Result<double> ValueCodec<double>::read(std::string_view text)
{
    // Asking for Float lets both "5" and "5.0" through, and `number` is set for either kind.
    ZV_TRY(auto scalar, read_scalar(text, Expected::Number, Scalar::Kind::Float));
    return scalar.number;
}

}
