#pragma once

// Store projects for the export tests, built field by field: sources,
// medias, scenes with takes and clips, and the clip segments of the scene
// timelines that use them.

#include <zevrat/store/generated/types.hpp>
#include <zevrat/store_persistence/testing/reopen.hpp>

#include <filesystem>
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

    // Sets the noise filter of the audio clip segment `id` of `scene`.
    ProjectBuilder& noise_cancelling(
        std::string const& scene, std::string const& id, double strength, store::NoiseCancellingMode mode)
    {
        auto* audio
            = m_project.scenes[scene].timeline.segments[id].kind.get_if<store::SceneTimelineSegmentKind::AudioClip>();
        if (audio) {
            audio->noise_cancelling_filter = strength;
            audio->noise_cancelling_mode = mode;
        }
        return *this;
    }

    // Shows the video clip segment `video` of `scene` as a screen, and makes
    // the segment `layout` the layout that shows the screen full.
    ProjectBuilder& screen_full(std::string const& scene, std::string const& video, std::string const& layout)
    {
        using SegmentKind = store::SceneTimelineSegmentKind;
        auto& segments = m_project.scenes[scene].timeline.segments;
        if (auto* clip = segments[video].kind.get_if<SegmentKind::VideoClip>())
            clip->content_kind = store::VideoContentKind::Screen;
        segments[layout].kind
            = SegmentKind(SegmentKind::Layout { store::LayoutKind(store::LayoutKind::ScreenFullscreen {}) });
        return *this;
    }

    // Marks every media `Ready`, as medias whose recording ended.
    ProjectBuilder& ready()
    {
        for (auto& [id, media] : m_project.medias)
            media.status = store::MediaStatus::Ready {};
        return *this;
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

// A take of a screen file and a microphone file of `file_seconds` each, both
// clips ("cs", "cm") from 0.25 s into their files, on scene "s", whose
// timeline plays `seconds` of both from 0 (segments "v" and "x").
inline ProjectBuilder screen_and_mic_take(std::string const& screen, std::string const& mic, double file_seconds,
    double seconds, std::int32_t width, std::int32_t height)
{
    ProjectBuilder built("Film", width, height);
    built.source("screen", "Screen", store::SourceKind::Screen { false })
        .source("mic", "Mic", store::SourceKind::Microphone {})
        .media("ms", store::MediaKind::Video, "screen", screen, file_seconds)
        .media("mm", store::MediaKind::Audio, "mic", mic, file_seconds)
        .scene("s", "a")
        .take("s", "t", 0)
        .clip("s", "t", "cs", "ms", "screen", 0.25)
        .clip("s", "t", "cm", "mm", "mic", 0.25)
        .video("s", "v", 0, seconds, "t", "cs")
        .audio("s", "x", 0, seconds, "t", "cm");
    return built;
}

// `built` (a take "t" on scene "s" whose segment "x" is an audio clip, with
// medias "ms" and "mm") as a faulty page could have saved it, then opened
// again from a project file at `path`: a volume of 1e308, a zoom factor of
// 1e-320, a layout and a zoom of negative lengths, media lengths of -1 and
// 9.2e18, a take ended before it began. What the file does not keep (the
// render target, the medias' locations) is set as opening a project sets it.
inline Result<store::Project> reopened_with_unusable_values(ProjectBuilder built, std::filesystem::path const& path)
{
    using Kind = store::SceneTimelineSegmentKind;
    auto saved = built.layout("s", "l", 0, -922337203685478).project();
    auto& segments = saved.scenes.at("s").timeline.segments;
    segments.at("x").kind.get_if<Kind::AudioClip>()->volume_filter = 1e308;
    auto& zoom = segments["z"];
    zoom.id = "z";
    zoom.duration = -2.5;
    zoom.kind = Kind::ScreenZoom { store::ScreenZoom { 1e-320, std::nullopt } };
    saved.medias.at("ms").duration = -1;
    saved.medias.at("mm").duration = 9.2e18;
    auto& take = saved.scenes.at("s").takes.at("t");
    take.started_at = -1e308;
    take.ended_at = 1e-320;
    ZV_TRY(auto project, store_persistence::testing::saved_and_reopened(saved, path));
    project.render_target = saved.render_target;
    for (auto& [id, media] : project.medias)
        media.location = saved.medias.at(id).location;
    return project;
}

}
