/*
 * Runs `grow_segments` over a table of inputs and amounts, comparing whole result lists, so order,
 * merging and clamping are checked together.
 */
#include <zevrat/interval_utils/grow_segments.hpp>

#include "spans.hpp"

#include <gtest/gtest.h>

using namespace zevrat::interval_utils;
using namespace zevrat::interval_tests;

TEST(GrowSegments, WidensClampsAndMerges)
{
    struct Case {
        char const* name;
        Spans input;
        std::int64_t amount;
        Spans expected;
    };
    // Spans merge when they touch, so one tick decides: grown by 500, ends 2000 and starts 3000
    // meet at 2500, while a start of 3001 becomes 2501 and stays apart. With amount 0, -3..2 is
    // clamped to 0..2 and then joins 2..4.
    Case const cases[] = {
        { "empty", {}, 500, {} },
        { "start clamped at 0", { span(100, 200) }, 500, { span(0, 700) } },
        { "touching after growth merge", { span(1000, 2000), span(3000, 4000) }, 500, { span(500, 4500) } },
        { "one tick apart stay apart", { span(1000, 2000), span(3001, 4000) }, 500,
            { span(500, 2500), span(2501, 4500) } },
        { "contained disappears, larger end kept", { span(1000, 9000), span(2000, 3000) }, 500, { span(500, 9500) } },
        { "descending input", { span(3000, 4000), span(1000, 2000), span(8000, 8100) }, 500,
            { span(500, 4500), span(7500, 8600) } },
        { "amount 0 sorts, merges, clamps", { span(5, 8), span(-3, 2), span(2, 4) }, 0, { span(0, 4), span(5, 8) } },
        { "ends saturate", { span(0, 9223372036854775000) }, 1000, { span(0, 9223372036854775807) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grow_segments(c.input, Ticks(c.amount)), c.expected);
    }
}
