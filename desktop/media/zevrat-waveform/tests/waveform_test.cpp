/*
 * Checks the byte curves and the slicing of `envelope` on values made in memory, without a
 * decoder. Small sources hand out blocks whose sizes do not line up with the slices, so the queue
 * between them is exercised too.
 */
#include <zevrat/waveform/waveform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zevrat::waveform;

namespace {

// Hands out `count` values of `value` in blocks of `block`.
NextValues constant(std::size_t count, float value, std::size_t block = 1024)
{
    // Mutable because the lambda counts its own copy of `count` down. At 0 it returns an empty
    // vector, which is the end signal `envelope` waits for.
    return [count, value, block]() mutable {
        std::size_t const n = std::min(count, block);
        count -= n;
        return std::vector<float>(n, value);
    };
}

TEST(Waveform, BytesOfASlice)
{
    struct Case {
        float low, high;
        std::uint8_t low_byte, high_byte;
    };
    // Silence lands on 127.5 and is truncated to 127 on both curves. For -2 and 2 the curves reach
    // -127.5 and 382.5, which the clamp brings to 0 and 255.
    constexpr Case cases[] = {
        { 0.0f, 0.0f, 127, 127 },
        { -1.0f, 1.0f, 0, 255 },
        { -0.5f, 0.5f, 15, 239 },
        { -2.0f, 2.0f, 0, 255 }, // clamped
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.low);
        EXPECT_EQ(low_byte(c.low), c.low_byte);
        EXPECT_EQ(high_byte(c.high), c.high_byte);
    }
    EXPECT_EQ(low_byte(std::nanf("")), 0);
}

// 100 points a second: 160 values each. 1.005 s give 100 full slices and one
// of 80; audio ending on a boundary gives no extra point.
TEST(Waveform, PointsFollowTheSlices)
{
    struct Case {
        char const* name;
        std::size_t values;
        std::size_t bytes;
    };
    constexpr Case cases[] = {
        { "1.005 s", 16080, 202 },
        { "exactly one second", 16000, 200 },
        { "no sound", 0, 0 },
        { "one value", 1, 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = envelope(constant(c.values, 0.0f), 100);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), c.bytes);
        for (auto byte : *bytes)
            ASSERT_EQ(byte, 127);
    }
}

TEST(Waveform, SliceExtremesAcrossBlocks)
{
    // A slice running from -0.5 up to 0.5, split over blocks of 7 values.
    std::vector<float> values(160);
    // Dividing by 159 makes the last value 0.5. With 160 it would stop at 0.49375 and the high
    // byte would be 238, not 239.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = -0.5f + static_cast<float>(i) / 159.0f;
    std::size_t at = 0;
    auto bytes = envelope(
        [&] {
            // The 160 values make 22 blocks of 7 and one of 6. After that `at` equals the size,
            // the range is empty and the source has ended.
            std::vector<float> block(values.begin() + static_cast<std::ptrdiff_t>(at),
                values.begin() + static_cast<std::ptrdiff_t>(std::min(at + 7, values.size())));
            at += block.size();
            return block;
        },
        100);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t> { 15, 239 }));
}

TEST(Waveform, NaNValuesCountForNothing)
{
    // 320 values fill two slices by count, yet the first already leaves both extremes untouched,
    // so no point is written.
    auto only_nan = envelope(constant(320, std::nanf("")), 100);
    ASSERT_TRUE(only_nan);
    EXPECT_TRUE(only_nan->empty());
}

TEST(Waveform, PointRatesOutOfRange)
{
    auto zero = envelope(constant(16000, 0.0f), 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "points_per_second must be at least 1");
    // 16000 is the highest rate that still gives a point one value; at 16001 the source is not
    // even read.
    auto above = envelope(constant(16000, 0.0f), 16001);
    ASSERT_TRUE(above);
    EXPECT_TRUE(above->empty());
}

}
