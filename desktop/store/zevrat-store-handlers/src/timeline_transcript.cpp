#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store/project/media/transcription/change_text.hpp>
#include <zevrat/store/project/media/transcription/weighted_split.hpp>
#include <zevrat/store_manager/scene_spans.hpp>

#include <algorithm>

namespace zevrat::store_handlers {

namespace {

    namespace sm = store_manager;
    namespace transcription = store::project::media::transcription;

    using interval_utils::quantize;
    using interval_utils::Ticks;

    // The stretch of one selected clip segment inside the range: absolute
    // ticks [cs, ce] and the same stretch in ticks of its media [ms, me].
    struct Part {
        Media const* media = nullptr;
        Transcription const* transcription = nullptr;
        Ticks cs, ce, ms, me;
    };

    // The clip a clip segment plays, as its kind names it.
    template<typename ClipKind> std::optional<Part> part_of(ProjectCase& context, SceneTimelineSegment const& segment,
        ClipKind const& kind, Ticks scene_start, Ticks range_start, Ticks range_end)
    {
        auto const* clip = find_clip(context.project, kind.scene_id, kind.take_id, kind.clip_id);
        if (!clip) {
            ZV_WARN(project_log_target, "Clip not found for in transcript change text operation: {}", segment.id);
            return std::nullopt;
        }
        auto const* media = find_media(context.project, clip->media);
        if (!media) {
            ZV_WARN(project_log_target, "Media not found for in transcript change text operation: {}", clip->media);
            return std::nullopt;
        }
        auto const* status = media->transcription_status
            ? std::get_if<TranscriptionStatus::Success>(&media->transcription_status->value)
            : nullptr;
        if (!status)
            return std::nullopt;
        Ticks segment_start = scene_start + quantize(segment.start);
        Ticks segment_end = scene_start + quantize(segment.start + segment.duration);
        Ticks base = quantize(clip->start_offset + kind.clip_start);
        Part part { .media = media, .transcription = &status->transcription };
        part.cs = std::max(range_start, segment_start);
        part.ce = std::min(segment_end, range_end);
        part.ms = base + (part.cs - segment_start);
        part.me = base + (part.ce - segment_start);
        return part;
    }

    // The selected clip segments' stretches inside the range whose medias
    // have a finished transcription, in timeline order. A selected segment
    // that lies outside the range has no stretch and is left out.
    std::vector<Part> collect_parts(ProjectCase& context, std::vector<sm::ResolvedScene> const& scenes,
        std::vector<TimelineSelection> const& selection, Ticks range_start, Ticks range_end)
    {
        std::vector<Part> parts;
        for (auto const& span : scenes) {
            Scene const& scene = *span.scene;
            for (auto const& [id, segment] : scene.timeline.segments) {
                if (!selects(selection, scene.id, id))
                    continue;
                std::optional<Part> part;
                if (auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value))
                    part = part_of(context, segment, *video, span.start, range_start, range_end);
                else if (auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value))
                    part = part_of(context, segment, *audio, span.start, range_start, range_end);
                if (part && part->cs < part->ce)
                    parts.push_back(*part);
            }
        }
        std::stable_sort(parts.begin(), parts.end(), [](Part const& a, Part const& b) { return a.cs < b.cs; });
        return parts;
    }

    // The medias changed so far with their new segments, in the order each
    // was last changed.
    using Changed = std::vector<std::pair<Media const*, std::vector<TranscriptionSegment>>>;

}

// Shares the new text out among the selected clip stretches of the range by
// their lengths, and replaces each stretch's tokens with its share. Two
// stretches of one media change it in turn and give one media patch.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineTranscriptionChangeText const& payload)
{
    auto const& range = payload.range ? payload.range : context.project.timeline_range;
    if (!range)
        return {};
    auto const& selection = payload.selection ? *payload.selection : context.project.timeline_selection;
    // Only the scene spans are needed to place the range and the segments.
    auto timeline = sm::resolve_scenes(context.project);
    ZV_TRY(auto scenes, sm::scenes_in_range(timeline, selection, *range));
    ZV_TRY(auto ticks, sm::range_to_ticks(timeline, *range));

    auto parts = collect_parts(context, scenes, selection, ticks.first, ticks.second);
    std::vector<double> durations;
    durations.reserve(parts.size());
    for (auto const& part : parts)
        durations.push_back((part.ce - part.cs).seconds());
    ZV_TRY(auto texts, transcription::weighted_split(payload.new_text, durations));

    Changed changed;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto const& part = parts[i];
        auto earlier = std::find_if(
            changed.begin(), changed.end(), [&](auto const& entry) { return entry.first == part.media; });
        // A media changed before hands its own new segments on: their kept
        // tokens are moved, not copied again.
        auto changed_segments = earlier != changed.end()
            ? transcription::change_text(
                std::move(texts[i]), std::move(earlier->second), part.ms.count(), part.me.count())
            : transcription::change_text(
                std::move(texts[i]), part.transcription->segments, part.ms.count(), part.me.count());
        ZV_TRY(auto segments, std::move(changed_segments));
        if (earlier != changed.end())
            changed.erase(earlier);
        changed.emplace_back(part.media, std::move(segments));
    }

    for (auto& [media, segments] : changed) {
        MediaPatchBuilder builder(*media, MediaScope { .media_id = media->id, .project_id = context.project_id });
        builder.set_transcription_status(
            TranscriptionStatus { TranscriptionStatus::Success { Transcription { std::move(segments) } } });
        builder.commit(context.patches);
    }
    return {};
}

}
