/*
 * Checks the time operations at their edges: truncation, the signed 64-bit limits, and zero and
 * negative timescales. Results are turned into a comparable value that holds either a time or an
 * error text, so successes and failures go through the same equality check. The remaining tests
 * cover the clock's order and the JSON and debug forms.
 */
#include <zevrat/time/time.hpp>

#include <zevrat/json/json.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace zevrat::time {
namespace {

    constexpr char const* out_of_range = "out of range integral type conversion attempted";
    // Unsigned, so that adding 1 below gives 2^63 instead of overflowing.
    constexpr std::uint64_t max_i64 = std::numeric_limits<std::int64_t>::max();

    // Either the time an operation gives or its error text.
    struct Outcome {
        std::optional<Time> time;
        std::string error;
        // Compares the time and the text together, so a failure with a different message does not
        // pass.
        bool operator==(Outcome const&) const = default;
    };
    Outcome outcome(Result<Time> r)
    {
        if (r)
            return { *r, {} };
        return { std::nullopt, r.error().to_string() };
    }
    Outcome ok(std::int64_t value, std::int32_t timescale) { return { Time { value, timescale }, {} }; }
    Outcome fails(char const* text) { return { std::nullopt, text }; }

    // GoogleTest finds this by argument-dependent lookup and uses it to print an Outcome when an
    // expectation fails.
    void PrintTo(Outcome const& o, std::ostream* os)
    {
        if (o.time)
            *os << "Time{" << o.time->value << ", " << o.time->timescale << "}";
        else
            *os << "error \"" << o.error << "\"";
    }

    TEST(Time, CheckedAddAndSubScaleTheDurationByTruncation)
    {
        struct Case {
            char const* name;
            Time time;
            Duration duration;
            Outcome added;
            Outcome subtracted;
        };
        // Truncation applies to the scaled amount, not to the result: 1999999 ns at timescale 1000
        // is 1.999999 ticks, so 10 becomes 11 or 9, and 0.96 of a tick moves nothing. The limit
        // applies to the amount too: subtracting 2^63 ns from 0 would give a value that fits, yet
        // it fails because the amount is refused first. In the last case the amount is fine and
        // only the sum leaves the range, so the subtraction succeeds.
        Case const cases[] = {
            { "zero duration keeps the time", { 5, 1000 }, {}, ok(5, 1000), ok(5, 1000) },
            { "1.5 s at nanoseconds", { 0, nanos_per_second }, { 1, 500'000'000 }, ok(1'500'000'000, nanos_per_second),
                ok(-1'500'000'000, nanos_per_second) },
            { "1999999 ns at 1000 adds 1", { 10, 1000 }, { 0, 1'999'999 }, ok(11, 1000), ok(9, 1000) },
            { "20 us at 48000 is 0.96 of a tick", { 7, 48000 }, { 0, 20'000 }, ok(7, 48000), ok(7, 48000) },
            { "2^63 - 1 ns is accepted", { 0, nanos_per_second },
                { max_i64 / 1'000'000'000, static_cast<std::uint32_t>(max_i64 % 1'000'000'000) },
                ok(std::numeric_limits<std::int64_t>::max(), nanos_per_second),
                ok(-std::numeric_limits<std::int64_t>::max(), nanos_per_second) },
            { "2^63 ns is out of range", { 0, nanos_per_second },
                { (max_i64 + 1) / 1'000'000'000, static_cast<std::uint32_t>((max_i64 + 1) % 1'000'000'000) },
                fails(out_of_range), fails(out_of_range) },
            { "timescale 0 scales everything to 0", { 3, 0 }, { 100, 0 }, ok(3, 0), ok(3, 0) },
            { "negative timescale, zero duration", { 3, -1 }, {}, ok(3, -1), ok(3, -1) },
            { "negative timescale, one nanosecond", { 3, -1 }, { 0, 1 }, fails(out_of_range), fails(out_of_range) },
            { "a result past the i64 range", { std::numeric_limits<std::int64_t>::max(), nanos_per_second }, { 0, 1 },
                fails(out_of_range), ok(std::numeric_limits<std::int64_t>::max() - 1, nanos_per_second) },
        };
        for (auto const& c : cases) {
            // Names the case in failure messages, since all cases share the same two expectations.
            SCOPED_TRACE(c.name);
            EXPECT_EQ(outcome(checked_add(c.time, c.duration)), c.added);
            EXPECT_EQ(outcome(checked_sub(c.time, c.duration)), c.subtracted);
        }
    }

    TEST(Time, DifferenceAndFromNanos)
    {
        EXPECT_EQ(outcome(difference({ 10, 1000 }, { 3, 1000 })), ok(7, 1000));
        EXPECT_EQ(outcome(difference({ 10, 1000 }, { 3, nanos_per_second })), fails("Timescales do not match"));
        // The smallest 64-bit value minus 1 needs the wider subtraction to be detected as out of
        // range.
        EXPECT_EQ(outcome(difference({ std::numeric_limits<std::int64_t>::min(), 1 }, { 1, 1 })), fails(out_of_range));

        EXPECT_EQ(outcome(from_nanos(-1)), ok(-1, nanos_per_second));
        // 2^63 is one more than the largest value a time can hold.
        EXPECT_EQ(outcome(from_nanos(static_cast<__int128>(1) << 63)), fails(out_of_range));
        // A camera's 100-ns units go through 128-bit arithmetic before the check.
        EXPECT_EQ(outcome(from_nanos(static_cast<__int128>(123) * 100)), ok(12300, nanos_per_second));
    }

    TEST(Time, ToSecondsDividesByAPositiveTimescaleOnly)
    {
        // The quotient is not exact in binary, so the comparison allows a few units of rounding;
        // the zeros below must match exactly.
        EXPECT_DOUBLE_EQ(to_seconds({ 1001, 30000 }), 1001.0 / 30000.0);
        EXPECT_DOUBLE_EQ(to_seconds({ -1'500'000'000, nanos_per_second }), -1.5);
        // A time never stamped, or stamped with a broken timescale, is at the
        // start rather than at an infinity that would poison what it meets.
        EXPECT_EQ(to_seconds({ 5, 0 }), 0.0);
        EXPECT_EQ(to_seconds({}), 0.0);
        EXPECT_EQ(to_seconds({ 5, -1 }), 0.0);
    }

    TEST(Time, NowIsMonotonicNanoseconds)
    {
        auto first = now();
        // An assertion, because the lines after it dereference the result.
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_EQ(first->timescale, nanos_per_second);
        for (int i = 0; i < 1000; ++i) {
            auto next = now();
            ASSERT_TRUE(next);
            // Equal readings are allowed, as two calls may fall on the same clock value.
            ASSERT_GE(next->value, first->value);
            // Moves the reference on, so each reading is compared with the one just before it.
            first = next;
        }
    }

    TEST(Time, JsonAndDebugForms)
    {
        Time t { 5, nanos_per_second };
        EXPECT_EQ(json::to_text(t), R"({"value":5,"timescale":1000000000})");
        // Reading also accepts an array with the fields in order, although writing gives an
        // object.
        auto read = json::from_text<Time>("[5,1000000000]");
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, t);
        EXPECT_EQ(json::debug_text(t), "Time { value: 5, timescale: 1000000000 }");
    }

}
}
