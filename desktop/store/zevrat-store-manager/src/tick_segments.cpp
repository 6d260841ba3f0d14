/*
 * Flattens the segments of one scene into plain facts per segment and hands them to timeline_ops,
 * which builds the tick segments. Video and audio segments also look up their clip in the project
 * and, when that clip has no duration, its media. The resolved timeline contributes only the track
 * numbers, matched by segment id.
 */
#include <zevrat/store_manager/tick_segments.hpp>

#include <zevrat/store/lookup.hpp>

#include <vector>

namespace zevrat::store_manager {

namespace {

    using timeline_ops::SegmentFacts;
    using timeline_ops::SegmentKind;

    template<typename ClipKind>
    void add_clip_facts(Project const& project, ClipKind const& kind, SegmentFacts& facts)
    {
        // Set before the lookup, so the clip start is kept even when the clip is not found.
        facts.clip_start = kind.clip_start;
        auto const* clip = find_clip(project, kind.scene_id, kind.take_id, kind.clip_id);
        if (!clip)
            return;
        facts.clip_duration = clip->duration;
        // The media is consulted only for a clip without a duration, so media_duration is never
        // filled in beside a clip duration.
        if (clip->duration)
            return;
        if (auto const* media = find_media(project, clip->media))
            facts.media_duration = media->duration;
    }

    SegmentFacts facts_of(Project const& project, SceneTimelineSegment const& segment)
    {
        SegmentFacts facts {
            .id = segment.id,
            .start = segment.start,
            .duration = segment.duration,
        };
        if (segment.group)
            facts.group = *segment.group;
        std::visit(
            [&]<typename Kind>(Kind const& kind) {
                using K = SceneTimelineSegmentKind;
                if constexpr (std::is_same_v<Kind, K::VideoClip>) {
                    facts.kind = SegmentKind::VideoClip;
                    add_clip_facts(project, kind, facts);
                } else if constexpr (std::is_same_v<Kind, K::AudioClip>) {
                    facts.kind = SegmentKind::AudioClip;
                    add_clip_facts(project, kind, facts);
                } else if constexpr (std::is_same_v<Kind, K::Layout>) {
                    facts.kind = SegmentKind::Layout;
                } else {
                    // Any kind not named above lands here: a kind added later would pass for a
                    // screen zoom until it gets its own branch.
                    facts.kind = SegmentKind::ScreenZoom;
                }
            },
            segment.kind.value);
        return facts;
    }

}

timeline_ops::TickSegments scene_tick_segments(
    Project const& project, ResolvedTimeline const& timeline, Scene const& scene)
{
    std::vector<SegmentFacts> facts;
    facts.reserve(scene.timeline.segments.size());
    timeline_ops::LaneNumbers lanes;
    lanes.reserve(scene.timeline.segments.size());
    for (auto const& [id, segment] : scene.timeline.segments) {
        facts.push_back(facts_of(project, segment));
        // A segment without a track still has its facts in the list, but no entry in the lanes.
        if (auto lane = timeline.segment_tracks.find(id); lane != timeline.segment_tracks.end())
            lanes.emplace(id, lane->second);
    }
    return timeline_ops::build_tick_segments(facts, lanes);
}

}
