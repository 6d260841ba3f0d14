#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/collections.hpp>

#include <set>

namespace zevrat::store_handlers {

namespace {

    ProjectSource const* take_clip_source(ProjectCase& context, Clip const& clip)
    {
        auto found = context.project.sources.find(clip.source);
        if (found == context.project.sources.end()) {
            ZV_ERROR(project_log_target, "Source take references a source that does not exist: {}", clip.source);
            return nullptr;
        }
        return &found->second;
    }

    // The microphone clip and the video clip (the camera's, else the
    // screen's) that close up together, each the first of its kind in the
    // take; none without a microphone or without video.
    struct CollapsePair {
        std::string microphone;
        std::string video;
        std::string id;
    };
    std::optional<CollapsePair> collapse_pair(ProjectCase& context, Take const& take)
    {
        std::optional<std::string> camera, microphone, screen;
        for (auto const& [id, clip] : take.clips) {
            auto const* source = take_clip_source(context, clip);
            if (!source)
                continue;
            auto& first = std::holds_alternative<SourceKind::Camera>(source->kind.value) ? camera
                : std::holds_alternative<SourceKind::Microphone>(source->kind.value)     ? microphone
                                                                                          : screen;
            if (!first)
                first = clip.id;
        }
        auto const& video = camera ? camera : screen;
        if (!microphone || !video)
            return std::nullopt;
        return CollapsePair { *microphone, *video, context.uuids.new_v4() };
    }

    // The segment kind that shows `clip` from the start, by its source's kind.
    SceneTimelineSegmentKind clip_kind(std::string const& scene_id, std::string const& take_id, Clip const& clip,
        SourceKind const& source, std::optional<std::string> collapse_group_id)
    {
        if (std::holds_alternative<SourceKind::Microphone>(source.value)) {
            return SceneTimelineSegmentKind::AudioClip { .scene_id = scene_id,
                .take_id = take_id,
                .clip_id = clip.id,
                .clip_start = 0.0,
                .collapse_group_id = std::move(collapse_group_id),
                .content_kind = AudioContentKind::Microphone };
        }
        auto content = std::holds_alternative<SourceKind::Camera>(source.value) ? VideoContentKind::Camera
                                                                                 : VideoContentKind::Screen;
        return SceneTimelineSegmentKind::VideoClip { .scene_id = scene_id,
            .take_id = take_id,
            .clip_id = clip.id,
            .clip_start = 0.0,
            .collapse_group_id = std::move(collapse_group_id),
            .content_kind = content };
    }

    // How long a clip plays: its own duration, else its media's from the
    // clip's offset on. None, with an error record, when the media or its
    // duration is missing or nothing of the media is left after the offset
    // (offsets are set without a check against the media).
    std::optional<double> clip_length(ProjectCase& context, Clip const& clip)
    {
        auto media = context.project.medias.find(clip.media);
        if (media == context.project.medias.end()) {
            ZV_ERROR(project_log_target, "Source take references a media that does not exist: {}", clip.media);
            return std::nullopt;
        }
        if (!media->second.duration) {
            ZV_ERROR(
                project_log_target, "Source take references a media that does not have a duration: {}", clip.media);
            return std::nullopt;
        }
        double length = clip.duration ? *clip.duration : *media->second.duration - clip.start_offset;
        if (!(length > 0)) {
            ZV_ERROR(project_log_target, "Source take references a clip that has nothing left to play: {}", clip.id);
            return std::nullopt;
        }
        return length;
    }

}

// One segment per clip of the take at the scene's start, all in one new group,
// in a single patch of the target scene; with `replace_matching`, the clips
// of the scene's takes recorded from the same sources leave in that patch.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineTakeAddToScene const& payload)
{
    auto const* scope = context.command.scope ? context.command.scope->get_if<SceneScope>() : nullptr;
    if (!scope)
        return Error("Expected a scene scope for take add command");
    auto const& scenes = context.project.scenes;
    auto target = scenes.find(scope->scene_id);
    if (target == scenes.end())
        return Error("Target scene not found");
    auto source_scene = scenes.find(payload.take_scene_id);
    if (source_scene == scenes.end())
        return Error("Source scene not found");
    auto take = source_scene->second.takes.find(payload.take_id);
    if (take == source_scene->second.takes.end())
        return Error("Source take not found");
    Scene const& scene = target->second;
    SceneTimelinePatchBuilder builder(scene.timeline, context.timeline_scope(scene.id));

    if (payload.replace_matching) {
        auto sources = clip_sources(take->second);
        std::set<std::string_view> matching;
        for (auto const& [id, other] : scene.takes) {
            if (clip_sources(other) == sources)
                matching.insert(other.id);
        }
        for (auto const& [id, segment] : scene.timeline.segments) {
            auto const* take_id = clip_take_id(segment.kind);
            if (take_id && matching.contains(*take_id))
                builder.remove_segments(id);
        }
    }

    auto pair = collapse_pair(context, take->second);
    auto group = context.uuids.new_v4();
    for (auto const& [clip_id, clip] : take->second.clips) {
        auto length = clip_length(context, clip);
        if (!length)
            continue;
        auto const* source = take_clip_source(context, clip);
        if (!source)
            continue;
        std::optional<std::string> collapse_group_id;
        if (pair && (clip.id == pair->microphone || clip.id == pair->video))
            collapse_group_id = pair->id;
        SceneTimelineSegment segment;
        segment.id = context.uuids.new_v4();
        segment.start = 0.0;
        segment.duration = *length;
        segment.kind = clip_kind(payload.take_scene_id, payload.take_id, clip, source->kind, collapse_group_id);
        segment.edited = false;
        segment.group = group;
        segment.order = 0;
        ZV_TRY(segment.created_at, context.clock.unix_now());
        auto id = segment.id;
        builder.insert_segments(std::move(id), std::move(segment));
    }
    builder.commit(context.patches);
    return {};
}

}
