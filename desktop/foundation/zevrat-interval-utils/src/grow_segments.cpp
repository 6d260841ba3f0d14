/*
 * Widens segments on both sides, with starts clamped at 0, and returns them sorted and merged.
 */
#include <zevrat/interval_utils/grow_segments.hpp>
#include <zevrat/interval_utils/mask.hpp>

namespace zevrat::interval_utils {

std::vector<TickSpan> grow_segments(std::span<TickSpan const> segments, Ticks amount)
{
    std::vector<TickSpan> widened;
    widened.reserve(segments.size());
    for (auto const& segment : segments) {
        Ticks start = segment.start - amount;
        if (start <= Ticks())
            start = Ticks();
        widened.push_back({ start, segment.end + amount });
    }
    // Widening can make neighbours meet, so merging has to come last.
    return mask_spans(std::move(widened));
}

}
