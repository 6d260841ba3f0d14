#include "ops/ripple_shift.hpp"
#include "ops/selection.hpp"

#include <zevrat/interval_utils/check_overlap_range.hpp>
#include <zevrat/interval_utils/mask.hpp>
#include <zevrat/timeline_ops/ops.hpp>

namespace zevrat::timeline_ops {

namespace {

    bool closes_over_cut(SegmentKind kind)
    {
        return kind == SegmentKind::Layout || kind == SegmentKind::ScreenZoom;
    }

}

std::vector<SegmentChange> cut_range(CutRangeInput const& input)
{
    using namespace interval_utils;
    auto const& segments = input.segments;
    detail::Selection const selection(input.selection);
    Ticks const rs = std::max(input.start, Ticks());
    Ticks const re = input.end;
    // An empty or inverted range removes nothing; taken literally it would
    // classify segments as spanning it and emit overlapping pieces.
    if (segments.empty() || re <= rs || !selection.names_any_of(segments))
        return {};

    std::vector<SegmentChange> changes;
    // The duration each Update replaces, by index into `changes`; the lane
    // shifts below need it and the result does not carry it.
    std::vector<Ticks> replaced_durations;
    auto const push = [&](ChangeKind kind, TickSegment segment, Ticks replaced_duration = Ticks()) {
        changes.push_back({ kind, std::move(segment) });
        replaced_durations.push_back(replaced_duration);
    };

    // What the collapse needs of every record is gathered in this one walk:
    // the walks of the map's nodes are most of this operation's time.
    struct LaneRecords {
        std::vector<TickSpan> spans;
        bool affected = false;
    };
    detail::LaneMap<LaneRecords> lanes;
    detail::GivenRecords given_records;
    TickSpan const range { rs, re };
    if (input.collapse)
        given_records.reserve(segments.size());
    for (auto const& [id, record] : segments) {
        bool const selected = selection.selects(id);
        if (input.collapse) {
            given_records.push_back(detail::given_record(record));
            auto& lane = lanes[record.lane];
            // Only what meets the range can cover part of it.
            if (record.span().overlaps(range))
                lane.spans.push_back(record.span());
            lane.affected = lane.affected || selected;
        }
        if (!selected)
            continue;
        auto const overlap = check_overlap_range(record.start, record.end(), rs, re);
        if (!overlap)
            continue;
        if (std::holds_alternative<Inside>(*overlap)) {
            push(ChangeKind::Remove, record);
        } else if (std::holds_alternative<TailCovered>(*overlap)) {
            TickSegment updated = record;
            updated.duration = rs - record.start;
            push(ChangeKind::Update, std::move(updated), record.duration);
        } else if (auto const* head = std::get_if<HeadCovered>(&*overlap)) {
            TickSegment updated = record;
            updated.start = re;
            updated.duration = record.duration - head->covered;
            if (record.clip_start)
                updated.clip_start = *record.clip_start + head->covered;
            push(ChangeKind::Update, std::move(updated), record.duration);
        } else if (input.collapse && closes_over_cut(record.kind)) {
            // A layout or zoom spanning the cut stays one segment and closes
            // over it.
            TickSegment updated = record;
            updated.duration = record.duration - (re - rs);
            push(ChangeKind::Update, std::move(updated), record.duration);
        } else {
            // Spanning the range: the part before keeps the id, the part after
            // is a new segment showing the same clip from the range end on.
            auto const& around = std::get<Around>(*overlap);
            TickSegment before = record;
            before.duration = around.before;
            push(ChangeKind::Update, std::move(before), record.duration);
            TickSegment after = record.with_new_id();
            after.start = re;
            after.duration = around.after;
            if (record.clip_start)
                after.clip_start = *record.clip_start + (re - record.start);
            push(ChangeKind::Insert, std::move(after));
        }
    }

    if (!input.collapse)
        return changes;

    // Each lane closes up by the time its changes removed plus the empty time
    // of the range in it.
    detail::LaneShifts lane_shifts;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto const& record = changes[i].segment;
        Ticks& shift = lane_shifts[record.lane];
        switch (changes[i].kind) {
        case ChangeKind::Insert:
            shift += record.duration;
            break;
        case ChangeKind::Remove:
            shift -= record.duration;
            break;
        case ChangeKind::Update:
            shift += record.duration - replaced_durations[i];
            break;
        }
    }
    lanes.for_each([&](std::uint32_t lane, LaneRecords& records) {
        if (!records.affected)
            return;
        auto const lane_mask = mask_spans(std::move(records.spans));
        for (auto const& gap : mask_gaps_in_range(lane_mask, rs, re))
            lane_shifts[lane] -= gap.length();
    });

    detail::ripple_shift(
        segments, given_records, changes, lane_shifts, rs, { .linked = detail::LinkedFollow::FromAnchor });
    return changes;
}

}
