/*
 * Reads JSON text in one forward pass, either step by step for typed codecs or into a whole Value
 * tree. Both ways share the position m_index, the stack m_first with one entry for each open
 * container, a nesting budget, and the first error with its place. Trees live in an arena:
 * finished children wait on m_values or m_members and are copied there in one block when their
 * container closes. The parse functions read a document and then call finish, which rejects
 * anything after the value. After a failed call the reader stands in the middle of the text, and
 * only rewind makes it usable again.
 */
#include <zevrat/json/format.hpp>
#include <zevrat/json/source.hpp>
#include <zevrat/json/texts.hpp>

#include "arena.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// fast_float reads every decimal text correctly rounded without a detour through
// strtod and the locale; without it the standard library's parser does.
#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
#define ZEVRAT_JSON_FAST_FLOAT 1
#endif

namespace zevrat::json {

namespace {

    // Bytes that end the fast scan of a string: the quote, the backslash and the
    // control characters.
    struct StringStops {
        // Must be indexed with an unsigned byte. It serves the byte-by-byte steps of parse_string;
        // the block scans there test for the same stops by arithmetic.
        bool stop[256] {};
        constexpr StringStops()
        {
            for (int i = 0; i < 0x20; ++i)
                stop[i] = true;
            stop[static_cast<unsigned char>('"')] = true;
            stop[static_cast<unsigned char>('\\')] = true;
        }
    };
    constexpr StringStops string_stops;

    // Accepts both letter cases; -1 marks a byte that is not a hex digit.
    int hex_value(unsigned char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Expects a code point that is no surrogate and at most 0x10FFFF, which parse_escape ensures.
    // For example 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC.
    void append_utf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // The members to keep of `members[0..count)`, in ascending byte order of
    // their keys, the last of a repeated key only; fills `order` and returns
    // false when the members are already so (nothing to do). Sorting positions
    // instead of members moves each member once.
    bool sorted_order(Member const* members, std::size_t count, std::vector<std::uint32_t>& order)
    {
        // The comparison is strict, so two equal neighbours also count as unordered and reach the
        // step that drops repeats.
        bool ordered = true;
        for (std::size_t i = 1; i < count; ++i) {
            if (!(members[i - 1].key < members[i].key)) {
                ordered = false;
                break;
            }
        }
        if (ordered)
            return false;
        order.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = static_cast<std::uint32_t>(i);
        // Ties by position: a stable order without the temporary buffer of
        // std::stable_sort.
        std::sort(order.begin(), order.end(), [members](std::uint32_t a, std::uint32_t b) {
            int c = members[a].key.compare(members[b].key);
            return c < 0 || (c == 0 && a < b);
        });
        std::size_t out = 0;
        // For the keys b, a, b the sorted positions are 1, 0, 2. Position 0 is followed by the
        // same key and is skipped, which leaves 1, 2. Writing in place works because out does not
        // pass i.
        for (std::size_t i = 0; i < count; ++i) {
            if (i + 1 < count && members[order[i + 1]].key == members[order[i]].key)
                continue; // A later member of the same key replaces this one.
            order[out++] = order[i];
        }
        order.resize(out);
        return true;
    }

    // Keeps the last member of each key, members in ascending byte order of keys.
    void sort_members(Object& members)
    {
        std::vector<std::uint32_t> order;
        if (!sorted_order(members.data(), members.size(), order))
            return;
        Object sorted;
        sorted.reserve(order.size());
        for (auto i : order)
            sorted.push_back(std::move(members[i]));
        members = std::move(sorted);
    }

}

std::string ReadError::to_string() const
{
    // A zero line marks an error without a position; those made by TextReader::error count lines
    // from 1.
    if (line == 0)
        return message;
    return message + fmt::format(fmt::runtime(texts::position_suffix), line, column);
}

TextReader::TextReader(std::string_view input)
    : m_input(input)
{
}

// Line and column are worked out only when asked for, by counting newlines up to the stored index,
// so reading itself pays nothing for them. The column counts bytes, not characters.
ReadError TextReader::error() const
{
    ReadError e { m_error_message };
    std::size_t i = std::min(m_error_index, m_input.size());
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < i; ++k) {
        if (m_input[k] == '\n') {
            ++line;
            start_of_line = k + 1;
        }
    }
    e.line = line;
    e.column = i - start_of_line;
    return e;
}

// Keeps the first error only: callers may fail again while they return, and that must not hide the
// cause. Returning false lets them write return fail(...).
bool TextReader::fail(std::string message)
{
    if (!m_failed) {
        m_failed = true;
        m_error_message = std::move(message);
        m_error_index = m_index;
    }
    return false;
}

bool TextReader::fail_syntax(std::string_view message)
{
    return fail(std::string(message));
}

bool TextReader::fail_peek_syntax(std::string_view message)
{
    if (!m_failed) {
        m_failed = true;
        m_error_message = std::string(message);
        // The offending byte was looked at but not consumed, so one is added for the column to
        // include it. In "[1 2]" the missing comma is noticed at index 3 and reported as column 4.
        // At the end of the text nothing is added.
        m_error_index = std::min(m_index + 1, m_input.size());
    }
    return false;
}

// Each open container takes one from the budget and give_depth returns it on closing. With 2 left
// one more container opens; the next one fails, and the counter goes back to 1.
bool TextReader::take_depth()
{
    if (--m_depth == 0) {
        ++m_depth;
        return fail_peek_syntax(texts::recursion_limit);
    }
    return true;
}

// Needed after the last value, since reading a value stops right behind it: for "1 2" the first
// read succeeds and only this call finds the 2. Trailing whitespace is accepted.
bool TextReader::finish()
{
    if (m_failed)
        return false;
    if (peek_ws() >= 0)
        return fail_peek_syntax(texts::trailing_characters);
    return true;
}

// Decides by the first byte and leaves the value unread. Numbers, booleans, the end of the text
// and stray bytes come back as Other, so an error in them shows only when the value is read.
Shape TextReader::shape()
{
    switch (peek_ws()) {
    case 'n':
        return Shape::Null;
    case '{':
        return Shape::Object;
    case '[':
        return Shape::Array;
    case '"':
        return Shape::String;
    default:
        return Shape::Other;
    }
}

// Returns 1 when null was read, 0 when something else comes next and is still unread, and -1 for a
// broken word such as "nul,".
int TextReader::take_null()
{
    if (peek_ws() != 'n')
        return 0;
    ++m_index;
    return parse_ident("ull") ? 1 : -1;
}

// The caller has consumed the first letter. What follows the word is not checked here: the x of
// "nullx" is found by the next separator step or by finish.
bool TextReader::parse_ident(char const* rest)
{
    for (; *rest; ++rest) {
        if (m_index >= m_input.size())
            return fail_syntax(texts::eof_value);
        if (m_input[m_index++] != *rest)
            return fail_syntax(texts::expected_ident);
    }
    return true;
}

// The reader must stand at the brace, which is stepped over without a test. The 1 pushed on
// m_first means that no member has been read, so next_in_container expects no comma yet.
bool TextReader::enter_object()
{
    if (!take_depth())
        return false;
    ++m_index; // '{'
    m_first.push_back(1);
    return true;
}

bool TextReader::enter_array()
{
    if (!take_depth())
        return false;
    ++m_index; // '['
    m_first.push_back(1);
    return true;
}

// The separator walk shared by objects and arrays: closes the container at
// `close` (returns 0), else steps over the comma between members and returns 1
// with the reader at the next member's first byte (-1 after an error).
int TextReader::next_in_container(char close, std::string_view expected_comma_or_end, std::string_view eof_inside)
{
    int c = peek_ws();
    // Closing undoes what entering did: the entry on m_first goes and the depth is given back.
    if (c == close) {
        ++m_index;
        m_first.pop_back();
        give_depth();
        return 0;
    }
    // A comma counts as a separator only after a first member. In "[,1]" it falls to the next
    // branch, which returns 1 with the reader still at the comma, and the value reader then
    // rejects it.
    if (c == ',' && !m_first.back()) {
        ++m_index;
        c = peek_ws();
    } else if (c >= 0) {
        // A later member without a comma before it, as in "[1 2]".
        if (!m_first.back()) {
            fail_peek_syntax(expected_comma_or_end);
            return -1;
        }
        m_first.back() = 0;
    } else {
        fail_peek_syntax(eof_inside);
        return -1;
    }
    // A closing bracket can only get here after a comma, since the one without a comma returned
    // above.
    if (c == close) {
        fail_peek_syntax(texts::trailing_comma);
        return -1;
    }
    if (c < 0) {
        fail_peek_syntax(texts::eof_value);
        return -1;
    }
    return 1;
}

// Steps to the opening quote of the next key: 1 there, 0 when the object
// closed, -1 after an error.
int TextReader::to_next_key()
{
    int c = next_in_container('}', texts::expected_object_comma_or_end, texts::eof_object);
    if (c <= 0)
        return c;
    if (peek() != '"') {
        fail_peek_syntax(texts::key_must_be_string);
        return -1;
    }
    return 1;
}

// The key is a view into the input or, if it had escapes, into m_scratch. In the second case the
// next string with escapes overwrites it, so it has to be used or copied first.
int TextReader::next_key(std::string_view& key)
{
    int c = to_next_key();
    if (c <= 0)
        return c;
    return parse_string(key) ? 1 : -1;
}

// Tries the key the caller expects before scanning: 2 means it matched, 1 that another key was
// read, 0 that the object closed and -1 an error.
int TextReader::next_key_as(std::string_view expected, std::string_view& key)
{
    int c = to_next_key();
    if (c <= 0)
        return c;
    // The same bytes between quotes are the same key: names are plain ASCII
    // without escapes, so no other spelling can match here.
    std::size_t const start = m_index + 1;
    std::size_t const end = start + expected.size();
    // The bounds and closing quote are tested first, which keeps the byte comparison inside the
    // input. With "id" expected and the opening quote at index 0, start is 1, end is 3, and the
    // reader continues at 4.
    if (end < m_input.size() && m_input[end] == '"'
        && detail::same_bytes(m_input.data() + start, expected.data(), expected.size())) {
        key = std::string_view(m_input.data() + start, expected.size());
        m_index = end + 1;
        return 2;
    }
    return parse_string(key) ? 1 : -1;
}

bool TextReader::enter_member_value()
{
    int c = peek_ws();
    if (c == ':') {
        ++m_index;
        return true;
    }
    if (c < 0)
        return fail_peek_syntax(texts::eof_object);
    return fail_peek_syntax(texts::expected_colon);
}

int TextReader::next_element()
{
    return next_in_container(']', texts::expected_list_comma_or_end, texts::eof_list);
}

// For a caller that has read as many elements as it wants: anything but the closing bracket is an
// error. With two wanted, "[1,2,3]" reports trailing characters and "[1,2,]" a trailing comma.
bool TextReader::finish_array(std::size_t)
{
    int c = peek_ws();
    if (c == ']') {
        ++m_index;
        m_first.pop_back();
        give_depth();
        return true;
    }
    if (c == ',') {
        ++m_index;
        if (peek_ws() == ']')
            return fail_peek_syntax(texts::trailing_comma);
        return fail_peek_syntax(texts::trailing_characters);
    }
    if (c < 0)
        return fail_peek_syntax(texts::eof_list);
    return fail_peek_syntax(texts::trailing_characters);
}

bool TextReader::decode_hex(std::uint32_t& out)
{
    // With fewer than four bytes left the position moves to the end, so the error is reported
    // there.
    if (m_index + 4 > m_input.size()) {
        m_index = m_input.size();
        return fail_syntax(texts::eof_string);
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(static_cast<unsigned char>(m_input[m_index++]));
        if (v < 0)
            return fail_syntax(texts::invalid_escape);
        out = out << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Called with m_index just past the backslash; on success it stands behind the whole escape and
// the decoded character has been added to m_scratch.
bool TextReader::parse_escape()
{
    if (m_index >= m_input.size())
        return fail_syntax(texts::eof_string);
    char c = m_input[m_index++];
    switch (c) {
    case '"':
        m_scratch.push_back('"');
        return true;
    case '\\':
        m_scratch.push_back('\\');
        return true;
    case '/':
        m_scratch.push_back('/');
        return true;
    case 'b':
        m_scratch.push_back('\b');
        return true;
    case 'f':
        m_scratch.push_back('\f');
        return true;
    case 'n':
        m_scratch.push_back('\n');
        return true;
    case 'r':
        m_scratch.push_back('\r');
        return true;
    case 't':
        m_scratch.push_back('\t');
        return true;
    case 'u': {
        std::uint32_t n = 0;
        if (!decode_hex(n))
            return false;
        // The second half of a surrogate pair cannot stand first.
        if (n >= 0xDC00 && n <= 0xDFFF)
            return fail_syntax(texts::lone_leading_surrogate);
        if (n >= 0xD800 && n <= 0xDBFF) {
            if (m_index >= m_input.size())
                return fail_syntax(texts::eof_string);
            if (m_input[m_index] != '\\')
                return fail_syntax(texts::unexpected_end_of_hex_escape);
            ++m_index;
            if (m_index >= m_input.size())
                return fail_syntax(texts::eof_string);
            if (m_input[m_index] != 'u')
                return fail_syntax(texts::unexpected_end_of_hex_escape);
            ++m_index;
            std::uint32_t n2 = 0;
            if (!decode_hex(n2))
                return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF)
                return fail_syntax(texts::lone_leading_surrogate);
            // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
        }
        append_utf8(m_scratch, n);
        return true;
    }
    default:
        return fail_syntax(texts::invalid_escape);
    }
}

bool TextReader::parse_string(std::string_view& out)
{
    // The position is kept in a local (the bytes read through char pointers
    // could otherwise alias it) and stored back before every exit or call.
    char const* const data = m_input.data();
    std::size_t const size = m_input.size();
    // The caller has seen the opening quote at m_index; it is not tested again.
    std::size_t i = m_index + 1; // past '"'
    std::size_t start = i;
    // m_scratch is cleared at the first escape and not before, so reading a string without escapes
    // leaves an earlier view into it intact.
    bool escaped = false;
    bool non_ascii = false;
    for (;;) {
#ifdef __SSE2__
        // Sixteen bytes at a time: stops at a quote, a backslash or a control
        // character; bytes above 0x7F are stepped over and noted for the UTF-8
        // check (a high byte past the string's end only costs that check).
        while (i + 16 <= size) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
            __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
            __m128i slash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
            // Signed: bytes above 0x7F are negative and so also below 0x20.
            __m128i low = _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20));
            unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
            unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), low)));
            // Takes out the high bytes that the signed comparison flagged. For a, C3, A9 and a
            // quote, stops is 1110 in binary and high is 0110; 1000 remains, and the scan stops at
            // offset 3.
            stops &= ~high;
            non_ascii |= high != 0;
            if (stops) {
                i += static_cast<std::size_t>(std::countr_zero(stops));
                // The byte at i is known to be a stop, so the eight-byte scan has nothing to add.
                goto at_stop;
            }
            i += 16;
        }
#endif
        // Eight plain ASCII bytes at a time: no quote, backslash, control or high byte.
        while (i + 8 <= size) {
            std::uint64_t chunk;
            std::memcpy(&chunk, data + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull;
            constexpr std::uint64_t highs = 0x8080808080808080ull;
            // The XOR turns a matching byte into zero, and (x - 1) & ~x then sets its top bit.
            // Subtracting 0x20 does the same for control characters, and or-ing in the chunk
            // itself flags the high bytes.
            std::uint64_t quote = chunk ^ (ones * '"');
            std::uint64_t slash = chunk ^ (ones * '\\');
            std::uint64_t special
                = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (chunk - ones * 0x20) | chunk;
            if (std::uint64_t hits = special & highs) {
                // Borrows only run upwards from a byte that matched, so the
                // lowest flagged byte is the first stop (or high byte).
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(hits)) >> 3;
                // On a big-endian machine i has not moved; the code below takes one byte and the
                // scan starts again behind it.
                break;
            }
            i += 8;
        }
#ifdef __SSE2__
    at_stop:
#endif
        // Reached without a closing quote. The last few bytes, too few for a block, have been
        // stepped through one at a time.
        if (i >= size) {
            m_index = size;
            return fail_syntax(texts::eof_string);
        }
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"') {
            // With escapes the text is the scratch plus the run since the last escape; without
            // them no byte is copied.
            if (escaped) {
                m_scratch.append(data + start, i - start);
                out = m_scratch;
            } else {
                out = std::string_view(data + start, i - start);
            }
            m_index = i + 1;
            if (non_ascii && !is_valid_utf8(out))
                return fail_syntax(texts::invalid_unicode);
            return true;
        }
        if (c >= 0x80) {
            non_ascii = true;
            ++i;
            continue;
        }
        if (!string_stops.stop[c]) {
            ++i;
            continue;
        }
        if (c == '\\') {
            if (!escaped) {
                escaped = true;
                m_scratch.clear();
            }
            // Saves the run before the backslash. For a\nb this stores the a, parse_escape adds
            // the newline, and start moves to the b, which is added at the closing quote.
            m_scratch.append(data + start, i - start);
            m_index = i + 1;
            if (!parse_escape())
                return false;
            i = m_index;
            start = i;
            continue;
        }
        // A raw control character is not allowed inside a JSON string; the position goes past it
        // so that the column counts it.
        m_index = i + 1;
        return fail_syntax(texts::control_character);
    }
}

// Eight ASCII digits at `p` as their number, or -1 when any byte is not a
// digit (the bytes must be readable).
static std::int64_t eight_digits(char const* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // The arithmetic below needs the first digit in the lowest byte. On other machines -1 sends
    // the callers to their digit-by-digit loops.
    if constexpr (std::endian::native != std::endian::little)
        return -1;
    // A digit has 3 as its high half and keeps it when 6 is added: '9' is 0x39 and becomes 0x3F,
    // while ':' is 0x3A and becomes 0x40. Both halves are compared for the eight bytes at once.
    if ((((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)))
        != 0x3333333333333333ull)
        return -1;
    v -= 0x3030303030303030ull;
    // Joins neighbouring digits: for 12345678 every second byte now holds 12, 34, 56 and 78. The
    // multiplications below add 12 * 1000000, 56 * 100, 34 * 10000 and 78 in the upper half.
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)))
            + (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))))
        >> 32;
    return static_cast<std::int64_t>(v);
}

// Most floats in our documents have few digits and a small exponent: then the
// digits (at most 2^53) and the power of ten are both exact doubles and one
// multiplication or division rounds correctly. Returns false when the number
// needs the full parser.
static bool exact_float(std::uint64_t mantissa, int exponent, bool negative, double& out)
{
    // 1e22 is the largest power of ten that a double holds exactly, which sets the limit of the
    // test below.
    static constexpr double powers[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14,
        1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
    if (exponent < -22 || exponent > 22 || mantissa > (std::uint64_t(1) << 53))
        return false;
    double value = static_cast<double>(mantissa);
    // Negative exponents divide, because 0.01 is not an exact double while 100 is: 1.25 arrives as
    // 125 with exponent -2 and becomes 125 / 100.
    value = exponent < 0 ? value / powers[-exponent] : value * powers[exponent];
    out = negative ? -value : value;
    return true;
}

// One pass over the number: the grammar is checked and, for the common short
// forms, the digits are gathered as they are stepped over.
bool TextReader::parse_number(Number& n)
{
    char const* const data = m_input.data();
    std::size_t const size = m_input.size();
    std::size_t i = m_index; // a local: see parse_string
    std::size_t const start = i;
    // Bytes below '0' wrap around to large unsigned values, so one comparison covers both ends.
    auto is_digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    bool negative = false;
    // The callers have seen a minus sign or a digit here, so the first byte exists.
    if (data[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= size)
        return m_index = i, fail_syntax(texts::eof_value);
    char first = data[i++];
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (first == '0') {
        // A leading zero must stand alone before the point or exponent: 01 is an error.
        if (i < size && is_digit(data[i]))
            return m_index = i, fail_peek_syntax(texts::invalid_number);
    } else if (first >= '1' && first <= '9') {
        magnitude = static_cast<std::uint64_t>(first - '0');
        std::size_t const first_digit = i - 1;
        // Below 10^11 there is room for eight more digits: the result is at most 10^19 - 1, which
        // fits in 64 bits.
        while (i + 8 <= size && magnitude < 100000000000ull) {
            std::int64_t eight = eight_digits(data + i);
            if (eight < 0)
                break;
            magnitude = magnitude * 100000000 + static_cast<std::uint64_t>(eight);
            i += 8;
        }
        // Nineteen digits always fit; only longer runs need the overflow check.
        std::size_t safe_end = std::min(size, first_digit + 19);
        while (i < safe_end && is_digit(data[i]))
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(data[i++] - '0');
        while (i < size && is_digit(data[i])) {
            auto digit = static_cast<std::uint64_t>(data[i] - '0');
            // Tests before multiplying, so the value cannot wrap. 18446744073709551615 still fits;
            // with 6 as its last digit the limit drops to 1844674407370955160 and the flag is set.
            if (magnitude > (UINT64_MAX - digit) / 10)
                overflow = true;
            else
                magnitude = magnitude * 10 + digit;
            ++i;
        }
    } else {
        return m_index = i, fail_syntax(texts::invalid_number);
    }
    // An integer too large for 64 bits is read as a float instead of being refused.
    bool is_float = overflow;
    // The decimal digits as one integer and a power of ten, while they fit.
    std::uint64_t mantissa = magnitude;
    int exponent = 0;
    bool exact = !overflow;
    if (i < size && data[i] == '.') {
        is_float = true;
        ++i;
        std::size_t digits = i;
        // Runs of eight digits at once while the mantissa has room for them.
        while (i + 8 <= size && mantissa < 100000000000ull) {
            std::int64_t eight = eight_digits(data + i);
            if (eight < 0)
                break;
            mantissa = mantissa * 100000000 + static_cast<std::uint64_t>(eight);
            exponent -= 8;
            i += 8;
        }
        while (i < size && is_digit(data[i])) {
            auto digit = static_cast<std::uint64_t>(data[i] - '0');
            // Once the mantissa is full, further digits are only checked and stepped over, and the
            // full parser reads the number from its text.
            if (mantissa > (UINT64_MAX - 9) / 10) {
                exact = false;
            } else {
                mantissa = mantissa * 10 + digit;
                --exponent;
            }
            ++i;
        }
        // At least one digit must follow the point, so "1." is an error.
        if (i == digits) {
            if (i < size)
                return m_index = i, fail_peek_syntax(texts::invalid_number);
            return m_index = i, fail_peek_syntax(texts::eof_value);
        }
    }
    if (i < size && (data[i] == 'e' || data[i] == 'E')) {
        is_float = true;
        ++i;
        bool negative_exponent = false;
        if (i < size && (data[i] == '+' || data[i] == '-'))
            negative_exponent = data[i++] == '-';
        if (i >= size)
            return m_index = i, fail_syntax(texts::eof_value);
        char c = data[i++];
        if (!is_digit(c))
            return m_index = i, fail_syntax(texts::invalid_number);
        int e = c - '0';
        while (i < size && is_digit(data[i])) {
            // Stops growing the exponent before an int could overflow; 1e999999999 is still read
            // to its end, and the full parser decides its value.
            if (e > 100000)
                exact = false;
            else
                e = e * 10 + (data[i] - '0');
            ++i;
        }
        exponent += negative_exponent ? -e : e;
    }
    if (!is_float) {
        if (!negative) {
            n.kind = Kind::U64;
            n.u = magnitude;
            return m_index = i, true;
        }
        if (magnitude == 0) {
            n.kind = Kind::U64; // "-0" is the integer zero.
            n.u = 0;
            return m_index = i, true;
        }
        // 2^63 is the size of the lowest int64, so -9223372036854775808 stays an integer, and one
        // below it goes on as a float.
        if (magnitude <= (std::uint64_t(1) << 63)) {
            n.kind = Kind::I64;
            // Negated as unsigned, because 2^63 itself does not fit in an int64.
            n.i = static_cast<std::int64_t>(~magnitude + 1);
            return m_index = i, true;
        }
    }
    n.kind = Kind::F64;
    // Integers past the 64-bit range come here too; exact_float refuses a mantissa above 2^53, so
    // they are left to the full parser.
    if (exact && exact_float(mantissa, exponent, negative, n.f))
        return m_index = i, true;
    char const* begin = data + start;
    char const* end = data + i;
#ifdef ZEVRAT_JSON_FAST_FLOAT
    // The grammar is checked above. An overflow reads as infinity and an
    // underflow as the nearest double (zero or subnormal), as strtod gives them.
    auto fast = fast_float::from_chars(begin, end, n.f);
    // A result other than a clean read of the whole number falls through to the standard parser.
    if (fast.ec == std::errc() && fast.ptr == end) {
        if (std::isinf(n.f))
            return m_index = i, fail_syntax(texts::number_out_of_range);
        return m_index = i, true;
    }
#endif
    auto [ptr, ec] = std::from_chars(begin, end, n.f);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && std::isinf(n.f))) {
        // Tell overflow from underflow; an underflow reads as zero.
        std::string copy(begin, end);
        errno = 0;
        // The input need not end in a zero byte, hence the copy for strtod. 1e400 gives infinity
        // and is an error, while 1e-400 gives zero and is accepted.
        n.f = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(n.f))
            return m_index = i, fail_syntax(texts::number_out_of_range);
    } else if (ec != std::errc() || ptr != end) {
        return m_index = i, fail_syntax(texts::invalid_number);
    }
    return m_index = i, true;
}

// Names the next value for a type error. Scalars are read in full, so a malformed one reports its
// syntax error instead; arrays and objects are only named by their opening bracket.
bool TextReader::describe_next(std::string& unexpected)
{
    int c = peek_ws();
    switch (c) {
    case 'n':
        ++m_index;
        if (!parse_ident("ull"))
            return false;
        unexpected = texts::u_null;
        return true;
    case 't':
        ++m_index;
        if (!parse_ident("rue"))
            return false;
        unexpected = texts::describe_bool(true);
        return true;
    case 'f':
        ++m_index;
        if (!parse_ident("alse"))
            return false;
        unexpected = texts::describe_bool(false);
        return true;
    case '"': {
        std::string_view s;
        if (!parse_string(s))
            return false;
        unexpected = texts::describe_string(s);
        return true;
    }
    case '[':
        unexpected = texts::u_sequence;
        return true;
    case '{':
        unexpected = texts::u_map;
        return true;
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            Number n;
            if (!parse_number(n))
                return false;
            unexpected = n.kind == Kind::U64 ? texts::describe_u64(n.u)
                : n.kind == Kind::I64        ? texts::describe_i64(n.i)
                                             : texts::describe_f64(n.f);
            return true;
        }
        if (c < 0)
            return fail_peek_syntax(texts::eof_value);
        return fail_peek_syntax(texts::expected_value);
    }
}

bool TextReader::fail_invalid_type(std::string_view expected)
{
    std::string unexpected;
    // On false the syntax error has already been recorded.
    if (!describe_next(unexpected))
        return false;
    return fail(texts::invalid_type_message(unexpected, expected));
}

// out is set before the rest of the word is checked, so it may have changed when the result is
// false.
bool TextReader::read_bool(bool& out, std::string_view expected)
{
    int c = peek_ws();
    if (c == 't') {
        ++m_index;
        out = true;
        return parse_ident("rue");
    }
    if (c == 'f') {
        ++m_index;
        out = false;
        return parse_ident("alse");
    }
    return fail_invalid_type(expected);
}

// With max 255, 300 and -1 are invalid values but 1.0 is an invalid type: a number with a point or
// an exponent is not taken as an integer even if it is whole. Integers beyond 64 bits fail the
// same way, as parse_number makes them floats.
bool TextReader::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected)
{
    int c = peek_ws();
    if (c != '-' && (c < '0' || c > '9'))
        return fail_invalid_type(expected);
    Number n;
    if (!parse_number(n))
        return false;
    if (n.kind == Kind::U64 && n.u <= max) {
        out = n.u;
        return true;
    }
    if (n.kind == Kind::U64)
        return fail(texts::invalid_value_message(texts::describe_u64(n.u), expected));
    if (n.kind == Kind::I64)
        return fail(texts::invalid_value_message(texts::describe_i64(n.i), expected));
    return fail(texts::invalid_type_message(texts::describe_f64(n.f), expected));
}

bool TextReader::read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected)
{
    int c = peek_ws();
    if (c != '-' && (c < '0' || c > '9'))
        return fail_invalid_type(expected);
    Number n;
    if (!parse_number(n))
        return false;
    if (n.kind == Kind::U64) {
        // max must not be negative, since the cast would turn it into a huge limit. Negative
        // numbers arrive as I64 and are tested against both limits below.
        if (n.u <= static_cast<std::uint64_t>(max)) {
            out = static_cast<std::int64_t>(n.u);
            return true;
        }
        return fail(texts::invalid_value_message(texts::describe_u64(n.u), expected));
    }
    if (n.kind == Kind::I64) {
        if (n.i >= min && n.i <= max) {
            out = n.i;
            return true;
        }
        return fail(texts::invalid_value_message(texts::describe_i64(n.i), expected));
    }
    return fail(texts::invalid_type_message(texts::describe_f64(n.f), expected));
}

bool TextReader::read_f64(double& out, std::string_view expected)
{
    int c = peek_ws();
    if (c != '-' && (c < '0' || c > '9'))
        return fail_invalid_type(expected);
    Number n;
    if (!parse_number(n))
        return false;
    // Integers are accepted and widened, which rounds above 2^53: 9007199254740993 becomes
    // 9007199254740992.
    out = n.kind == Kind::U64 ? static_cast<double>(n.u) : n.kind == Kind::I64 ? static_cast<double>(n.i) : n.f;
    return true;
}

bool TextReader::read_string_view(std::string_view& out, std::string_view expected)
{
    if (peek_ws() != '"')
        return fail_invalid_type(expected);
    return parse_string(out);
}

bool TextReader::read_string(std::string& out, std::string_view expected)
{
    std::string_view view;
    if (!read_string_view(view, expected))
        return false;
    // Copies the text, so unlike the view it outlives the reader and the next string.
    out.assign(view.data(), view.size());
    return true;
}

// Members keep the order of the text, and repeated keys stay.
bool TextReader::read_value(Value& out)
{
    return parse_any(&out, false);
}

// Checks the same grammar as a real read but makes no tree and needs no arena.
bool TextReader::skip_value()
{
    return parse_any(nullptr, false);
}

bool TextReader::parse_any(Value* out, bool sorted)
{
    if (!out)
        return build(nullptr, sorted);
    // A value inside a typed read is usually small: blocks start small and
    // grow, so a few small values do not pin a large block.
    ensure_arena(4096);
    Value raw;
    // build expects this form. As raw holds no count, a failure has nothing to hand back: what was
    // allocated stays with the arena until that is released.
    raw.m_in_arena = true;
    if (!build(&raw, sorted))
        return false;
    *out = raw; // the result holds its own count on the arena
    return true;
}

// The copy covers the whole input and not just the rest, so that an offset in m_input is the same
// offset in the copy. It lives as long as the arena does, and so as long as a value of the tree
// still refers to it.
bool TextReader::read_document(Value& out, bool sorted)
{
    // A tree takes about four times the bytes of its compact text.
    ensure_arena((m_input.size() - std::min(m_index, m_input.size())) * 4);
    // One copy of the whole text, and every string without escapes is a view
    // into it: cheaper than a copy per string.
    if (!m_input.empty())
        m_input_copy = m_arena->copy(m_input.data(), m_input.size());
    return parse_any(&out, sorted);
}

void TextReader::ensure_arena(std::size_t first_block)
{
    // The size matters only for the call that creates the arena; later values read by the same
    // reader share it.
    if (!m_arena)
        m_arena = detail::Arena::create(first_block);
}

// Arena bytes equal to `s`: a view into the copy of the input when there is
// one and `s` lies in the input, else a copy.
char const* TextReader::arena_bytes(std::string_view s)
{
    // The address tells the two kinds of view apart: a string with escapes lies in m_scratch,
    // outside the input, and must be copied before the next one overwrites it.
    if (m_input_copy && s.data() >= m_input.data() && s.data() < m_input.data() + m_input.size())
        return m_input_copy + (s.data() - m_input.data());
    return m_arena->copy(s.data(), s.size());
}

TextReader::~TextReader()
{
    // Gives up the reader's own reference only. Values handed out hold theirs, so they stay usable
    // after the reader is gone.
    if (m_arena)
        detail::release(m_arena);
}

// Builds the next value into `out` (null: checks and skips it). `out` is an
// arena-form value: its payload lives in the arena and it holds no count.
bool TextReader::build(Value* out, bool sorted)
{
    int c = peek_ws();
    switch (c) {
    case 'n':
        ++m_index;
        // out stays as it was made, since a default Value is null.
        return parse_ident("ull");
    case 't':
        ++m_index;
        if (!parse_ident("rue"))
            return false;
        if (out) {
            out->m_kind = Kind::Bool;
            out->m_bool = true;
        }
        return true;
    case 'f':
        ++m_index;
        if (!parse_ident("alse"))
            return false;
        if (out) {
            out->m_kind = Kind::Bool;
            out->m_bool = false;
        }
        return true;
    case '"': {
        std::string_view s;
        if (!parse_string(s))
            return false;
        if (out) {
            // The text is borrowed: it points into the arena, and m_arena is what lets a later
            // copy keep that memory alive.
            new (&out->m_text) Text(Text::borrow(arena_bytes(s), s.size()));
            out->m_kind = Kind::String;
            out->m_arena = m_arena;
        }
        return true;
    }
    case '[': {
        if (!enter_array())
            return false;
        // Open arrays share m_values, and the entries from base up belong to this one. For
        // [1,[2,3]] the inner array starts at base 1, takes 2 and 3 off again when it closes, and
        // the outer one then adds it as its second entry.
        std::size_t base = m_values.size();
        for (;;) {
            int more = next_element();
            // On an error the entries collected so far stay on the stack; rewind cuts them off.
            if (more < 0)
                return false;
            if (more == 0)
                break;
            if (out) {
                // Built aside first: a container's own children grow m_values.
                Value element;
                element.m_in_arena = true;
                if (!build(&element, sorted))
                    return false;
                // The bytes can be copied as they are because the element holds no count that
                // would need adjusting.
                std::memcpy(m_values.emplace_back().bytes, static_cast<void*>(&element), sizeof(Value));
            } else if (!build(nullptr, sorted)) {
                return false;
            }
        }
        if (out) {
            std::size_t count = m_values.size() - base;
            Value* elements = nullptr;
            // An empty array allocates nothing and borrows a null pointer with count 0.
            if (count > 0) {
                elements = static_cast<Value*>(m_arena->allocate(count * sizeof(Value)));
                std::memcpy(static_cast<void*>(elements), m_values.data() + base, count * sizeof(Value));
            }
            m_values.resize(base);
            new (&out->m_array) Array(Array::borrow(elements, count));
            out->m_kind = Kind::Array;
            out->m_arena = m_arena;
        }
        return true;
    }
    case '{': {
        if (!enter_object())
            return false;
        std::size_t base = m_members.size();
        for (;;) {
            std::string_view key;
            int more = next_key(key);
            if (more < 0)
                return false;
            if (more == 0)
                break;
            if (out) {
                // The key is copied before the value's strings reuse the scratch.
                char const* key_bytes = arena_bytes(key);
                std::size_t key_size = key.size();
                if (!enter_member_value())
                    return false;
                Value value;
                value.m_in_arena = true;
                if (!build(&value, sorted))
                    return false;
                // The slots of m_members are raw bytes, so a Member is constructed in place first
                // and its key and value are then written over.
                auto* member = new (m_members.emplace_back().bytes) Member();
                new (&member->key) Text(Text::borrow(key_bytes, key_size));
                std::memcpy(static_cast<void*>(&member->value), static_cast<void*>(&value), sizeof(Value));
            } else if (!enter_member_value() || !build(nullptr, sorted)) {
                return false;
            }
        }
        if (out) {
            // Taken only after the last member has been added, as growing m_members can move its
            // storage.
            auto const* first = reinterpret_cast<Member const*>(m_members.data() + base);
            std::size_t count = m_members.size() - base;
            Member* members = nullptr;
            // m_order can be shared by all objects: the nested ones are complete by now. When the
            // keys are already in order, the else branch copies the members in one block.
            if (sorted && sorted_order(first, count, m_order)) {
                // Repeated keys have been dropped, so the block is sized by what is left.
                count = m_order.size();
                members = static_cast<Member*>(m_arena->allocate(count * sizeof(Member)));
                for (std::size_t i = 0; i < count; ++i)
                    std::memcpy(
                        static_cast<void*>(members + i), static_cast<void const*>(first + m_order[i]), sizeof(Member));
            } else if (count > 0) {
                members = static_cast<Member*>(m_arena->allocate(count * sizeof(Member)));
                std::memcpy(static_cast<void*>(members), static_cast<void const*>(first), count * sizeof(Member));
            }
            m_members.resize(base);
            new (&out->m_object) Object(Object::borrow(members, count));
            out->m_kind = Kind::Object;
            out->m_arena = m_arena;
        }
        return true;
    }
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            Number n;
            if (!parse_number(n))
                return false;
            if (out) {
                out->m_kind = n.kind;
                if (n.kind == Kind::U64)
                    out->m_u64 = n.u;
                else if (n.kind == Kind::I64)
                    out->m_i64 = n.i;
                else
                    out->m_f64 = n.f;
            }
            return true;
        }
        if (c < 0)
            return fail_peek_syntax(texts::eof_value);
        return fail_peek_syntax(texts::expected_value);
    }
}

// Gives a tree built by other means the order that a sorted read produces. Children are done
// first; after that each object is sorted once, and the last member of a repeated key stays.
void make_parsed(Value& value)
{
    if (value.kind() == Kind::Array) {
        for (auto& element : value.as_array())
            make_parsed(element);
    } else if (value.kind() == Kind::Object) {
        for (auto& member : value.as_object())
            make_parsed(member.value);
        sort_members(value.as_object());
    }
}

static Result<Value> parse_text(std::string_view text, bool sorted)
{
    TextReader reader(text);
    Value value;
    // finish runs only after a good read, and either failure leaves its message and place in the
    // reader.
    if (!reader.read_document(value, sorted) || !reader.finish())
        return Error(reader.error().to_string());
    return value;
}

// {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}: keys in byte order, the last repeat kept.
Result<Value> parse(std::string_view text)
{
    return parse_text(text, true);
}
// Keeps the three members of such a text in the order written, for readers that must see repeats.
Result<Value> parse_buffered(std::string_view text)
{
    return parse_text(text, false);
}

}

namespace zevrat::json {

bool TextReader::read_parsed_value(Value& out)
{
    return parse_any(&out, true);
}

// Unlike enter_object this pushes nothing on m_first. The object must therefore be closed by
// close_single_member_object, since next_key would use the entry of the container around it.
bool TextReader::enter_object_raw()
{
    if (!take_depth())
        return false;
    ++m_index; // '{'
    return true;
}

// Accepts only the closing brace after the one member; a comma is an error here.
bool TextReader::close_single_member_object()
{
    int c = peek_ws();
    if (c == '}') {
        ++m_index;
        give_depth();
        return true;
    }
    if (c < 0)
        return fail_syntax(texts::eof_object);
    return fail_syntax(texts::expected_value);
}

// Lets a caller try another reading from a marked place, so the recorded error is cleared too. The
// containers open at the mark must still be open, because the stacks are only cut back. Arena
// memory used by the abandoned attempt stays in use until the arena goes.
void TextReader::rewind(Mark const& mark)
{
    m_index = mark.index;
    m_depth = mark.depth;
    m_first.resize(mark.open);
    m_values.resize(mark.values);
    m_members.resize(mark.members);
    m_failed = false;
    m_error_message.clear();
    m_error_index = 0;
}

// Looks ahead with a local index and leaves the reader at the bracket, so the array can still be
// entered. "[ ]" gives true; a bracket at the end of the text gives false.
bool TextReader::at_empty_array()
{
    if (peek_ws() != '[')
        return false;
    std::size_t i = m_index + 1;
    while (i < m_input.size() && (m_input[i] == ' ' || m_input[i] == '\n' || m_input[i] == '\t' || m_input[i] == '\r'))
        ++i;
    return i < m_input.size() && m_input[i] == ']';
}

bool TextReader::fail_expected_value()
{
    if (peek_ws() < 0)
        return fail_peek_syntax(texts::eof_value);
    return fail_peek_syntax(texts::expected_value);
}

}
