/*
 * Checks the overlap classifier over a table of segment and range placements, then at the extreme
 * ticks, comparing both the chosen alternative and the amounts it carries.
 */
#include <zevrat/interval_utils/check_overlap_range.hpp>

#include <gtest/gtest.h>

using namespace zevrat::interval_utils;

TEST(CheckOverlapRange, ClassifiesEveryPlacement)
{
    struct Case {
        char const* name;
        std::int64_t s, e, rs, re;
        std::optional<RangeOverlap> expected;
    };
    // Amounts are lengths, not positions: segment 0..10 around range 2..5 sticks out by 2 - 0 = 2
    // before it and 10 - 5 = 5 after it.
    Case const cases[] = {
        { "touching at the segment end", 0, 10, 10, 20, std::nullopt },
        { "touching at the segment start", 10, 20, 0, 10, std::nullopt },
        { "far apart", 0, 10, 30, 40, std::nullopt },
        { "equal", 0, 10, 0, 10, Inside {} },
        { "strictly inside", 3, 5, 0, 10, Inside {} },
        { "around", 0, 10, 2, 5, Around { Ticks(2), Ticks(5) } },
        { "tail covered", 0, 10, 5, 15, TailCovered { Ticks(5) } },
        { "tail covered to the end", 0, 10, 5, 10, TailCovered { Ticks(5) } },
        { "head covered", 5, 15, 0, 10, HeadCovered { Ticks(5) } },
        { "head covered from the start", 5, 15, 5, 10, HeadCovered { Ticks(5) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_overlap_range(Ticks(c.s), Ticks(c.e), Ticks(c.rs), Ticks(c.re)), c.expected);
    }
}

// Amounts at the ends of the tick range saturate instead of wrapping sign.
TEST(CheckOverlapRange, ExtremeBoundsDoNotOverflow)
{
    auto const overlap = check_overlap_range(Ticks::min(), Ticks::max(), Ticks(0), Ticks(1));
    ASSERT_TRUE(overlap);
    // 0 - min is one more than the largest count, so the first amount saturates to max; max - 1
    // fits and stays exact.
    EXPECT_EQ(*overlap, RangeOverlap(Around { Ticks::max(), Ticks::max() - Ticks(1) }));
}
