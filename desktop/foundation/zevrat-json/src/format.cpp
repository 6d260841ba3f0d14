/*
 * Turns numbers and strings into JSON text or debug text, and checks and repairs UTF-8. Both float
 * forms go through shortest, which yields decimal digits plus an exponent, and then through the
 * positional or the scientific layout; they differ in the limits between the two and in how they
 * treat non-finite values. The writers append to a string the caller owns and keep no state
 * between calls. The lossy conversion first runs the validity check and rebuilds the text only
 * when that fails.
 */
#include <zevrat/json/format.hpp>

#include <zevrat/base/text.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zevrat::json {

namespace {

    // The two characters of n, from 0 to 99, stand at offset 2 * n: 42 is read at 84 and 85.
    // write_u64 relies on this layout.
    constexpr char digit_pairs[] = "00010203040506070809"
                                   "10111213141516171819"
                                   "20212223242526272829"
                                   "30313233343536373839"
                                   "40414243444546474849"
                                   "50515253545556575859"
                                   "60616263646566676869"
                                   "70717273747576777879"
                                   "80818283848586878889"
                                   "90919293949596979899";

    // Shortest round-trip digits of a finite, non-negative float as a digit string
    // and the exponent of its last digit: value = digits * 10^exponent.
    struct Decimal {
        char digits[32];
        int length;
        int exponent;
    };

    // For 0.00125 to_chars gives 1.25e-03: the digits become 125, exp10 is -3 and the exponent is
    // -3 - 2 = -5, as 125 * 10^-5 is the value. The caller must have handled the sign, infinity
    // and NaN, because the text of the last two has no 'e' to find.
    template<typename F> Decimal shortest(F value)
    {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        (void)ec;
        Decimal d {};
        char const* p = buf;
        char const* e = static_cast<char const*>(std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)));
        for (; p < e; ++p) {
            if (*p != '.')
                d.digits[d.length++] = *p;
        }
        int exp10 = 0;
        // from_chars takes a minus sign but no plus sign, so a plus is stepped over first.
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp10);
        // Scientific "d.ddd e X": the last digit weighs 10^(X - (length - 1)).
        d.exponent = exp10 - (d.length - 1);
        return d;
    }

    // Writes neither a plus sign nor leading zeros, so the exponent 20 gives e20 and -7 gives e-7.
    void write_exponent(std::string& out, int exponent)
    {
        out.push_back('e');
        if (exponent < 0) {
            out.push_back('-');
            exponent = -exponent;
        }
        write_u64(out, static_cast<std::uint64_t>(exponent));
    }

    void write_scientific(std::string& out, Decimal const& d)
    {
        out.push_back(d.digits[0]);
        if (d.length > 1) {
            out.push_back('.');
            out.append(d.digits + 1, static_cast<std::size_t>(d.length - 1));
        }
        // The exponent moves from the last digit to the first: digits 125 with exponent 18 give
        // 1.25e20, since 18 + 3 - 1 = 20.
        write_exponent(out, d.exponent + d.length - 1);
    }

    // Positional layout with at least one fractional digit.
    void write_positional(std::string& out, Decimal const& d)
    {
        // With the digits 125, exponent 2 gives 12500.0, exponent -2 gives point 1 and 1.25, and
        // exponent -5 gives point -2 and 0.00125, with two zeros put in after the point.
        int point = d.length + d.exponent; // digits before the decimal point
        if (d.exponent >= 0) {
            out.append(d.digits, static_cast<std::size_t>(d.length));
            out.append(static_cast<std::size_t>(d.exponent), '0');
            out.append(".0");
        } else if (point > 0) {
            out.append(d.digits, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(d.digits + point, static_cast<std::size_t>(d.length - point));
        } else {
            out.append("0.");
            out.append(static_cast<std::size_t>(-point), '0');
            out.append(d.digits, static_cast<std::size_t>(d.length));
        }
    }

    template<typename F> void write_json_float(std::string& out, F value)
    {
        // JSON has no spelling for infinity or NaN, and shortest must not see them.
        if (!std::isfinite(value)) {
            out.append("null");
            return;
        }
        // The sign bit is tested instead of value < 0 so that negative zero keeps its sign and is
        // written as -0.0.
        if (std::signbit(value)) {
            out.push_back('-');
            value = -value;
        }
        Decimal d = shortest(value);
        int point = d.length + d.exponent;
        // At the lower limit 0.00001 has point -4 and stays positional, while 1e-6 has point -5
        // and turns scientific. At the upper limit 1e15 has point 16 and is written with its
        // zeros, while 1e16 has point 17.
        if (point > -5 && point <= 16)
            write_positional(out, d);
        else
            write_scientific(out, d);
    }

    // The length of the ill-formed sequence at s[i] that one replacement
    // character stands for: the longest start of a well-formed sequence
    // found there (its maximal subpart), at least one byte. Called only where
    // `decode_utf8` failed.
    std::size_t ill_formed_length(std::string_view s, std::size_t i)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                second_low = 0xA0; // no overlong forms
            if (c == 0xED)
                second_high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                second_low = 0x90;
            if (c == 0xF4)
                second_high = 0x8F; // nothing above U+10FFFF
        } else {
            // Continuation bytes, 0xC0, 0xC1 and bytes from 0xF5 up cannot start a sequence, so
            // each is replaced alone.
            return 1;
        }
        std::size_t k = 1;
        for (; k < length && i + k < s.size(); ++k) {
            unsigned char next = static_cast<unsigned char>(s[i + k]);
            // Only the second byte has a narrowed range. E2 82 followed by '(' gives 2, one
            // replacement for both bytes; ED A0 gives 1, because A0 is above the limit of 9F.
            bool fits = k == 1 ? next >= second_low && next <= second_high : (next & 0xC0) == 0x80;
            if (!fits)
                break;
        }
        return k;
    }

    // Maps a byte to the letter that follows the backslash; zero means the byte is written as it
    // is. The loop runs first, since the short forms such as \n then replace the 'u' it stored for
    // their control characters.
    struct EscapeTable {
        std::array<char, 256> table {};
        constexpr EscapeTable()
        {
            for (int i = 0; i < 0x20; ++i)
                table[static_cast<std::size_t>(i)] = 'u';
            table['\b'] = 'b';
            table['\t'] = 't';
            table['\n'] = 'n';
            table['\f'] = 'f';
            table['\r'] = 'r';
            table['"'] = '"';
            table['\\'] = '\\';
        }
    };
    constexpr EscapeTable escapes;

}

// Fills the buffer from its end, two digits for each division: 12345 stores 45, then 23, then the
// single 1. The largest value has 20 digits, so 24 bytes are enough.
void write_u64(std::string& out, std::uint64_t value)
{
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    while (value >= 100) {
        auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        *--p = digit_pairs[pair + 1];
        *--p = digit_pairs[pair];
    }
    // A remainder below 10 takes one digit, which avoids a leading zero and lets the value zero
    // write a single 0.
    if (value >= 10) {
        auto pair = static_cast<std::size_t>(value) * 2;
        *--p = digit_pairs[pair + 1];
        *--p = digit_pairs[pair];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    out.append(p, static_cast<std::size_t>(end - p));
}

void write_i64(std::string& out, std::int64_t value)
{
    if (value < 0) {
        out.push_back('-');
        // The negation is done unsigned, because the lowest int64 has no positive counterpart: its
        // bits give 9223372036854775808 here.
        write_u64(out, ~static_cast<std::uint64_t>(value) + 1);
    } else {
        write_u64(out, static_cast<std::uint64_t>(value));
    }
}

void write_f64(std::string& out, double value)
{
    write_json_float(out, value);
}
void write_f32(std::string& out, float value)
{
    write_json_float(out, value);
}

std::string format_f64(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::string out;
    write_f64(out, value);
    return out;
}

// Copies runs of plain bytes whole and breaks them only at a byte that needs an escape. Bytes from
// 0x80 up pass unchanged, so the output is valid UTF-8 only if the input is.
void write_string(std::string& out, std::string_view s)
{
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char e = escapes.table[static_cast<unsigned char>(s[i])];
        if (e == 0) [[likely]]
            continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        out.push_back('\\');
        out.push_back(e);
        if (e == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            auto c = static_cast<unsigned char>(s[i]);
            out.append("00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

template<typename F> static void debug_float(std::string& out, F value)
{
    // NaN is handled before the sign so that its sign bit is not shown; infinity comes after it
    // and can be written as -inf.
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (std::isinf(value)) {
        out.append("inf");
        return;
    }
    Decimal d = shortest(value);
    // Unlike the JSON form this switches below 1e-4, so 0.00001 is written as 1e-5. Zero needs its
    // own test because it lies below that limit. The limits are converted to F so that a float
    // nearest to 1e-4 still counts as inside.
    if (value == 0 || (value >= F(1e-4) && value < F(1e16)))
        write_positional(out, d);
    else
        write_scientific(out, d);
}

void debug_f64(std::string& out, double value)
{
    debug_float(out, value);
}
void debug_f32(std::string& out, float value)
{
    debug_float(out, value);
}

void debug_string(std::string& out, std::string_view s)
{
    append_quoted_text(out, s);
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes.data() + i, 8);
            // A set top bit in any of the eight bytes means the block is not pure ASCII; the test
            // does not depend on byte order.
            if (chunk & 0x8080808080808080ull)
                break;
            i += 8;
        }
        // The fast path can end exactly at the end of the text, where there is nothing left to
        // decode.
        if (i >= bytes.size())
            break;
        std::uint32_t cp;
        int length = decode_utf8(bytes, i, cp);
        if (length == 0)
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string to_lossy_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint32_t cp;
        int length = decode_utf8(bytes, i, cp);
        if (length > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            out.append("\xEF\xBF\xBD");
            // The result is at least 1, so the loop moves on after each replacement.
            i += ill_formed_length(bytes, i);
        }
    }
    return out;
}

}
