/*
 * Checks extend_range on small scenes, first the growth of right and left edges, then the limits
 * set by a clip's source, then the shift that makes room in the lane. The cases run through one
 * runner that compares sorted changes, so their order is not checked. An expected row gives kind,
 * id, start, duration and clip start.
 */
#include "test_support.hpp"

using namespace zevrat::timeline_ops;
using namespace zevrat::timeline_ops::testing;

namespace {

struct ExtendCase {
    char const* name;
    TickSegments segments;
    std::vector<std::string_view> selection;
    std::int64_t start, end;
    // left picks the edge that grows; shift asks for later segments to be pushed away instead of
    // leaving them in place.
    bool left, shift;
    std::vector<Expected> expected;
};

void run_extends(std::span<ExtendCase const> cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const changes = extend_range({ .selection = c.selection,
            .segments = c.segments,
            .start = Ticks(c.start),
            .end = Ticks(c.end),
            .left = c.left,
            .shift = c.shift });
        EXPECT_EQ(describe_sorted(changes), sorted(c.expected));
    }
}

// Names for the two bool columns, so that a row reads as "left, no_shift" rather than as a pair of
// bare truth values.
constexpr bool left = true, right = false, shift = true, no_shift = false;

}

TEST(ExtendRange, GrowsEdges)
{
    // The growth is the range length, not the distance to the range end: the clip ending at 60000
    // grows by 20000 to 80000. For a right edge a candidate starts before the range start and ends
    // at or after it, so an end at 49999 misses by one tick. A left edge also lowers the clip
    // start, so a clip start of 5000 allows only 5000 ticks. That lowest bound holds across lanes:
    // "b" in lane 2 has room for 10000 but grows by 5000 along with "a".
    ExtendCase const cases[] = {
        { "right edge of a layout", scene({ layout("l", 0, 50000) }), {}, 50000, 70000, right, no_shift,
            { { U, "l", 0, 70000, none } } },
        { "right edge: a segment ending before the range is no candidate", scene({ layout("l", 0, 49999) }), {}, 50000,
            70000, right, no_shift, {} },
        { "right edge: a segment starting at the range start is no candidate", scene({ layout("l", 50000, 10000) }), {},
            50000, 70000, right, no_shift, {} },
        { "right edge containing the range start", scene({ clip("c", 0, 60000, 1000) }), {}, 50000, 70000, right,
            no_shift, { { U, "c", 0, 80000, 1000 } } },
        { "left edge reveals the clip's beginning", scene({ clip("c", 50000, 30000, 20000) }), {}, 40000, 50000, left,
            no_shift, { { U, "c", 40000, 40000, 10000 } } },
        { "left edge limited by the clip start", scene({ clip("c", 50000, 30000, 5000) }), {}, 40000, 50000, left,
            no_shift, { { U, "c", 45000, 35000, 0 } } },
        { "left edge: a segment ending at the range end is no candidate", scene({ clip("c", 30000, 20000, 5000) }), {},
            40000, 50000, left, no_shift, {} },
        { "every candidate grows by the lowest bound",
            scene({ clip("a", 50000, 30000, 5000), clip("b", 50000, 30000, 20000, 2) }), {}, 40000, 50000, left,
            no_shift, { { U, "a", 45000, 35000, 0 }, { U, "b", 45000, 35000, 15000 } } },
        { "unselected candidates neither grow nor bound",
            scene({ clip("a", 50000, 30000, 5000), clip("b", 50000, 30000, 20000, 2) }), { "b" }, 40000, 50000, left,
            no_shift, { { U, "b", 40000, 40000, 10000 } } },
        { "no candidate", scene({ clip("c", 0, 10000) }), {}, 40000, 50000, left, shift, {} },
    };
    run_extends(cases);
}

// The source bounds keep every extended clip inside its source, and an untrim
// never shortens: without room, nothing changes.
TEST(ExtendRange, StaysInsideTheSource)
{
    // Room on the right is the source length minus clip start and duration: 80000 - 20000 - 50000
    // leaves 10000 of the 20000 asked for. A source of 40000 under a 50000 segment gives a
    // negative room, which must count as none. Room on the left is the clip start, so 8000 is
    // available even where the source is used up to its end; without a clip start, it is the
    // source length minus the duration, 35000 - 30000. The layout in the last case has no bound of
    // its own, yet stays because the clip beside it cannot grow.
    ExtendCase const cases[] = {
        { "right edge: room after the shown part", scene({ with_source(clip("c", 0, 50000, 20000), 80000) }), {}, 50000,
            70000, right, no_shift, { { U, "c", 0, 60000, 20000 } } },
        { "right edge: no room", scene({ with_source(clip("c", 0, 50000, 30000), 80000) }), {}, 50000, 70000, right,
            no_shift, {} },
        { "right edge: source shorter than the segment", scene({ with_source(clip("c", 0, 50000, 0), 40000) }), {},
            50000, 70000, right, shift, {} },
        { "left edge without clip start: source bound", scene({ with_source(clip("c", 50000, 30000, none), 35000) }),
            {}, 40000, 50000, left, no_shift, { { U, "c", 45000, 35000, none } } },
        { "left edge: the clip start bounds, not the source end",
            scene({ with_source(clip("c", 50000, 30000, 8000), 38000) }), {}, 40000, 50000, left, no_shift,
            { { U, "c", 42000, 38000, 0 } } },
        { "one clip without room stops all", scene({ clip("a", 50000, 30000, 0), layout("l", 45000, 10000) }), {},
            40000, 50000, left, no_shift, {} },
    };
    run_extends(cases);
}

TEST(ExtendRange, ShiftMakesRoom)
{
    // The selection limits what grows, not what is pushed: "b" moves although only "a" is
    // selected. With a left edge, "c" grows back to 40000 and is shifted forward to 50000 again,
    // so only its duration and clip start change. "linked" starts at 3000, before the range, and
    // still moves to 23000; cut_range would leave such a segment in place. Two candidates in a
    // lane each add 10000, which takes "after" from 80000 to 100000, while the candidates keep
    // their starts.
    ExtendCase const cases[] = {
        { "right edge pushes the rest of the lane", scene({ clip("a", 0, 50000), clip("b", 50000, 10000) }), { "a" },
            50000, 70000, right, shift, { { U, "a", 0, 70000, 0 }, { U, "b", 70000, 10000, 0 } } },
        { "left edge keeps the start and pushes later segments",
            scene({ clip("first", 0, 10000), clip("c", 50000, 30000, 20000), clip("last", 80000, 10000) }), { "c" },
            40000, 50000, left, shift, { { U, "c", 50000, 40000, 10000 }, { U, "last", 90000, 10000, 0 } } },
        { "a group without a moved member stays",
            scene({ clip("a", 0, 50000), clip("b", 50000, 10000), with_group(clip("b-early", 1000, 10000, 0, 2), "g"),
                with_group(clip("linked", 3000, 1000, 0, 3), "g") }),
            { "a" }, 50000, 70000, right, shift, { { U, "a", 0, 70000, 0 }, { U, "b", 70000, 10000, 0 } } },
        { "links of a moved segment follow",
            scene({ clip("a", 0, 50000), with_group(clip("b", 50000, 10000), "g"),
                with_group(clip("linked", 3000, 1000, 0, 3), "g") }),
            { "a" }, 50000, 70000, right, shift,
            { { U, "a", 0, 70000, 0 }, { U, "b", 70000, 10000, 0 }, { U, "linked", 23000, 1000, 0 } } },
        { "two candidates in a lane double its shift",
            scene({ layout("l1", 0, 50000, 1), layout("l2", 40000, 20000, 1), layout("after", 80000, 5000, 1) }), {},
            50000, 60000, right, shift,
            { { U, "l1", 0, 60000, none }, { U, "l2", 40000, 30000, none }, { U, "after", 100000, 5000, none } } },
        { "empty range", scene({ clip("a", 0, 50000) }), {}, 50000, 50000, right, shift, {} },
        { "inverted range", scene({ clip("a", 0, 50000) }), {}, 50000, 40000, right, shift, {} },
    };
    run_extends(cases);
}
