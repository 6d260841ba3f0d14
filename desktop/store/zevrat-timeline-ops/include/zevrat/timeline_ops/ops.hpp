#pragma once

// The timeline edits: pure functions from one scene's records to a list of
// changes. None of them fails or changes what it is given.
//
// Every operation takes `selection`, segment ids borrowed from the command for
// the call; an empty selection means every segment of the scene, and ids of
// other scenes' segments simply match nothing.

#include <zevrat/timeline_ops/tick_segment.hpp>

namespace zevrat::timeline_ops {

struct CutRangeInput {
    std::span<std::string_view const> selection;
    TickSegments const& segments;
    // The range [start, end) in the scene's time. A start below 0 acts as 0.
    Ticks start;
    Ticks end;
    // Close up the cut time in every lane the cut concerns.
    bool collapse = false;
};

// Removes [start, end) from the selected segments: segments inside go, segments
// reaching into it are shortened, a segment spanning it becomes the part before
// (same id) and the part after (a new id showing the same clip from the right
// place). With `collapse`, later segments of the affected lanes, and segments
// linked to them by group that start at or after the range, move earlier;
// layouts and screen zooms spanning the range shrink over it instead of being
// split. An empty or inverted range changes nothing.
//
// The result lists the changes of the segments walked (an Update and its Insert
// together), then the Updates of the segments moved.
std::vector<SegmentChange> cut_range(CutRangeInput const&);

struct ExtendRangeInput {
    std::span<std::string_view const> selection;
    TickSegments const& segments;
    // The range in the scene's time, used as given.
    Ticks start;
    Ticks end;
    // Extend left edges (reveal more of each clip's beginning) instead of right.
    bool left = false;
    // Make room instead of covering what follows: later segments of the lanes
    // concerned, and segments linked to them, move later.
    bool shift = false;
};

// Lengthens the selected segments at one edge by the range length: on right
// edges those that end at the range start or contain it, on left edges those
// that begin at the range end or contain it. Every one grows by the same
// amount, lowered so that no extended clip leaves its source: a right edge by
// at most source duration − clip start − duration, a left edge by at most its
// clip start (source duration − duration without one). An untrim never
// shortens: when nothing can grow, or the range is empty or inverted, the
// result is empty.
//
// The result lists the extended segments' Updates in the order found, then the
// Updates of the segments moved.
std::vector<SegmentChange> extend_range(ExtendRangeInput const&);

struct SplitInput {
    std::span<std::string_view const> selection;
    TickSegments const& segments;
    Ticks position;
};

// Cuts every selected segment that strictly contains `position` in two: the
// left part keeps its id, the right part gets a new id and continues the clip.
// Segments starting or ending exactly there are left alone. No time is removed
// and nothing moves.
std::vector<SegmentChange> split(SplitInput const&);

}
