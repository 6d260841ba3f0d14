#pragma once

// render_bench's composition as a recorded project, for the benchmarks that
// play or export it: a take of `screen.mp4` (a 1920x1200 screen recording),
// `camera.mp4` and `mic.wav` in `dir`, `Ready`, on one scene whose timeline
// shows the screen with the camera in its bottom-right corner and plays the
// microphone for `seconds`, at 1920x1080. The medias are `ms`, `mc` and `mm`;
// the project is "bench". The helpers build other takes alike.

#include <zevrat/store/generated/types.hpp>

#include <filesystem>
#include <string>

namespace zevrat::bench {

inline void add_source(store::Project& project, std::string id, store::SourceKind kind)
{
    auto& s = project.sources[id];
    s.id = id;
    s.name = id;
    s.kind = std::move(kind);
}

inline void add_media(store::Project& project, std::string id, store::MediaKind kind, std::string source,
    std::filesystem::path const& file, double seconds)
{
    auto& m = project.medias[id];
    m.id = id;
    m.kind = kind;
    m.project_source = std::move(source);
    m.location = file.string();
    m.duration = seconds;
    m.status = store::MediaStatus::Ready {};
}

inline store::Take& add_take(store::Project& project)
{
    auto& scene = project.scenes["s"];
    scene.id = "s";
    scene.seq = store_core::LSeq { "a" };
    auto& take = scene.takes["t"];
    take.id = "t";
    return take;
}

inline void add_clip(store::Take& take, std::string id, std::string media, std::string source, double offset = 0)
{
    auto& c = take.clips[id];
    c.id = id;
    c.media = std::move(media);
    c.source = std::move(source);
    c.start_offset = offset;
}

inline store::Project composite_project(std::filesystem::path const& dir, double seconds)
{
    store::Project project;
    project.id = "bench";
    project.name = "Bench";
    project.render_target.width = 1920;
    project.render_target.height = 1080;
    add_source(project, "screen", store::SourceKind::Screen { false });
    add_source(project, "camera", store::SourceKind::Camera {});
    add_source(project, "mic", store::SourceKind::Microphone {});
    add_media(project, "ms", store::MediaKind::Video, "screen", dir / "screen.mp4", seconds);
    add_media(project, "mc", store::MediaKind::Video, "camera", dir / "camera.mp4", seconds);
    add_media(project, "mm", store::MediaKind::Audio, "mic", dir / "mic.wav", seconds);
    auto& take = add_take(project);
    add_clip(take, "cs", "ms", "screen");
    add_clip(take, "cc", "mc", "camera");
    add_clip(take, "cm", "mm", "mic");
    auto& segments = project.scenes["s"].timeline.segments;
    auto segment = [&](std::string id, store::SceneTimelineSegmentKind kind) {
        auto& s = segments[id];
        s.id = id;
        s.start = 0;
        s.duration = seconds;
        s.kind = std::move(kind);
    };
    using SegmentKind = store::SceneTimelineSegmentKind;
    auto video = [&](std::string clip, store::VideoContentKind content) {
        SegmentKind::VideoClip kind;
        kind.scene_id = "s";
        kind.take_id = "t";
        kind.clip_id = std::move(clip);
        kind.content_kind = content;
        return SegmentKind(kind);
    };
    segment("vs", video("cs", store::VideoContentKind::Screen));
    segment("vc", video("cc", store::VideoContentKind::Camera));
    SegmentKind::AudioClip sound;
    sound.scene_id = "s";
    sound.take_id = "t";
    sound.clip_id = "cm";
    segment("a", SegmentKind(sound));
    segment("l", SegmentKind(SegmentKind::Layout { store::LayoutKind(store::LayoutKind::ScreenWithCameraCorner {}) }));
    return project;
}

}
