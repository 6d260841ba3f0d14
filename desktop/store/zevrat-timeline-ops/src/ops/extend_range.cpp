#include "ops/ripple_shift.hpp"
#include "ops/selection.hpp"

#include <zevrat/timeline_ops/ops.hpp>

namespace zevrat::timeline_ops {

namespace {

    bool is_candidate(TickSegment const& record, ExtendRangeInput const& input)
    {
        if (input.left)
            return record.start <= input.end && input.end < record.end();
        return record.start < input.start && input.start <= record.end();
    }

    // The most this record may grow at the given edge without showing anything
    // from outside its source; absent when nothing bounds it.
    std::optional<Ticks> growth_room(TickSegment const& record, bool left)
    {
        if (left) {
            if (record.clip_start)
                return *record.clip_start;
            if (record.source_duration)
                return *record.source_duration - record.duration;
            return std::nullopt;
        }
        if (record.source_duration)
            return *record.source_duration - record.clip_start.value_or(Ticks()) - record.duration;
        return std::nullopt;
    }

}

std::vector<SegmentChange> extend_range(ExtendRangeInput const& input)
{
    if (input.end <= input.start)
        return {};
    detail::Selection const selection(input.selection);
    Ticks const anchor = input.left ? input.end : input.start;

    // One extension for the whole call: every candidate can only lower it.
    Ticks extension = input.end - input.start;
    std::vector<TickSegment const*> candidates;
    detail::GivenRecords given_records;
    if (input.shift)
        given_records.reserve(input.segments.size());
    for (auto const& [id, record] : input.segments) {
        if (input.shift)
            given_records.push_back(detail::given_record(record));
        if (!is_candidate(record, input) || !selection.selects(id))
            continue;
        candidates.push_back(&record);
        if (auto room = growth_room(record, input.left))
            extension = std::min(extension, *room);
    }
    // An untrim never shortens: when some candidate has no room left (or its
    // source is already shorter than it), nothing grows.
    if (candidates.empty() || extension <= Ticks())
        return {};

    std::vector<SegmentChange> changes;
    changes.reserve(candidates.size());
    detail::LaneShifts lane_shifts;
    for (auto const* record : candidates) {
        TickSegment updated = *record;
        if (input.left) {
            updated.start = record->start - extension;
            if (record->clip_start)
                updated.clip_start = *record->clip_start - extension;
        }
        updated.duration = record->duration + extension;
        changes.push_back({ ChangeKind::Update, std::move(updated) });
        lane_shifts[record->lane] += extension;
    }
    if (!input.shift)
        return changes;

    detail::ripple_shift(input.segments, given_records, changes, lane_shifts, anchor,
        { .protect_changed = true, .shift_protected_first = input.left, .linked = detail::LinkedFollow::Anywhere });
    return changes;
}

}
