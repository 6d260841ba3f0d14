#pragma once

// Small scenes for the timeline operation tests. Ids are string literals, so
// the records' borrowed `source_id` and `group` stay valid.

#include <zevrat/timeline_ops/ops.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <tuple>

namespace zevrat::timeline_ops::testing {

inline TickSegment clip(std::string_view id, std::int64_t start, std::int64_t duration,
    std::optional<std::int64_t> clip_start = 0, std::uint32_t lane = 1)
{
    TickSegment record;
    record.id = std::string(id);
    record.source_id = id;
    record.kind = SegmentKind::VideoClip;
    record.start = Ticks(start);
    record.duration = Ticks(duration);
    if (clip_start)
        record.clip_start = Ticks(*clip_start);
    record.lane = lane;
    return record;
}

inline TickSegment layout(std::string_view id, std::int64_t start, std::int64_t duration, std::uint32_t lane = 9)
{
    TickSegment record = clip(id, start, duration, std::nullopt, lane);
    record.kind = SegmentKind::Layout;
    return record;
}

inline TickSegment with_group(TickSegment record, std::string_view group)
{
    record.group = group;
    return record;
}

inline TickSegment with_source(TickSegment record, std::int64_t source_duration)
{
    record.source_duration = Ticks(source_duration);
    return record;
}

inline TickSegments scene(std::initializer_list<TickSegment> records)
{
    TickSegments result;
    for (auto const& record : records)
        result.emplace(record.id, record);
    return result;
}

// Short names for the tables.
constexpr auto U = ChangeKind::Update;
constexpr auto I = ChangeKind::Insert;
constexpr auto R = ChangeKind::Remove;
constexpr auto none = std::nullopt;

// A change as the tables write it: an Insert is named by the segment it was cut
// from, since its own id is random.
struct Expected {
    ChangeKind kind;
    std::string id;
    std::int64_t start;
    std::int64_t duration;
    std::optional<std::int64_t> clip_start;

    friend bool operator==(Expected const&, Expected const&) = default;
    friend auto operator<=>(Expected const& a, Expected const& b)
    {
        return std::tie(a.kind, a.id, a.start, a.duration) <=> std::tie(b.kind, b.id, b.start, b.duration);
    }
    friend std::ostream& operator<<(std::ostream& out, Expected const& e)
    {
        char const* kinds[] = { "Insert", "Update", "Remove" };
        out << kinds[static_cast<int>(e.kind)] << ' ' << e.id << " [" << e.start << ", +" << e.duration << ")";
        if (e.clip_start)
            out << " clip " << *e.clip_start;
        return out;
    }
};

inline Expected describe(SegmentChange const& change)
{
    auto const& s = change.segment;
    std::optional<std::int64_t> clip_start;
    if (s.clip_start)
        clip_start = s.clip_start->count();
    std::string id = s.id;
    if (change.kind == ChangeKind::Insert) {
        EXPECT_NE(s.id, s.source_id) << "an inserted piece needs an id of its own";
        id = std::string(s.source_id);
    }
    return { change.kind, id, s.start.count(), s.duration.count(), clip_start };
}

// The changes as a sorted list: the order in which records are walked follows
// the map and is not part of the contract.
inline std::vector<Expected> describe_sorted(std::vector<SegmentChange> const& changes)
{
    std::vector<Expected> result;
    for (auto const& change : changes)
        result.push_back(describe(change));
    std::ranges::sort(result);
    return result;
}

inline std::vector<Expected> sorted(std::vector<Expected> expected)
{
    std::ranges::sort(expected);
    return expected;
}

}
