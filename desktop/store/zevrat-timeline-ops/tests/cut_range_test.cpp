/*
 * Checks cut_range on small scenes whose results can be worked out by hand. Tables of cases go
 * through one runner that compares sorted lists, so those rows say nothing about order; the last
 * test indexes the list itself to pin the order down. An expected row gives kind, id, start,
 * duration and clip start, and the row of an Insert names the segment it was cut from, because its
 * own id is new on each run.
 */
#include "test_support.hpp"

using namespace zevrat::timeline_ops;
using namespace zevrat::timeline_ops::testing;

namespace {

struct CutCase {
    char const* name;
    TickSegments segments;
    // Empty selects the whole scene; ids that the scene lacks are ignored as long as another one
    // matches.
    std::vector<std::string_view> selection;
    std::int64_t start, end;
    bool collapse;
    std::vector<Expected> expected;
};

void run_cuts(std::span<CutCase const> cases)
{
    for (auto const& c : cases) {
        // Puts the case name into a failure message, which otherwise would point only at the
        // shared comparison below.
        SCOPED_TRACE(c.name);
        auto const changes = cut_range({ .selection = c.selection,
            .segments = c.segments,
            .start = Ticks(c.start),
            .end = Ticks(c.end),
            .collapse = c.collapse });
        EXPECT_EQ(describe_sorted(changes), sorted(c.expected));
    }
}

}

TEST(CutRange, CutsWithoutCollapse)
{
    // A covered head moves start and clip start by the same amount: "b" at 20000 with clip start
    // 5000 loses 10000 ticks, so it starts at 30000 and shows its clip from 15000. With a range of
    // -5000 to 4000 only the 4000 ticks from 0 on count, hence clip start 4100 and not 9100.
    CutCase const cases[] = {
        { "spanning clip splits, right part shows the clip from the range end", scene({ clip("c", 0, 100000) }), {},
            20000, 30000, false, { { U, "c", 0, 20000, 0 }, { I, "c", 30000, 70000, 30000 } } },
        { "spanning layout splits too", scene({ layout("l", 0, 100000) }), {}, 20000, 30000, false,
            { { U, "l", 0, 20000, none }, { I, "l", 30000, 70000, none } } },
        { "touching segment untouched, head covered raises clip start",
            scene({ clip("a", 0, 20000), clip("b", 20000, 20000, 5000) }), {}, 20000, 30000, false,
            { { U, "b", 30000, 10000, 15000 } } },
        { "inside goes, tail shortened",
            scene({ clip("t", 0, 25000, 7000), clip("in", 25000, 3000), clip("out", 40000, 1000) }), {}, 20000, 30000,
            false, { { U, "t", 0, 20000, 7000 }, { R, "in", 25000, 3000, 0 } } },
        { "negative start acts as 0", scene({ clip("c", 0, 10000, 100) }), {}, -5000, 4000, false,
            { { U, "c", 4000, 6000, 4100 } } },
        { "end is not clamped", scene({ clip("c", 0, 10000) }), {}, 5000, 999999999, false,
            { { U, "c", 0, 5000, 0 } } },
        { "selection limits the cut", scene({ clip("a", 0, 10000), clip("b", 0, 10000, 0, 2) }), { "b", "other" }, 0,
            5000, false, { { U, "b", 5000, 5000, 5000 } } },
    };
    run_cuts(cases);
}

TEST(CutRange, CollapseClosesLanes)
{
    // In "cut and empty time together" the range is 20000 long: "b" first loses its covered 5000
    // ticks, leaving 40000 to 45000, then moves back to 20000, and "c" goes from 60000 to 40000.
    // Lane 70000 lies beyond the dense part of LaneMap and lane 0 inside it, so that case takes
    // both lookups. Among the linked segments "late" starts inside the range and still follows:
    // the limit is the range start, not its end.
    CutCase const cases[] = {
        { "split clip alone in its lane: right part closes up", scene({ clip("c", 0, 100000) }), {}, 20000, 30000, true,
            { { U, "c", 0, 20000, 0 }, { I, "c", 20000, 70000, 30000 } } },
        { "layout shrinks over the cut", scene({ layout("l", 0, 100000) }), {}, 20000, 30000, true,
            { { U, "l", 0, 90000, none } } },
        { "empty time of the range is closed", scene({ clip("a", 0, 10000), clip("b", 50000, 10000) }), {}, 20000,
            30000, true, { { U, "b", 40000, 10000, 0 } } },
        { "lane numbers far apart",
            scene({ clip("a", 0, 10000, 0, 70000), clip("b", 50000, 10000, 0, 70000), clip("c", 50000, 10000, 0, 0) }),
            {}, 20000, 30000, true, { { U, "b", 40000, 10000, 0 }, { U, "c", 40000, 10000, 0 } } },
        { "lane not named by the selection keeps its gap",
            scene({ clip("a", 0, 10000), clip("b", 50000, 10000), clip("x", 0, 1000, 0, 2) }), { "x" }, 20000, 30000,
            true, {} },
        { "cut and empty time together",
            scene({ clip("a", 0, 25000), clip("b", 35000, 10000, 0), clip("c", 60000, 5000) }), {}, 20000, 40000, true,
            { { U, "a", 0, 20000, 0 }, { U, "b", 20000, 5000, 5000 }, { U, "c", 40000, 5000, 0 } } },
        { "linked segment of another lane follows when at or after the range",
            scene({ clip("a", 0, 10000), with_group(clip("b", 50000, 10000), "g"),
                with_group(clip("late", 25000, 1000, 0, 2), "g"), with_group(clip("early", 5000, 1000, 0, 3), "g") }),
            { "a" }, 20000, 30000, true, { { U, "b", 40000, 10000, 0 }, { U, "late", 15000, 1000, 0 } } },
    };
    run_cuts(cases);
}

TEST(CutRange, ChangesNothing)
{
    // The gap from 10000 to 20000 makes a stray collapse visible: with an unknown selection it
    // must stay open although the range covers it.
    auto const segments = scene({ clip("a", 0, 10000), clip("b", 20000, 10000) });
    CutCase const cases[] = {
        { "empty scene", {}, {}, 0, 10000, true, {} },
        { "selection absent from the scene", segments, { "x", "y" }, 0, 30000, true, {} },
        { "empty range", segments, {}, 5000, 5000, true, {} },
        { "inverted range", segments, {}, 8000, 2000, false, {} },
        { "range entirely below 0", segments, {}, -9000, -1000, true, {} },
        { "range beyond every segment, no collapse", segments, {}, 40000, 50000, false, {} },
    };
    run_cuts(cases);
}

// The result lists each segment's own changes first (an Update right before
// its Insert), then the moves of the ripple.
TEST(CutRange, OrdersOwnChangesBeforeMoves)
{
    // "d" touches the end of the cut clip and "e" stands apart; both must move back by the full
    // 10000.
    auto const segments = scene({ clip("c", 0, 100000), clip("d", 100000, 5000), clip("e", 200000, 5000) });
    auto const changes = cut_range(
        { .selection = {}, .segments = segments, .start = Ticks(20000), .end = Ticks(30000), .collapse = true });
    // Stops the test here on a wrong count, since the lines below index four changes.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(describe(changes[0]), (Expected { U, "c", 0, 20000, 0 }));
    EXPECT_EQ(describe(changes[1]), (Expected { I, "c", 20000, 70000, 30000 }));
    // The moves follow the scene map's iteration order, which is not fixed, so they are compared
    // sorted.
    EXPECT_EQ(sorted({ describe(changes[2]), describe(changes[3]) }),
        sorted({ { U, "d", 90000, 5000, 0 }, { U, "e", 190000, 5000, 0 } }));
}
