// The text reader: syntax errors with their line and column, the nesting
// limit, number classification and string escapes.

#include <zevrat/json/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace zevrat::json;

namespace {

// Returns the error text, or "ok" when the input parses, so one string comparison covers both
// outcomes. It goes through parse_buffered; tests that look at values mostly call parse.
std::string parse_error(std::string_view text)
{
    auto value = parse_buffered(text);
    return value ? std::string("ok") : value.error().to_string();
}

}

TEST(TextReader, SyntaxErrorsCarryTheirPosition)
{
    struct Case {
        std::string_view name;
        std::string_view input;
        std::string_view expected;
    };
    // Columns count bytes from 1. An unexpected byte is reported at its own column, as the 2 in "1
    // 2" at column 3, while end of input gives the number of bytes read on that line, 0 for empty
    // text. Invalid UTF-8 is reported at the closing quote, so \xff at column 2 gives column 3.
    // The byte order mark is split from the 1 because a hex escape would swallow that digit. The
    // NUL inputs pass their length, as a plain C string would end at the NUL.
    Case const cases[] = {
        { "empty input", "", "EOF while parsing a value at line 1 column 0" },
        { "whitespace only", "  \n ", "EOF while parsing a value at line 2 column 1" },
        { "second value", "1 2", "trailing characters at line 1 column 3" },
        { "byte order mark",
            "\xEF\xBB\xBF"
            "1",
            "expected value at line 1 column 1" },
        { "trailing comma in array", "[1,]", "trailing comma at line 1 column 4" },
        { "trailing comma in object", R"({"a":1,})", "trailing comma at line 1 column 8" },
        { "comma after brace", "{,}", "key must be a string at line 1 column 2" },
        { "missing colon", R"({"a" 1})", "expected `:` at line 1 column 6" },
        { "missing array comma", "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { "missing object comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8" },
        { "open array", "[1", "EOF while parsing a list at line 1 column 2" },
        { "open array after comma", "[1,", "EOF while parsing a value at line 1 column 3" },
        { "open object", R"({"a":1)", "EOF while parsing an object at line 1 column 6" },
        { "open object before colon", R"({"a")", "EOF while parsing an object at line 1 column 4" },
        { "open string", "\"abc", "EOF while parsing a string at line 1 column 4" },
        { "short null", "nul", "EOF while parsing a value at line 1 column 3" },
        { "misspelt null", "nulx", "expected ident at line 1 column 4" },
        { "misspelt true", "trUe", "expected ident at line 1 column 3" },
        { "leading zero", "01", "invalid number at line 1 column 2" },
        { "minus alone", "-", "EOF while parsing a value at line 1 column 1" },
        { "minus letter", "-a", "invalid number at line 1 column 2" },
        { "point at end", "1.", "EOF while parsing a value at line 1 column 2" },
        { "point without digits", "1.e5", "invalid number at line 1 column 3" },
        { "exponent at end", "1e", "EOF while parsing a value at line 1 column 2" },
        { "exponent without digits", "1e+x", "invalid number at line 1 column 4" },
        { "huge exponent", "1e400", "number out of range at line 1 column 5" },
        { "unknown escape", R"("\x")", "invalid escape at line 1 column 3" },
        { "bad hex digit", R"("\u00g0")", "invalid escape at line 1 column 6" },
        { "lone trailing surrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7" },
        { "leading surrogate alone", R"("\uD800")", "unexpected end of hex escape at line 1 column 7" },
        { "leading surrogate before letter", R"("\uD800\n")", "unexpected end of hex escape at line 1 column 8" },
        { "two leading surrogates", R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13" },
        { "control character", "\"a\x01\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
        { "invalid UTF-8", "\"\xff\"", "invalid unicode code point at line 1 column 3" },
        { "overlong UTF-8", "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4" },
        { "later line", "[\n1,\n]", "trailing comma at line 3 column 1" },
        { "unknown byte", "[1,?]", "expected value at line 1 column 4" },
        { "NUL byte in array", std::string_view("[\0]", 3), "expected value at line 1 column 2" },
        { "NUL byte as key", std::string_view("{\0}", 3), "key must be a string at line 1 column 2" },
    };
    for (auto const& c : cases) {
        // All cases share one assertion, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.input), c.expected);
    }
}

// Hostile input must not exhaust the stack: the 128th level fails.
TEST(TextReader, NestingLimit)
{
    // 127 levels is the deepest nesting that passes, and the brackets are closed so that nothing
    // but depth could fail.
    std::string deep(127, '[');
    deep += std::string(127, ']');
    EXPECT_EQ(parse_error(deep), "ok");
    std::string too_deep(128, '[');
    too_deep += std::string(128, ']');
    // The error falls on the 128th opening bracket itself, hence column 128.
    EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // Objects count towards the same limit. Each opening is 5 bytes long, so the 128th brace
    // stands at 127 * 5 + 1 = 636. The text is never closed, which shows that the limit is
    // reported before the end of input is reached.
    for (int i = 0; i < 200; ++i)
        objects += R"({"a":)";
    EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(TextReader, NumbersKeepTheirForm)
{
    struct Case {
        std::string_view input;
        Kind kind;
    };
    // The kind follows from the spelling and the range. 18446744073709551615 is the largest
    // unsigned 64-bit value, so one more becomes a float, and the same happens one below the
    // smallest signed value. A point or an exponent makes a float even of a whole number such as
    // 2.0, and "-0" is read as an unsigned zero.
    Case const cases[] = {
        { "0", Kind::U64 },
        { "18446744073709551615", Kind::U64 },
        { "18446744073709551616", Kind::F64 },
        { "-1", Kind::I64 },
        { "-9223372036854775808", Kind::I64 },
        { "-9223372036854775809", Kind::F64 },
        { "2.0", Kind::F64 },
        { "2e0", Kind::F64 },
        { "-0", Kind::U64 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto value = parse(c.input);
        // ASSERT leaves the test here, because the next line dereferences the result.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->kind(), c.kind);
    }
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
    // A number too small for a double becomes zero, whereas one too large, such as 1e400, is an
    // error.
    EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
    EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
}

TEST(TextReader, StringEscapes)
{
    auto value = parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é")");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->as_string(), "\"\\/\b\f\n\r\té\xF0\x9F\x98\x80 é");
}

// A parsed value holds each key once, the later winning, in byte order; a
// buffered value keeps the text.
TEST(TextReader, ParsedAndBufferedObjects)
{
    // The second b replaces the 1 with 3, and "a" sorts before "ab" because it is a prefix of it.
    auto parsed = parse(R"({"b":1,"a":2,"b":3,"ab":4})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(to_text(*parsed), R"({"a":2,"ab":4,"b":3})");
    // Without the merging step both b members survive, in the order of the text.
    auto buffered = parse_buffered(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(buffered.has_value());
    EXPECT_EQ(to_text(*buffered), R"({"b":1,"a":2,"b":3})");
}

TEST(TextReader, TrailingWhitespaceIsAccepted)
{
    // Blanks around the comma and a final newline are allowed; the second case also puts tab,
    // carriage return and newline before the value.
    EXPECT_EQ(parse_error("{\"a\":[1, 2 ,3]}\n"), "ok");
    EXPECT_EQ(parse_error(" \t\r\n[]\r\n"), "ok");
}

// Floats read back exactly, on the short path and the long one alike.
TEST(TextReader, FloatsRoundTrip)
{
    // The list mixes easy values with edges: 1e22 is the largest power of ten a double holds
    // exactly and 1e23 is not exact, 4.9e-324 is the smallest positive double and
    // 1.7976931348623157e308 the largest. The literal 9007199254740993.0 is already rounded to
    // 9007199254740992 by the compiler.
    double const values[] = { 0.1, 0.3, 1.7e12, 2.5e-7, 123456.789012345, 9007199254740993.0, 1e22, 1e23, 4.9e-324,
        1.7976931348623157e308, 0.000123456789012345678, 3.141592653589793 };
    for (double v : values) {
        std::string text;
        write_f64(text, v);
        auto back = parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Compared for exact equality on purpose: a result one unit off in the last place has to
        // fail.
        EXPECT_EQ(back->as_f64(), v) << text;
    }
    EXPECT_EQ(parse("-0.5e1")->as_f64(), -5.0);
    EXPECT_EQ(parse("12.5E+2")->as_f64(), 1250.0);
    // The zeros after the point must shift the exponent without using up mantissa digits; the
    // mantissa is just 1.
    EXPECT_EQ(parse("0.000000000000000000001")->as_f64(), 1e-21);
    EXPECT_EQ(parse("123456789012345678.5")->as_f64(), 123456789012345678.5);
}

// Mantissas of up to 19 digits take the short path when they are at most 2^53;
// above that, or with a larger exponent, the full parser rounds. Both must
// round as strtod does.
TEST(TextReader, LongMantissasRoundLikeStrtod)
{
    // 9007199254740992 is 2^53, so the entries ending in 992e-3 and 993e-3 sit on either side of
    // the limit. 12345678901234567890e-5 has 20 digits, one more than the short path takes, and
    // 2.2250738585072011e-308 lies just below the smallest normal double.
    char const* const texts[] = { "0.8999999999999999", "1.1700000000000002", "9007199254740992e-3",
        "9007199254740993e-3", "-9007199254740993.0", "1234567890123456789e-22", "12345678901234567890e-5",
        "0.30000000000000004", "1700000000123.5", "4.9406564584124654e-324", "2.2250738585072011e-308",
        "1.7976931348623157e308", "7.5e-23", "123456789e22" };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        auto value = parse(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->as_f64(), std::strtod(text, nullptr));
    }
    // Slightly above the largest double and too far to round down to it, so this is an error. The
    // column is that of the number's last digit: 22 here, 7 in the next line.
    EXPECT_EQ(parse_error("1.7976931348623159e308"), "number out of range at line 1 column 22");
    EXPECT_EQ(parse_error("[-1e400]"), "number out of range at line 1 column 7");
}

// Strings are scanned sixteen and eight bytes at a time: whatever ends or
// interrupts the plain run (quote, escape, control character, non-ASCII byte)
// must be found at every offset within and across those blocks.
TEST(TextReader, StringStopsAtEveryOffset)
{
    // Lengths 0 to 39 move the interrupting byte through each offset of two whole sixteen-byte
    // blocks and into a third.
    for (std::size_t k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        std::string const plain(k, 'a');
        EXPECT_EQ(parse("\"" + plain + "\"")->as_string(), plain);
        EXPECT_EQ(parse("\"" + plain + "\\n" + plain + "\"")->as_string(), plain + "\n" + plain);
        EXPECT_EQ(parse("\"" + plain + "é" + plain + "\"")->as_string(), plain + "é" + plain);
        // The opening quote and k plain bytes come first, so the control character stands at
        // column k + 2.
        EXPECT_EQ(parse_error("\"" + plain + "\x1f" + plain + "\""),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
                + std::to_string(k + 2));
        // The report is at the closing quote, after 1 + k + 1 + k bytes, hence 2k + 3. With k = 3
        // that is column 9, although the bad byte is at column 5.
        EXPECT_EQ(parse_error("\"" + plain + "\xff" + plain + "\""),
            "invalid unicode code point at line 1 column " + std::to_string(2 * k + 3));
        EXPECT_EQ(parse_error("\"" + plain), "EOF while parsing a string at line 1 column " + std::to_string(k + 1));
        // A non-ASCII byte in the same block but past the closing quote.
        EXPECT_EQ(to_text(*parse("[\"" + plain + "\",\"é\"]")), "[\"" + plain + "\",\"é\"]");
    }
}

// Digits are taken eight at a time where they fit: every length of integer
// part and fraction, across the block and overflow edges, reads as strtoull
// and strtod read it.
TEST(TextReader, DigitRunsOfEveryLength)
{
    std::string const digits = "9876543210123456789012345678901234567890";
    // Passes through 8 and 16 digits, where whole blocks end, and goes beyond the 20 digits at
    // which these numbers leave the unsigned range.
    for (std::size_t k = 1; k <= 22; ++k) {
        std::string const integer = digits.substr(0, k);
        SCOPED_TRACE(integer);
        auto value = parse(integer);
        ASSERT_TRUE(value.has_value());
        // 19 digits always fit in 64 bits. The 20-digit prefix starts with 98 and so exceeds
        // 18446744073709551615, which turns it into a float.
        if (k < 20) {
            ASSERT_EQ(value->kind(), Kind::U64);
            EXPECT_EQ(value->as_u64(), std::strtoull(integer.c_str(), nullptr, 10));
        } else {
            ASSERT_EQ(value->kind(), Kind::F64);
            EXPECT_EQ(value->as_f64(), std::strtod(integer.c_str(), nullptr));
        }
        // Fraction lengths run 1, 4, 7 up to 25, so block edges in the fraction meet those in the
        // integer part at varying offsets, with up to 47 digits in total.
        for (std::size_t f = 1; f <= 26; f += 3) {
            std::string const number = integer + "." + digits.substr(3, f);
            SCOPED_TRACE(number);
            auto fraction = parse(number);
            ASSERT_TRUE(fraction.has_value());
            EXPECT_EQ(fraction->as_f64(), std::strtod(number.c_str(), nullptr));
            // Repeats the number with a sign and an exponent, so both are checked after digit runs
            // of these lengths too.
            EXPECT_EQ(parse("-" + number + "e-3")->as_f64(), std::strtod(("-" + number + "e-3").c_str(), nullptr));
        }
    }
    // Exactly eight digits, followed at once by the bracket.
    EXPECT_EQ(parse("[12345678]")->as_array()[0].as_u64(), 12345678u);
    // Seven digits and a letter fill eight bytes, so the block must not be taken as digits. The x
    // is reported at column 8, and at column 10 when the run follows "0.".
    EXPECT_EQ(parse_error("1234567x"), "trailing characters at line 1 column 8");
    EXPECT_EQ(parse_error("0.1234567x"), "trailing characters at line 1 column 10");
}
