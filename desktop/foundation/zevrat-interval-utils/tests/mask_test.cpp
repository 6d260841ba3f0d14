/*
 * Checks the mask operations on small tables: merging spans, listing the gaps of a range, cutting
 * spans out of an item and laying one list of items over another. Plain spans serve where only
 * times matter; items carry a string, so a case also shows which source each resulting piece came
 * from. Results are compared as whole lists, which makes their order part of the expectation.
 */
#include <zevrat/interval_utils/mask.hpp>

#include "spans.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zevrat::interval_utils;
using namespace zevrat::interval_tests;

namespace {

using Item = Spanned<std::string>;
using Items = std::vector<Item>;

Item item(std::string value, std::int64_t start, std::int64_t end)
{
    return { std::move(value), Ticks(start), Ticks(end) };
}

}

TEST(Mask, MergesSortsAndAbsorbs)
{
    struct Case {
        char const* name;
        Spans input;
        Spans expected;
    };
    // In the chain case, sorting gives 0..4, 4..8 and 8..12, which join one after another by
    // touching; 20 lies past the merged end 12, so 20..21 starts a new span.
    Case const cases[] = {
        { "empty", {}, {} },
        { "touching spans merge", { span(0, 5), span(5, 10) }, { span(0, 10) } },
        { "unsorted input comes out sorted", { span(5, 8), span(0, 3) }, { span(0, 3), span(5, 8) } },
        { "contained span disappears", { span(0, 10), span(2, 4) }, { span(0, 10) } },
        { "merged end is the largest, not the last", { span(0, 10), span(1, 3), span(3, 6) }, { span(0, 10) } },
        { "chain across several", { span(8, 12), span(0, 4), span(4, 8), span(20, 21) },
            { span(0, 12), span(20, 21) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy lets the second check show that the argument keeps its contents and order.
        auto const before = c.input;
        EXPECT_EQ(mask(c.input), c.expected);
        EXPECT_EQ(c.input, before);
    }
}

// Items are projected through `tick_span_of`, also behind pointers.
TEST(Mask, AcceptsItemsAndPointers)
{
    Items const items { item("a", 10, 20), item("b", 0, 12) };
    // The pointers refer into `items`, which is const and outlives them, so they stay valid for
    // the call.
    std::vector<Item const*> const pointers { &items[0], &items[1] };
    EXPECT_EQ(mask(items), Spans { span(0, 20) });
    EXPECT_EQ(mask(pointers), Spans { span(0, 20) });
}

TEST(Mask, GapsInRange)
{
    struct Case {
        char const* name;
        Spans mask;
        std::int64_t start, end;
        Spans expected;
    };
    // In the first case the cursor starts at 3, moves to 5 after the first span, yields 5..8
    // before the second, moves to 12 and leaves 12..15. An empty mask returns the range before any
    // comparison, so even 20..10 comes back as given. A span reaching past the range end puts the
    // cursor beyond it, and no final gap follows.
    Case const cases[] = {
        { "gaps between and after", { span(0, 5), span(8, 12) }, 3, 15, { span(5, 8), span(12, 15) } },
        { "mask covers the range", { span(0, 20) }, 5, 10, {} },
        { "empty mask gives the range even inverted", {}, 20, 10, { span(20, 10) } },
        { "empty mask gives the range", {}, 3, 9, { span(3, 9) } },
        { "gap before the first span", { span(5, 8) }, 0, 10, { span(0, 5), span(8, 10) } },
        { "span past the end leaves no final gap", { span(5, 30) }, 0, 10, { span(0, 5) } },
        { "spans before the range are skipped", { span(0, 2), span(4, 6) }, 3, 10, { span(3, 4), span(6, 10) } },
        { "spans after the range end the walk", { span(12, 14) }, 0, 10, { span(0, 10) } },
        { "span touching the range end", { span(10, 14) }, 0, 10, { span(0, 10) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_gaps_in_range(c.mask, Ticks(c.start), Ticks(c.end)), c.expected);
    }
}

TEST(Mask, SubtractMask)
{
    struct Case {
        char const* name;
        Item item;
        Spans spans;
        Items expected;
    };
    // An empty item survives only when there are no spans at all: 5..5 is kept with an empty list
    // but dropped with 20..30, which does not touch it. Unsorted, overlapping spans act as their
    // union, so 1..3 and 2..4 cut 1..4.
    Case const cases[] = {
        { "two holes", item("a", 0, 10), { span(2, 4), span(6, 8) },
            { item("a", 0, 2), item("a", 4, 6), item("a", 8, 10) } },
        { "fully covered", item("a", 0, 10), { span(0, 10) }, {} },
        { "empty item, no spans", item("a", 5, 5), {}, { item("a", 5, 5) } },
        { "empty item, some spans", item("a", 5, 5), { span(20, 30) }, {} },
        { "unsorted overlapping spans", item("a", 0, 10), { span(6, 8), span(1, 3), span(2, 4) },
            { item("a", 0, 1), item("a", 4, 6), item("a", 8, 10) } },
        { "spans outside the item", item("a", 10, 20), { span(0, 5), span(25, 30) }, { item("a", 10, 20) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subtract_mask(c.item, c.spans), c.expected);
    }
}

TEST(Mask, OverlapSegments)
{
    struct Case {
        char const* name;
        Items base;
        Items overlay;
        Items expected;
    };
    // Where one list is empty, the other comes back in its given order, unsorted. Otherwise pieces
    // come out by start, and base items may overlap each other: A keeps 0..5 and 8..10 around the
    // overlay, while C stays whole at 0..1, after A as in the input.
    Case const cases[] = {
        { "overlay splits the base", { item("A", 0, 10) }, { item("B", 3, 5) },
            { item("A", 0, 3), item("B", 3, 5), item("A", 5, 10) } },
        { "empty overlay keeps base unsorted", { item("A", 5, 10), item("C", 0, 5) }, {},
            { item("A", 5, 10), item("C", 0, 5) } },
        { "empty base keeps overlay unsorted", {}, { item("B", 5, 10), item("D", 0, 5) },
            { item("B", 5, 10), item("D", 0, 5) } },
        { "equal starts: overlay first", { item("A", 0, 10), item("C", 0, 1) }, { item("B", 5, 6), item("D", 6, 8) },
            { item("A", 0, 5), item("C", 0, 1), item("B", 5, 6), item("D", 6, 8), item("A", 8, 10) } },
        { "touching overlay items leave no base sliver", { item("A", 0, 10) }, { item("D", 4, 6), item("B", 2, 4) },
            { item("A", 0, 2), item("B", 2, 4), item("D", 4, 6), item("A", 6, 10) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlap_segments(c.base, c.overlay), c.expected);
    }
}
