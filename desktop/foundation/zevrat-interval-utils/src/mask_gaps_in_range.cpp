#include <zevrat/interval_utils/mask.hpp>

namespace zevrat::interval_utils {

std::vector<TickSpan> mask_gaps_in_range(std::span<TickSpan const> mask, Ticks start, Ticks end)
{
    if (mask.empty())
        return { TickSpan { start, end } };
    std::vector<TickSpan> gaps;
    Ticks cursor = start;
    for (auto const& span : mask) {
        // Skipped against the range start, not the cursor: spans before the
        // range never move the cursor.
        if (span.end <= start)
            continue;
        if (span.start >= end)
            break;
        if (cursor < span.start)
            gaps.push_back({ std::max(cursor, start), span.start });
        cursor = span.end;
    }
    if (cursor < end)
        gaps.push_back({ cursor, end });
    return gaps;
}

}
