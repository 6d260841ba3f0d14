#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/bounds.hpp>

#include <cmath>

namespace zevrat::store_handlers {

namespace {

    // What one audio command logs when an entry names no scene or no segment.
    struct AudioMessages {
        std::string_view scene;
        std::string_view segment;
    };

    // Sets one field of every selected audio segment's kind, one segment patch
    // per entry (an entry named twice gives two). Unknown scenes and segments
    // are logged and passed over; other kinds are passed over silently.
    template<typename Set>
    Result<void> update_audio(ProjectCase& context, std::vector<TimelineSelection> const& selection,
        AudioMessages messages, Set set)
    {
        for (auto const& entry : selection) {
            auto scene = context.project.scenes.find(entry.scene_id);
            if (scene == context.project.scenes.end()) {
                ZV_WARN(project_log_target, "{}{}", messages.scene, entry.scene_id);
                continue;
            }
            auto const& segments = scene->second.timeline.segments;
            auto segment = segments.find(entry.segment_id);
            if (segment == segments.end()) {
                ZV_WARN(project_log_target, "{}{}", messages.segment, entry.segment_id);
                continue;
            }
            auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment->second.kind.value);
            if (!audio)
                continue;
            auto changed = *audio;
            set(changed);
            SceneTimelineSegmentPatchBuilder builder(segment->second,
                SceneTimelineSegmentScope { .scene_id = entry.scene_id,
                    .scene_timeline_segment_id = entry.segment_id,
                    .project_id = context.project_id });
            builder.set_kind(SceneTimelineSegmentKind { std::move(changed) });
            builder.commit(context.patches);
        }
        return {};
    }

}

// A volume past what the mix can carry (a gain that overflows to infinity,
// say) would make every export of the project fail: it is refused.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineAudioVolumeUpdate const& payload)
{
    ZV_TRY_VOID(bounds::check_volume(payload.volume));
    return update_audio(context, payload.selection,
        { "Received timeline audio volume update, but scene was not found ",
            "Received timeline audio volume update, but audio segment was not found " },
        [&](SceneTimelineSegmentKind::AudioClip& audio) { audio.volume_filter = payload.volume; });
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineAudioNoiseCancellingStrengthUpdate const& payload)
{
    if (!std::isfinite(payload.strength))
        return Error(fmt::format("Noise cancelling strength {} refused: it must be a finite number", payload.strength));
    return update_audio(context, payload.selection,
        { "Received timeline audio noise cancelling strength update, but scene was not found ",
            "Received timeline audio noise cancelling strength update, but audio segment was not found " },
        [&](SceneTimelineSegmentKind::AudioClip& audio) { audio.noise_cancelling_filter = payload.strength; });
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineAudioNoiseCancellingModeUpdate const& payload)
{
    return update_audio(context, payload.selection,
        { "Received timeline audio noise cancelling mode update, but scene was not found ",
            "Received timeline audio noise cancelling mode update, but audio segment was not found " },
        [&](SceneTimelineSegmentKind::AudioClip& audio) { audio.noise_cancelling_mode = payload.mode; });
}

}
