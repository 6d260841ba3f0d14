#pragma once

// Store projects for the export tests, built field by field: sources,
// medias, scenes with takes and clips, and the clip segments of the scene
// timelines that use them.

#include <zevrat/store/generated/types.hpp>

#include <optional>
#include <string>

namespace zevrat::testing::exports {

class ProjectBuilder {
public:
    explicit ProjectBuilder(std::string name, std::int32_t width = 1280, std::int32_t height = 720)
    {
        m_project.id = "project";
        m_project.name = std::move(name);
        m_project.render_target.width = width;
        m_project.render_target.height = height;
    }

    ProjectBuilder& source(std::string id, std::string name, store::SourceKind kind)
    {
        auto& source = m_project.sources[id];
        source.id = id;
        source.name = std::move(name);
        source.kind = std::move(kind);
        return *this;
    }

    ProjectBuilder& media(std::string id, store::MediaKind kind, std::string project_source,
        std::optional<std::string> location, std::optional<double> duration = 10.0)
    {
        auto& media = m_project.medias[id];
        media.id = id;
        media.kind = kind;
        media.project_source = std::move(project_source);
        media.location = std::move(location);
        media.duration = duration;
        return *this;
    }

    ProjectBuilder& scene(std::string id, std::string seq)
    {
        auto& scene = m_project.scenes[id];
        scene.id = id;
        scene.seq = store_core::LSeq { std::move(seq) };
        return *this;
    }

    ProjectBuilder& take(std::string scene, std::string id, double started_at)
    {
        auto& take = m_project.scenes[scene].takes[id];
        take.id = id;
        take.started_at = started_at;
        return *this;
    }

    ProjectBuilder& clip(std::string scene, std::string take, std::string id, std::string media, std::string source,
        double start_offset = 0.0)
    {
        auto& clip = m_project.scenes[scene].takes[take].clips[id];
        clip.id = id;
        clip.media = std::move(media);
        clip.source = std::move(source);
        clip.start_offset = start_offset;
        return *this;
    }

    // A video clip segment of `scene`'s timeline, or an audio one.
    ProjectBuilder& video(std::string scene, std::string id, double start, double duration, std::string take,
        std::string clip, double clip_start = 0.0, std::optional<std::string> group = std::nullopt)
    {
        return clip_segment<store::SceneTimelineSegmentKind::VideoClip>(
            std::move(scene), std::move(id), start, duration, std::move(take), std::move(clip), clip_start, group);
    }

    ProjectBuilder& audio(std::string scene, std::string id, double start, double duration, std::string take,
        std::string clip, double clip_start = 0.0, std::optional<std::string> group = std::nullopt)
    {
        return clip_segment<store::SceneTimelineSegmentKind::AudioClip>(
            std::move(scene), std::move(id), start, duration, std::move(take), std::move(clip), clip_start, group);
    }

    ProjectBuilder& layout(std::string scene, std::string id, double start, double duration)
    {
        return segment(std::move(scene), std::move(id), start, duration,
            store::SceneTimelineSegmentKind(store::SceneTimelineSegmentKind::Layout {}));
    }

    store::Project const& project() const { return m_project; }

private:
    template<typename Kind>
    ProjectBuilder& clip_segment(std::string scene, std::string id, double start, double duration, std::string take,
        std::string clip, double clip_start, std::optional<std::string> group)
    {
        Kind kind;
        kind.scene_id = scene;
        kind.take_id = std::move(take);
        kind.clip_id = std::move(clip);
        kind.clip_start = clip_start;
        kind.collapse_group_id = std::move(group);
        return segment(std::move(scene), std::move(id), start, duration, store::SceneTimelineSegmentKind(kind));
    }

    ProjectBuilder& segment(
        std::string scene, std::string id, double start, double duration, store::SceneTimelineSegmentKind kind)
    {
        auto& segment = m_project.scenes[scene].timeline.segments[id];
        segment.id = id;
        segment.start = start;
        segment.duration = duration;
        segment.kind = std::move(kind);
        return *this;
    }

    store::Project m_project;
};

}
