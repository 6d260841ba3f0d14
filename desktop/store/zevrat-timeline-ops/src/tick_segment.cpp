/*
 * Builds the tick records that the operations work on and applies their change lists to a copy of
 * a scene. Times are quantized once, when the records are built; from then on pieces and moves are
 * whole-tick arithmetic on these records.
 */
#include <zevrat/timeline_ops/tick_segment.hpp>

#include <zevrat/platform/random.hpp>

namespace zevrat::timeline_ops {

TickSegment TickSegment::with_new_id() const
{
    TickSegment copy = *this;
    // Only the id changes; source_id still names the scene segment the piece came from.
    copy.id = platform::random_uuid();
    return copy;
}

TickSegments apply_changes(TickSegments const& segments, std::span<SegmentChange const> changes)
{
    TickSegments result = segments;
    // Order matters: with several changes for one id, the last one decides.
    for (auto const& change : changes) {
        auto const& record = change.segment;
        switch (change.kind) {
        case ChangeKind::Remove:
            // Removing an id that is absent does nothing.
            if (auto it = result.find(record.id); it != result.end())
                result.erase(it);
            break;
        case ChangeKind::Insert:
        case ChangeKind::Update:
            result.insert_or_assign(record.id, record);
            break;
        }
    }
    return result;
}

TickSegments build_tick_segments(std::span<SegmentFacts const> scene_segments, LaneNumbers const& lanes)
{
    TickSegments records;
    records.reserve(scene_segments.size());
    for (auto const& facts : scene_segments) {
        TickSegment record {
            .id = std::string(facts.id),
            .source_id = facts.id,
            .kind = facts.kind,
            .group = facts.group,
            .start = quantize(facts.start),
            .duration = quantize(facts.duration),
        };
        if (is_clip(facts.kind)) {
            if (facts.clip_start)
                record.clip_start = quantize(*facts.clip_start);
            // The clip's own duration wins over the media's; with neither, source_duration stays
            // as the record was initialized.
            if (facts.clip_duration)
                record.source_duration = quantize(*facts.clip_duration);
            else if (facts.media_duration)
                record.source_duration = quantize(*facts.media_duration);
        }
        if (auto lane = lanes.find(facts.id); lane != lanes.end())
            record.lane = lane->second;
        // When facts repeat an id, the last ones win.
        records.insert_or_assign(record.id, std::move(record));
    }
    return records;
}

}
