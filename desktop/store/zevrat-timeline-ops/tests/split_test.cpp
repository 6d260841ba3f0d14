/*
 * Runs split over a table of scenes, selections and cut positions and checks the changes it
 * returns. Each case is compared twice: as a sorted list, which ignores the order across segments,
 * and then as raw pairs, which pins the order within each cut.
 */
#include "test_support.hpp"

using namespace zevrat::timeline_ops;
using namespace zevrat::timeline_ops::testing;

TEST(Split, CutsSegmentsStrictlyContainingThePosition)
{
    // The clip runs from 10000 to 50000. A cut at 30000 keeps 20000 ticks on the left, so the
    // right piece starts 3000 + 20000 = 23000 ticks into its source.
    auto const segments = scene({ clip("clip", 10000, 40000, 3000), layout("layout", 0, 40000) });
    auto const clip_and_layout = scene({ clip("clip", 20000, 40000, 0), layout("layout", 0, 40000) });
    struct Case {
        char const* name;
        // A reference, so the scenes are declared before the table and outlive it.
        TickSegments const& segments;
        std::vector<std::string_view> selection;
        std::int64_t position;
        std::vector<Expected> expected;
    };
    // A cut on either edge yields no change, since one piece would have zero length. An empty
    // selection means every segment, and layout pieces carry no clip_start.
    Case const cases[] = {
        { "clip continues from the position", segments, { "clip" }, 30000,
            { { ChangeKind::Update, "clip", 10000, 20000, 3000 },
                { ChangeKind::Insert, "clip", 30000, 20000, 23000 } } },
        { "at the start: nothing", segments, { "clip" }, 10000, {} },
        { "at the end: nothing", segments, { "clip" }, 50000, {} },
        { "empty selection splits all", clip_and_layout, {}, 30000,
            { { ChangeKind::Update, "clip", 20000, 10000, 0 }, { ChangeKind::Insert, "clip", 30000, 30000, 10000 },
                { ChangeKind::Update, "layout", 0, 30000, std::nullopt },
                { ChangeKind::Insert, "layout", 30000, 10000, std::nullopt } } },
        { "selection names the layout only", clip_and_layout, { "layout" }, 30000,
            { { ChangeKind::Update, "layout", 0, 30000, std::nullopt },
                { ChangeKind::Insert, "layout", 30000, 10000, std::nullopt } } },
        { "position outside every segment", clip_and_layout, {}, 90000, {} },
        { "selection of another scene", clip_and_layout, { "elsewhere" }, 30000, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const changes = split({ .selection = c.selection, .segments = c.segments, .position = Ticks(c.position) });
        EXPECT_EQ(describe_sorted(changes), sorted(c.expected));
        // Each Insert directly follows the Update of the segment it was cut from.
        for (std::size_t i = 0; i < changes.size(); i += 2) {
            EXPECT_EQ(changes[i].kind, ChangeKind::Update);
            EXPECT_EQ(changes[i + 1].kind, ChangeKind::Insert);
            EXPECT_EQ(changes[i + 1].segment.source_id, changes[i].segment.id);
        }
    }
}
