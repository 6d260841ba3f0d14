#include "test_support.hpp"

#include <deque>
#include <map>
#include <random>

using namespace zevrat::timeline_ops;
using namespace zevrat::timeline_ops::testing;

namespace {

// What a lane shows at one tick: the segment it comes from and, for clips, the
// place in the clip.
struct Content {
    std::string_view source;
    std::optional<std::int64_t> clip_offset;
    friend bool operator==(Content const&, Content const&) = default;
};

using Lanes = std::map<std::uint32_t, std::vector<TickSegment const*>>;

Lanes by_lane(TickSegments const& segments)
{
    Lanes lanes;
    for (auto const& [id, record] : segments)
        lanes[record.lane].push_back(&record);
    return lanes;
}

std::optional<Content> content_at(std::vector<TickSegment const*> const& lane, std::int64_t t)
{
    for (auto const* record : lane) {
        if (record->span().contains(Ticks(t))) {
            std::optional<std::int64_t> offset;
            if (record->clip_start)
                offset = record->clip_start->count() + (t - record->start.count());
            return Content { record->source_id, offset };
        }
    }
    return std::nullopt;
}

std::int64_t total_duration(std::vector<TickSegment const*> const& lane)
{
    std::int64_t total = 0;
    for (auto const* record : lane)
        total += record->duration.count();
    return total;
}

// A scene of 1 to 4 lanes, each a row of segments that do not overlap, with
// gaps of random length between them; clips and layouts mixed.
TickSegments random_scene(std::mt19937& random, std::deque<std::string>& ids)
{
    auto const between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    TickSegments segments;
    int const lanes = between(1, 4);
    for (int lane = 0; lane < lanes; ++lane) {
        std::int64_t cursor = between(0, 30);
        int const count = between(0, 8);
        for (int i = 0; i < count; ++i) {
            auto const& id = ids.emplace_back("s" + std::to_string(ids.size()));
            std::int64_t const duration = between(1, 60);
            auto record = between(0, 3) == 0 ? layout(id, cursor, duration, lane)
                                             : clip(id, cursor, duration, between(0, 100), lane);
            segments.emplace(record.id, record);
            cursor += duration + (between(0, 2) == 0 ? between(1, 40) : 0);
        }
    }
    return segments;
}

}

// For random scenes and ranges: the cut pieces never overlap in a lane, no
// piece is empty or negative, and every lane shows exactly what it showed
// before outside the range; with collapse, what followed the range now starts
// at the range start, so every lane shrinks by exactly the covered time and a
// lane reaching past the range ends earlier by the full cut length.
TEST(CutRangeProperty, RandomScenesAndRanges)
{
    std::mt19937 random(20261216);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::deque<std::string> ids;
        auto const given = random_scene(random, ids);
        std::int64_t const start = std::uniform_int_distribution<std::int64_t>(-20, 350)(random);
        std::int64_t const end = start + std::uniform_int_distribution<std::int64_t>(1, 120)(random);
        bool const collapse = random() % 2 == 0;
        auto const changes = cut_range(
            { .selection = {}, .segments = given, .start = Ticks(start), .end = Ticks(end), .collapse = collapse });

        for (std::size_t i = 0; i < changes.size(); ++i) {
            auto const& change = changes[i];
            if (change.kind == ChangeKind::Insert) {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(changes[i - 1].kind, ChangeKind::Update);
                EXPECT_EQ(changes[i - 1].segment.id, change.segment.source_id);
                EXPECT_FALSE(given.contains(change.segment.id));
            } else {
                EXPECT_TRUE(given.contains(change.segment.id)) << change.segment.id;
            }
        }

        auto const after = apply_changes(given, changes);
        auto const before_lanes = by_lane(given);
        auto const after_lanes = by_lane(after);
        std::int64_t const rs = std::max<std::int64_t>(start, 0);
        std::int64_t const cut = end - rs;
        for (auto const& [lane, records] : after_lanes) {
            for (auto const* a : records) {
                EXPECT_GT(a->duration.count(), 0) << a->id;
                for (auto const* b : records)
                    EXPECT_TRUE(a == b || !a->span().overlaps(b->span())) << a->id << " overlaps " << b->id;
            }
        }

        for (auto const& [lane, before] : before_lanes) {
            SCOPED_TRACE("lane " + std::to_string(lane));
            auto const found = after_lanes.find(lane);
            auto const& now = found == after_lanes.end() ? std::vector<TickSegment const*> {} : found->second;
            std::int64_t covered = 0;
            std::int64_t before_end = 0;
            for (auto const* record : before)
                before_end = std::max(before_end, record->end().count());
            // Past the lane's old end nothing can show, before the cut or after it.
            for (std::int64_t t = 0; t <= before_end; ++t) {
                auto const was = content_at(before, t);
                if (t >= rs && t < end && was)
                    ++covered;
                std::optional<Content> expected;
                if (t < rs)
                    expected = was;
                else if (collapse)
                    expected = content_at(before, t + cut);
                else if (t >= end)
                    expected = was;
                ASSERT_EQ(content_at(now, t), expected) << "at tick " << t;
            }
            EXPECT_EQ(total_duration(now), total_duration(before) - covered);
            if (collapse && before_end > end) {
                std::int64_t now_end = 0;
                for (auto const* record : now)
                    now_end = std::max(now_end, record->end().count());
                EXPECT_EQ(now_end, before_end - cut);
            }
        }
    }
}

// For random scenes and positions, a split changes what no lane shows: every
// tick shows the same segment at the same place in its clip, and the pieces
// neither overlap nor come out empty.
TEST(SplitProperty, RandomScenesKeepTheirContent)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::deque<std::string> ids;
        auto const given = random_scene(random, ids);
        std::int64_t const position = std::uniform_int_distribution<std::int64_t>(-5, 400)(random);
        auto const changes = split({ .selection = {}, .segments = given, .position = Ticks(position) });
        auto const after = apply_changes(given, changes);
        auto const before_lanes = by_lane(given);
        auto const after_lanes = by_lane(after);
        for (auto const& [lane, before] : before_lanes) {
            auto const found = after_lanes.find(lane);
            auto const& now = found == after_lanes.end() ? std::vector<TickSegment const*> {} : found->second;
            for (auto const* a : now) {
                EXPECT_GT(a->duration.count(), 0) << a->id;
                EXPECT_FALSE(a->span().contains(Ticks(position)) && a->start != Ticks(position)) << a->id;
            }
            for (std::int64_t t = 0; t < 900; ++t)
                ASSERT_EQ(content_at(now, t), content_at(before, t)) << "at tick " << t;
        }
    }
}
