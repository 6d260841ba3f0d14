/*
 * Checks the tick type from conversion to text: seconds and durations becoming counts, the two
 * text forms with their format specifiers, and arithmetic at the ends of the 64-bit range.
 * Expectations are exact counts or strings, with no tolerance, because ticks are meant to compare
 * exactly.
 */
#include <zevrat/interval_utils/ticks.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zevrat::interval_utils::quantize;
using zevrat::interval_utils::Ticks;

namespace {

constexpr std::int64_t max_count = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_count = std::numeric_limits<std::int64_t>::min();

}

// Rounding is to the nearest tick with halves away from zero, on the product
// as a 64-bit float, and never leaves the int64 range.
TEST(Ticks, QuantizeRoundsAndSaturates)
{
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* name;
        double seconds;
        std::int64_t expected;
    };
    // The product is rounded as computed in binary: 0.00015 × 10000 lands just under 1.5 and gives
    // 1, not 2. Doubles just below 2^63 are 1024 apart, so 9223372036854774784 is the largest that
    // converts without saturating; 2^63 itself is one past the int64 maximum, while -2^63 is
    // exactly the minimum.
    Case const cases[] = {
        { "half rounds up", 0.00005, 1 },
        { "negative half rounds down", -0.00005, -1 },
        { "product just below a half", 0.00015, 1 },
        { "2.00005 s", 2.00005, 20001 },
        { "whole seconds", 1.5, 15000 },
        { "negative zero", -0.0, 0 },
        { "NaN", std::nan(""), 0 },
        { "huge", 1e300, max_count },
        { "infinity", inf, max_count },
        { "huge negative", -1e300, min_count },
        { "negative infinity", -inf, min_count },
        { "exactly 2^63 ticks", 9223372036854775808.0 / 10000.0, max_count },
        { "exactly -2^63 ticks", -9223372036854775808.0 / 10000.0, min_count },
        { "largest double below 2^63 ticks", 9223372036854774784.0 / 10000.0, 9223372036854774784 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quantize(c.seconds).count(), c.expected);
    }
}

TEST(Ticks, FromDurationAddsNanoseconds)
{
    // 50,000,000 ns is 0.05 s, or 500 ticks. 50,000 ns is half a tick, so 2 s plus that makes
    // 20000.5 and rounds up to 20001. The largest duration saturates.
    EXPECT_EQ(Ticks::from_duration(0, 50'000'000).count(), 500);
    EXPECT_EQ(Ticks::from_duration(2, 50'000).count(), 20001);
    EXPECT_EQ(Ticks::from_duration(std::numeric_limits<std::uint64_t>::max(), 999'999'999).count(), max_count);
}

TEST(Ticks, TextForms)
{
    struct Case {
        std::int64_t ticks;
        char const* debug;
        char const* display;
    };
    Case const cases[] = {
        { 15000, "15000 (1.5s)", "1.5s" },
        { 20000, "20000 (2s)", "2s" },
        { -5, "-5 (-0.0005s)", "-0.0005s" },
        { 0, "0 (0s)", "0s" },
        { 1, "1 (0.0001s)", "0.0001s" },
        { 123456789, "123456789 (12345.6789s)", "12345.6789s" },
    };
    for (auto const& c : cases) {
        // The cases have no names, so the count identifies a failing one.
        SCOPED_TRACE(c.ticks);
        Ticks const t(c.ticks);
        EXPECT_EQ(t.debug_string(), c.debug);
        EXPECT_EQ(t.display_string(), c.display);
        EXPECT_EQ(fmt::format("{:?}", t), c.debug);
        EXPECT_EQ(fmt::format("{}", t), c.display);
    }
    // The extremes still come out without an exponent.
    EXPECT_EQ(Ticks::max().display_string().find('e'), std::string::npos);
    EXPECT_EQ(Ticks::min().display_string().find('e'), std::string::npos);
}

// Sums and differences near the limits stay at the limits instead of wrapping.
TEST(Ticks, ArithmeticSaturates)
{
    EXPECT_EQ(Ticks::max() + Ticks(1), Ticks::max());
    EXPECT_EQ(Ticks::min() + Ticks(-1), Ticks::min());
    EXPECT_EQ(Ticks::min() - Ticks(1), Ticks::min());
    EXPECT_EQ(Ticks::max() - Ticks(-1), Ticks::max());
    // The negative range is one longer than the positive, so 0 - min does not fit and saturates;
    // unary minus takes the same path through subtraction.
    EXPECT_EQ(Ticks(0) - Ticks::min(), Ticks::max());
    EXPECT_EQ(-Ticks::min(), Ticks::max());
    // Operands of opposite sign cannot overflow a sum, so this result is exact.
    EXPECT_EQ(Ticks::max() + Ticks::min(), Ticks(-1));
    EXPECT_EQ(Ticks(7) - Ticks(10), Ticks(-3));
}
