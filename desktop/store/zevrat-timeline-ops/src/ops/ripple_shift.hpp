#pragma once

// The ripple shift that cut_range and extend_range share: moving the later
// segments of a lane, and the segments linked to them, by the lane's shift.

#include "ops/lane_map.hpp"

#include <zevrat/timeline_ops/tick_segment.hpp>

namespace zevrat::timeline_ops::detail {

using LaneShifts = LaneMap<Ticks>;

enum class LinkedFollow {
    // A linked segment moves only when its given start is at or after the anchor.
    FromAnchor,
    // A linked segment moves wherever it starts.
    Anywhere,
};

struct RippleSettings {
    // The records the change list already changes are protected: the lane walk
    // passes over them (the extended segments of extend_range).
    bool protect_changed = false;
    // Protected records get their lane's shift all the same (left edges,
    // where the extended segments move back to their old start).
    bool shift_protected_first = false;
    LinkedFollow linked = LinkedFollow::FromAnchor;
};

// The given records as a flat list, with what the ripple reads of each. The
// operations fill it during their own walk of the map, so that the ripple does
// not walk the map's nodes a second time.
struct GivenRecord {
    TickSegment const* record;
    Ticks start;
    std::uint32_t lane;
};
using GivenRecords = std::vector<GivenRecord>;

inline GivenRecord given_record(TickSegment const& record)
{
    return { &record, record.start, record.lane };
}
GivenRecords flatten(TickSegments const&);

// `given_records` lists every record of `given`.
//
// Shifts, in every lane of `lane_shifts`, the unprotected records of the scene
// as `changes` leave it that start at or after `anchor`; then every given
// record that shares a link group with one of those and has not moved yet
// (one step; under LinkedFollow::FromAnchor only when its given start is at or
// after `anchor`).
// Inserts and Updates already in `changes` get the shift on their record;
// every other record that moves gets an Update appended. Only starts move.
// A record that `changes` removes stays removed.
void ripple_shift(TickSegments const& given, GivenRecords const& given_records, std::vector<SegmentChange>& changes,
    LaneShifts const& lane_shifts, Ticks anchor, RippleSettings const& settings);

}
