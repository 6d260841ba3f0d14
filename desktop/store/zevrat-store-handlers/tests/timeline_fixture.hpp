#pragma once

// A project of three scenes of known lengths for the timeline edits, and a
// compact way to state where segments must end up.
//
// Sources: "screen", "camera" and "mic". Scenes, laid end to end:
//   A [0, 4)  take tA (screen clip cS of mS lasting 4 s, mic clip cM of mM at
//             offset 2 s): video vS [0, 4) and audio aM [0, 4) in group g1,
//             layouts L1 [0, 2) and L2 [2, 4), screen zoom Z1 [2, 4);
//   B [4, 7)  take tB (screen clip cB of mB, mic clip cBM of mBM): video vB1
//             [0, 1.5) and audio aB [0, 1.5) in group g2, then video vB2 and
//             audio a0 [1.5, 3) continuing the same clips;
//   C [7, 9)  take tC (camera clip cC of mC): video vC1 [0, 1) from 1 s into
//             the clip and vC2 [1, 2) from 3 s.
// Every media lasts 10 s unless a clip says otherwise.

#include "fixture.hpp"

#include <cmath>
#include <span>
#include <set>

namespace zevrat::store_handlers::testing {

inline TimelinePosition at(double project_time)
{
    return TimelinePosition { TimelinePosition::Absolute { .project_time = project_time } };
}

inline TimelinePosition at(std::string scene_id, double scene_time)
{
    return TimelinePosition { TimelinePosition::Relative { .scene_id = std::move(scene_id), .scene_time = scene_time } };
}

inline TimelineRange between(TimelinePosition start, TimelinePosition end)
{
    return TimelineRange { .start = std::move(start), .end = std::move(end) };
}

inline TimelineRange between(double start, double end)
{
    return between(at(start), at(end));
}

inline TimelineSelection sel(std::string scene_id, std::string segment_id)
{
    return TimelineSelection { .scene_id = std::move(scene_id), .segment_id = std::move(segment_id) };
}

using Selection = std::vector<TimelineSelection>;

inline void add_source(Project& project, std::string id, SourceKind kind)
{
    auto& source = project.sources[id];
    source.id = id;
    source.seq.value = id;
    source.kind = std::move(kind);
}

inline void add_media(Project& project, std::string id, std::optional<double> duration = 10.0)
{
    auto& media = project.medias[id];
    media.id = id;
    media.duration = duration;
}

inline Clip& add_clip(Take& take, std::string id, std::string source, std::string media, double start_offset = 0)
{
    auto& clip = take.clips[id];
    clip.id = id;
    clip.source = std::move(source);
    clip.media = std::move(media);
    clip.start_offset = start_offset;
    return clip;
}

inline SceneTimelineSegment& place(Scene& scene, std::string id, double start, double duration,
    SceneTimelineSegmentKind kind, std::optional<std::string> group = std::nullopt)
{
    auto& segment = scene.timeline.segments[id];
    segment.id = id;
    segment.start = start;
    segment.duration = duration;
    segment.kind = std::move(kind);
    segment.group = std::move(group);
    return segment;
}

inline SceneTimelineSegmentKind video(std::string scene, std::string take, std::string clip, double clip_start,
    VideoContentKind content = VideoContentKind::Screen)
{
    return SceneTimelineSegmentKind::VideoClip { .scene_id = std::move(scene),
        .take_id = std::move(take),
        .clip_id = std::move(clip),
        .clip_start = clip_start,
        .content_kind = content };
}

inline SceneTimelineSegmentKind audio(std::string scene, std::string take, std::string clip, double clip_start)
{
    return SceneTimelineSegmentKind::AudioClip { .scene_id = std::move(scene),
        .take_id = std::move(take),
        .clip_id = std::move(clip),
        .clip_start = clip_start,
        .content_kind = AudioContentKind::Microphone };
}

inline Project timeline_project()
{
    Project project = new_project();
    project.id = "p";
    project.name = "Timeline";
    add_source(project, "screen", SourceKind::Screen { .is_window = false });
    add_source(project, "camera", SourceKind::Camera {});
    add_source(project, "mic", SourceKind::Microphone {});
    for (auto id : { "mS", "mM", "mB", "mBM", "mC" })
        add_media(project, id);

    auto& a = add_scene(project, "A", "a");
    auto& take_a = a.takes["tA"];
    take_a.id = "tA";
    add_clip(take_a, "cS", "screen", "mS").duration = 4.0;
    add_clip(take_a, "cM", "mic", "mM", 2.0);
    place(a, "vS", 0, 4, video("A", "tA", "cS", 0), "g1");
    place(a, "aM", 0, 4, audio("A", "tA", "cM", 0), "g1");
    place(a, "L1", 0, 2, SceneTimelineSegmentKind::Layout { LayoutKind(LayoutKind::ScreenFullscreen {}) });
    place(a, "L2", 2, 2, SceneTimelineSegmentKind::Layout { LayoutKind(LayoutKind::ScreenWithCameraCorner {}) });
    place(a, "Z1", 2, 2, SceneTimelineSegmentKind::ScreenZoom {});

    auto& b = add_scene(project, "B", "b");
    auto& take_b = b.takes["tB"];
    take_b.id = "tB";
    add_clip(take_b, "cB", "screen", "mB");
    add_clip(take_b, "cBM", "mic", "mBM");
    place(b, "vB1", 0, 1.5, video("B", "tB", "cB", 0), "g2");
    place(b, "aB", 0, 1.5, audio("B", "tB", "cBM", 0), "g2");
    place(b, "vB2", 1.5, 1.5, video("B", "tB", "cB", 1.5));
    place(b, "a0", 1.5, 1.5, audio("B", "tB", "cBM", 1.5));

    auto& c = add_scene(project, "C", "c");
    auto& take_c = c.takes["tC"];
    take_c.id = "tC";
    add_clip(take_c, "cC", "camera", "mC");
    place(c, "vC1", 0, 1, video("C", "tC", "cC", 1, VideoContentKind::Camera));
    place(c, "vC2", 1, 1, video("C", "tC", "cC", 3, VideoContentKind::Camera));
    project.active_scene = "A";
    return project;
}

// Where a segment must be after a command; a negative duration says it must
// be gone.
struct Placed {
    std::string scene;
    std::string id;
    double start = 0;
    double duration = -1;
    std::optional<double> clip_start = std::nullopt;
};
using Placements = std::vector<Placed>;

inline std::optional<double> clip_start_of(SceneTimelineSegment const& segment)
{
    if (auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value))
        return video->clip_start;
    if (auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value))
        return audio->clip_start;
    return std::nullopt;
}

inline ::testing::AssertionResult placed(Project const& project, Placements const& expected)
{
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-9; };
    std::string failures;
    for (auto const& want : expected) {
        auto const& segments = project.scenes.at(want.scene).timeline.segments;
        auto found = segments.find(want.id);
        if (want.duration < 0) {
            if (found != segments.end())
                failures += fmt::format(" {}/{} is still there;", want.scene, want.id);
            continue;
        }
        if (found == segments.end()) {
            failures += fmt::format(" {}/{} is missing;", want.scene, want.id);
            continue;
        }
        auto const& got = found->second;
        auto got_clip_start = clip_start_of(got);
        bool clip_start_ok = !want.clip_start || (got_clip_start && near(*got_clip_start, *want.clip_start));
        if (!near(got.start, want.start) || !near(got.duration, want.duration) || !clip_start_ok) {
            failures += fmt::format(" {}/{} is at {} for {} from {} (want {} for {});", want.scene, want.id, got.start,
                got.duration, got_clip_start.value_or(-1), want.start, want.duration);
        }
    }
    if (failures.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures;
}

struct TimelineTest : HandlersTest {
    TimelineTest() { open(timeline_project()); }

    // A fresh copy of the fixture, so each case of a table starts alike.
    void reset(Project project = timeline_project())
    {
        open(std::move(project));
        drain();
    }

    std::string error_of(CommandKind kind, std::optional<Scope> scope = Scope(ProjectScope { "p" }))
    {
        auto before = project();
        auto result = run(std::move(kind), std::move(scope));
        EXPECT_EQ(project(), before) << "a failed command changed the tree";
        return result ? std::string("(succeeded)") : result.error().message();
    }
};

}
