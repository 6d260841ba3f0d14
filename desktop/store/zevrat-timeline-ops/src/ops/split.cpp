/*
 * Cuts in two each selected segment that the position falls strictly inside. The left piece keeps
 * the id and goes out as an Update, directly followed by the right piece as an Insert under a
 * fresh id.
 */
#include "ops/selection.hpp"

#include <zevrat/timeline_ops/ops.hpp>

namespace zevrat::timeline_ops {

std::vector<SegmentChange> split(SplitInput const& input)
{
    detail::Selection const selection(input.selection);
    std::vector<SegmentChange> changes;
    for (auto const& [id, record] : input.segments) {
        if (!selection.selects(id))
            continue;
        // Strict on both sides: a position on an edge would leave an empty piece.
        if (!(record.start < input.position && input.position < record.end()))
            continue;
        Ticks const left_duration = input.position - record.start;
        TickSegment left = record;
        left.duration = left_duration;
        TickSegment right = record.with_new_id();
        right.start = input.position;
        right.duration = record.duration - left_duration;
        // A clip at 100 with clip start 40, split at 130, gives a right piece with clip start 70.
        if (record.clip_start)
            right.clip_start = *record.clip_start + left_duration;
        changes.push_back({ ChangeKind::Update, std::move(left) });
        changes.push_back({ ChangeKind::Insert, std::move(right) });
    }
    return changes;
}

}
