#pragma once

// The ripple shift that cut_range and extend_range share: moving the later
// segments of a lane, and the segments linked to them, by the lane's shift.

#include <zevrat/timeline_ops/tick_segment.hpp>

#include <unordered_set>

namespace zevrat::timeline_ops::detail {

// Link group → the given records whose store segment carries that group,
// whether selected or not.
using Links = std::unordered_map<std::string_view, std::vector<TickSegment const*>>;
using LaneShifts = std::unordered_map<std::uint32_t, Ticks>;
using IdSet = std::unordered_set<std::string_view>;

Links collect_links(TickSegments const&);

enum class LinkedFollow {
    // A linked segment moves only when its given start is at or after the anchor.
    FromAnchor,
    // A linked segment moves wherever it starts.
    Anywhere,
};

struct RippleSettings {
    // Records the lane walk passes over (the extended segments of extend_range).
    IdSet const& protected_ids;
    // Give protected records the lane's shift before the walk (left edges).
    bool shift_protected_first = false;
    LinkedFollow linked = LinkedFollow::FromAnchor;
    // Module path of the calling operation, for the log record of a lost id.
    std::string_view log_target;
};

// Shifts, in every lane of `lane_shifts`, the records of the scene as
// `changes` leave it that start at or after `anchor`, from the last backwards,
// then the records linked to them (one step). Inserts and Updates already in
// `changes` get the shift on their record; every other record that moves gets
// an Update appended to `changes`. Only starts move.
void ripple_shift(TickSegments const& given, std::vector<SegmentChange>& changes, LaneShifts const& lane_shifts,
    Ticks anchor, Links const& links, RippleSettings const& settings);

}
