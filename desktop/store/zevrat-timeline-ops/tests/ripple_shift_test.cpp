#include "ops/ripple_shift.hpp"
#include "test_support.hpp"

using namespace zevrat::timeline_ops;
using namespace zevrat::timeline_ops::testing;
using detail::LinkedFollow;

namespace {

std::vector<Expected> ripple(TickSegments const& given, std::vector<SegmentChange> changes,
    detail::LaneShifts const& shifts, std::int64_t anchor, detail::RippleSettings settings)
{
    detail::ripple_shift(given, detail::flatten(given), changes, shifts, Ticks(anchor), settings);
    return describe_sorted(changes);
}

constexpr detail::RippleSettings cut_settings { .linked = LinkedFollow::FromAnchor };
constexpr detail::RippleSettings extend_settings { .protect_changed = true, .linked = LinkedFollow::Anywhere };
constexpr detail::RippleSettings extend_left_settings {
    .protect_changed = true, .shift_protected_first = true, .linked = LinkedFollow::Anywhere
};

}

// Later records of a lane move; the walk stops at the first record before the
// anchor. Links carry a record of another lane along, under
// cut_range's settings only when it starts at or after the anchor.
TEST(RippleShift, MovesLaterRecordsAndLinks)
{
    auto const given = scene({
        clip("a", 0, 5000, 0, 1),
        with_group(clip("b", 12000, 5000, 0, 1), "g"),
        clip("c", 20000, 5000, 0, 1),
        with_group(clip("linked-early", 9000, 1000, 0, 2), "g"),
        with_group(clip("linked-late", 11000, 1000, 0, 3), "g"),
    });
    detail::LaneShifts const shifts { { 1, Ticks(-5000) } };

    EXPECT_EQ(ripple(given, {}, shifts, 10000, cut_settings),
        sorted({
            { ChangeKind::Update, "b", 7000, 5000, 0 },
            { ChangeKind::Update, "c", 15000, 5000, 0 },
            { ChangeKind::Update, "linked-late", 6000, 1000, 0 },
        }));
    EXPECT_EQ(ripple(given, {}, shifts, 10000, extend_settings),
        sorted({
            { ChangeKind::Update, "b", 7000, 5000, 0 },
            { ChangeKind::Update, "c", 15000, 5000, 0 },
            { ChangeKind::Update, "linked-early", 4000, 1000, 0 },
            { ChangeKind::Update, "linked-late", 6000, 1000, 0 },
        }));
}

// Changed records are shifted in place instead of getting a second Update; a
// lane whose records all start before the anchor does not move.
TEST(RippleShift, ShiftsChangesInPlaceAndStopsAtAnchor)
{
    auto const given = scene({ clip("a", 0, 10000, 0, 1), clip("b", 30000, 10000, 0, 1), clip("x", 0, 500, 0, 2) });
    std::vector<SegmentChange> changes {
        { ChangeKind::Update, clip("a", 0, 5000, 0, 1) },
        { ChangeKind::Insert,
            [] {
                auto piece = clip("a", 8000, 2000, 8000, 1);
                piece.id = "piece";
                return piece;
            }() },
    };
    auto const result = ripple(given, changes, { { 1, Ticks(-3000) }, { 2, Ticks(-3000) } }, 5000, cut_settings);
    EXPECT_EQ(result,
        sorted({
            { ChangeKind::Update, "a", 0, 5000, 0 },
            { ChangeKind::Insert, "a", 5000, 2000, 8000 },
            { ChangeKind::Update, "b", 27000, 10000, 0 },
        }));
}

// Left-edge settings: protected records get the shift first, then the walk
// passes over them and goes on to earlier records.
TEST(RippleShift, ProtectedRecords)
{
    auto const given
        = scene({ clip("p", 50000, 10000, 0, 1), clip("later", 60000, 1000, 0, 1), clip("earlier", 0, 1000, 0, 1) });
    std::vector<SegmentChange> const changes { { ChangeKind::Update, clip("p", 45000, 15000, 0, 1) } };
    EXPECT_EQ(ripple(given, changes, { { 1, Ticks(5000) } }, 40000, extend_left_settings),
        sorted({
            { ChangeKind::Update, "p", 50000, 15000, 0 },
            { ChangeKind::Update, "later", 65000, 1000, 0 },
        }));
    EXPECT_EQ(ripple(given, changes, { { 1, Ticks(5000) } }, 40000, extend_settings),
        sorted({
            { ChangeKind::Update, "p", 45000, 15000, 0 },
            { ChangeKind::Update, "later", 65000, 1000, 0 },
        }));
}

// A segment the change list removes stays removed, even when it shares a
// group with a segment that moves.
TEST(RippleShift, RemovedLinkedSegmentStaysRemoved)
{
    auto const given = scene(
        { with_group(clip("video", 30000, 10000, 0, 1), "g"), with_group(clip("audio", 25000, 1000, 0, 2), "g") });
    std::vector<SegmentChange> const changes { { R, clip("audio", 25000, 1000, 0, 2) } };
    EXPECT_EQ(ripple(given, changes, { { 1, Ticks(-5000) } }, 20000, cut_settings),
        sorted({ { R, "audio", 25000, 1000, 0 }, { U, "video", 25000, 10000, 0 } }));
}
