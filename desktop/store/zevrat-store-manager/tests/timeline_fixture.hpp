/*
 * Hands tests ready-made timeline values: a kind builder feeds segment, put files the result in a
 * scene, and add_scene creates that scene inside the caller's project. The position and range
 * builders work apart from any project. No state is kept here and no argument is checked.
 */
#pragma once

// Small builders of projects with scene timelines for the resolution, edit
// and selection tests.

#include <zevrat/store/store.hpp>

#include <optional>
#include <string>

namespace zevrat::store_manager::testing {

// Sets only these five fields; the rest keep the type's defaults.
inline SceneTimelineSegment segment(std::string id, double start, double duration, SceneTimelineSegmentKind kind,
    std::optional<std::string> group = std::nullopt)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = std::move(kind);
    s.group = std::move(group);
    return s;
}

// Passing nullopt gives a clip with no content kind.
inline SceneTimelineSegmentKind video_clip(std::optional<VideoContentKind> content_kind)
{
    SceneTimelineSegmentKind::VideoClip clip;
    clip.content_kind = content_kind;
    return clip;
}

inline SceneTimelineSegmentKind screen_clip()
{
    return video_clip(VideoContentKind::Screen);
}

inline SceneTimelineSegmentKind camera_clip()
{
    return video_clip(VideoContentKind::Camera);
}

inline SceneTimelineSegmentKind audio_clip()
{
    SceneTimelineSegmentKind::AudioClip clip;
    clip.content_kind = AudioContentKind::Microphone;
    return clip;
}

inline SceneTimelineSegmentKind user_layout()
{
    return SceneTimelineSegmentKind::Layout { LayoutKind(LayoutKind::CameraFullscreen {}) };
}

inline SceneTimelineSegmentKind screen_zoom()
{
    return SceneTimelineSegmentKind::ScreenZoom { ScreenZoom { 2.0, std::nullopt } };
}

// A scene ordered by its id.
inline Scene& add_scene(Project& project, std::string id)
{
    // A repeated id returns the existing scene with its timeline intact.
    auto& scene = project.scenes[id];
    scene.id = id;
    scene.seq.value = id;
    return scene;
}

// Keyed by the segment's own id, so a second segment with that id replaces the first.
inline void put(Scene& scene, SceneTimelineSegment value)
{
    auto id = value.id;
    scene.timeline.segments[id] = std::move(value);
}

inline TimelinePosition absolute(double seconds)
{
    return TimelinePosition { TimelinePosition::Absolute { seconds } };
}

inline TimelinePosition relative(std::string scene_id, double seconds)
{
    return TimelinePosition { TimelinePosition::Relative { std::move(scene_id), seconds } };
}

// Takes an end, not a length as segment does: three seconds from 2 is range(2, 5).
inline TimelineRange range(double start, double end)
{
    return TimelineRange { absolute(start), absolute(end), std::nullopt };
}

}
