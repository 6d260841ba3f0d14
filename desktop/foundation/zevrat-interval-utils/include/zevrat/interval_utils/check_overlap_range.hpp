#pragma once

#include <zevrat/interval_utils/ticks.hpp>

#include <optional>
#include <variant>

namespace zevrat::interval_utils {

// The segment lies wholly inside the range.
struct Inside {
    friend constexpr bool operator==(Inside, Inside) = default;
};
// The segment starts before the range and ends after it.
struct Around {
    Ticks before; // range start − segment start
    Ticks after; // segment end − range end
    friend constexpr bool operator==(Around, Around) = default;
};
// The range covers the segment's beginning; the segment ends after the range.
struct HeadCovered {
    Ticks covered; // range end − segment start
    friend constexpr bool operator==(HeadCovered, HeadCovered) = default;
};
// The segment starts before the range and the range covers its end.
struct TailCovered {
    Ticks covered; // segment end − range start
    friend constexpr bool operator==(TailCovered, TailCovered) = default;
};

using RangeOverlap = std::variant<Inside, Around, HeadCovered, TailCovered>;

// How the segment [segment_start, segment_end) lies against the range
// [range_start, range_end); absent when the two are apart (touching counts as
// apart). The four cases and "apart" cover every input.
std::optional<RangeOverlap> check_overlap_range(
    Ticks segment_start, Ticks segment_end, Ticks range_start, Ticks range_end);

}
