#include "project_cases.hpp"

#include <zevrat/store/bounds.hpp>
#include <zevrat/store_handlers/values.hpp>

#include <fmt/format.h>

#include <cmath>

namespace zevrat::store_handlers {

// Only the take's medias here; the scene's handler adds the take itself
// right after, so the medias are in place when the take arrives. A take
// whose name, times, clips or media lengths no later step can use is
// refused whole.
Result<void> handle(ProjectCase& context, Kind::TakeCreate const& payload)
{
    ZV_TRY_VOID(check_new_take(payload.take));
    for (auto const& media : payload.medias)
        ZV_TRY_VOID(bounds::check_media_duration(media.duration));
    ProjectPatchBuilder builder(context.project, context.scope());
    for (auto const& media : payload.medias)
        builder.insert_medias(media.id, media);
    builder.commit(context.patches);
    return {};
}

// Removes the take's clips from every timeline (a scene may show takes of
// other scenes); one patch per scene, empty where nothing plays the take. The
// scene's handler then removes the take.
Result<void> handle(ProjectCase& context, Kind::TakeDelete const&)
{
    auto const* scope = context.command.scope ? &*context.command.scope : nullptr;
    auto const* scene_id = scope ? scope->scene_id() : nullptr;
    if (!scene_id)
        return Error("No scene id in scope for take delete command");
    auto const* take_id = scope->take_id();
    if (!take_id)
        return Error("No take id in scope for take delete command");
    for (auto const& [id, scene] : context.project.scenes) {
        SceneTimelinePatchBuilder builder(scene.timeline, context.timeline_scope(scene.id));
        for (auto const& [segment_id, segment] : scene.timeline.segments) {
            auto const* clip_scene = clip_scene_id(segment.kind);
            if (clip_scene && *clip_scene == *scene_id && *clip_take_id(segment.kind) == *take_id)
                builder.remove_segments(segment_id);
        }
        builder.commit(context.patches);
    }
    return {};
}

// Media time is timeline time plus the offset: an offset that is negative,
// not a number of seconds, or past the end of a media whose length is known
// would have its clips play from nowhere. It is refused, and the clips keep
// the offset they had.
Result<void> handle(ProjectCase& context, Kind::ClipStartOffsetUpdateAllForMedia const& payload)
{
    if (!std::isfinite(payload.start_offset) || payload.start_offset < 0)
        return Error(fmt::format("Start offset {} refused: it must be a finite number of seconds, not negative",
            payload.start_offset));
    auto const media = context.project.medias.find(payload.media_id);
    if (media != context.project.medias.end() && media->second.duration
        && payload.start_offset > *media->second.duration)
        return Error(fmt::format("Start offset {} refused: it is beyond the {} s of media {}", payload.start_offset,
            *media->second.duration, payload.media_id));
    for (auto const& [scene_id, scene] : context.project.scenes) {
        for (auto const& [take_id, take] : scene.takes) {
            for (auto const& [clip_id, clip] : take.clips) {
                if (clip.media != payload.media_id)
                    continue;
                ClipPatchBuilder builder(clip,
                    ClipScope { .clip_id = clip.id,
                        .project_id = context.project_id,
                        .scene_id = scene.id,
                        .take_id = take.id });
                builder.set_start_offset(payload.start_offset);
                builder.commit(context.patches);
            }
        }
    }
    return {};
}

// The medias, then per scene its takes and its timeline; the scenes stay.
Result<void> handle(ProjectCase& context, Kind::ProjectContentsDelete const& payload)
{
    if (payload.delete_medias) {
        ProjectPatchBuilder builder(context.project, context.scope());
        for (auto const& [media_id, media] : context.project.medias)
            builder.remove_medias(media_id);
        builder.commit(context.patches);
    }
    if (!payload.delete_takes)
        return {};
    for (auto const& [id, scene] : context.project.scenes) {
        ScenePatchBuilder takes(scene, context.scene_scope(scene.id));
        for (auto const& [take_id, take] : scene.takes)
            takes.remove_takes(take_id);
        takes.commit(context.patches);
        ScenePatchBuilder timeline(scene, context.scene_scope(scene.id));
        timeline.set_timeline(SceneTimeline {});
        timeline.commit(context.patches);
    }
    return {};
}

}
