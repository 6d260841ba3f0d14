// A project's scene timelines as the renderer's timeline: the mapping of
// layers, layouts, zooms and the background, what is skipped and logged, and
// the adapter over a store replica and over a project value.

#include "shared/timeline/render/mod.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zevrat::shared::timeline::render {
namespace {

    namespace r = ::zevrat::render;
    using namespace store;
    using test_support::CapturedLog;

    // One scene "s" with one take "t"; each clip points at its own media.
    struct ProjectBuilder {
        Project project;

        // Scene and take exist from the start, so a test only adds medias, clips and segments.
        ProjectBuilder()
        {
            project.id = "p";
            auto& scene = project.scenes["s"];
            scene.id = "s";
            scene.seq.value = "a";
            scene.takes["t"].id = "t";
        }

        // `operator[]` creates what is missing: calling this after the scenes were cleared would
        // bring back an empty scene without an id.
        Scene& scene() { return project.scenes["s"]; }

        // Returns the entry so that a test can set its cursor fields. `rich_project` finishes with
        // the reference before it adds the next media, and so does not depend on it staying valid.
        Media& media(std::string id, std::optional<std::string> location)
        {
            auto& media = project.medias[id];
            media.id = id;
            media.location = std::move(location);
            return media;
        }

        // The media id is not checked, which lets a test build a clip whose media is missing.
        void clip(std::string id, std::string media_id, double start_offset)
        {
            auto& clip = scene().takes["t"].clips[id];
            clip.id = id;
            clip.media = std::move(media_id);
            clip.start_offset = start_offset;
        }

        // The id is written both as map key and as field, because `is_selected` and the overlap
        // message read the field. Start and duration are in seconds. Using an id twice replaces
        // the first segment's values.
        void segment(std::string id, double start, double duration, SceneTimelineSegmentKind kind, int order = 0)
        {
            auto& segment = scene().timeline.segments[id];
            segment.id = id;
            segment.start = start;
            segment.duration = duration;
            segment.kind = std::move(kind);
            segment.order = order;
        }

        // The scene is always "s". The take can be chosen so that a test can name one that does
        // not exist.
        static SceneTimelineSegmentKind video(
            std::string clip_id, double clip_start, std::optional<VideoContentKind> kind, std::string take = "t")
        {
            SceneTimelineSegmentKind::VideoClip clip;
            clip.scene_id = "s";
            clip.take_id = std::move(take);
            clip.clip_id = std::move(clip_id);
            clip.clip_start = clip_start;
            clip.content_kind = kind;
            return clip;
        }

        // Volume, strength and mode are optional so that their fallbacks can be tested. The kind
        // is always Microphone, which puts these clips in the "Microphone" layers.
        static SceneTimelineSegmentKind audio(std::string clip_id, double clip_start, std::optional<double> volume,
            std::optional<double> strength, std::optional<NoiseCancellingMode> mode)
        {
            SceneTimelineSegmentKind::AudioClip clip;
            clip.scene_id = "s";
            clip.take_id = "t";
            clip.clip_id = std::move(clip_id);
            clip.clip_start = clip_start;
            clip.volume_filter = volume;
            clip.noise_cancelling_filter = strength;
            clip.noise_cancelling_mode = mode;
            clip.content_kind = AudioContentKind::Microphone;
            return clip;
        }

        static SceneTimelineSegmentKind layout(LayoutKind kind)
        {
            return SceneTimelineSegmentKind::Layout { std::move(kind) };
        }

        static SceneTimelineSegmentKind zoom(std::optional<ScreenZoom> zoom)
        {
            return SceneTimelineSegmentKind::ScreenZoom { std::move(zoom) };
        }
    };

    // Uses EXPECT because ASSERT returns without a value and so works only in void functions.
    // Comparing the text covers all that the renderer serializes, without listing fields.
    std::string json(r::Timeline const& timeline)
    {
        std::string out;
        EXPECT_TRUE(r::serialize(timeline, out));
        return out;
    }

    // Keeps only error lines logged under the mapping's own target, so output of other modules
    // cannot disturb a comparison. The prefix is cut off and the order kept.
    std::vector<std::string> error_lines(CapturedLog const& log)
    {
        std::vector<std::string> out;
        for (auto const& line : log.lines()) {
            if (line.starts_with("ERROR zevrat::shared::timeline::render: "))
                out.push_back(line.substr(std::string_view("ERROR zevrat::shared::timeline::render: ").size()));
        }
        return out;
    }

    // Video layers come first, then audio layers, each in the timeline's order.
    std::vector<std::string> layer_ids(r::Timeline const& timeline)
    {
        std::vector<std::string> out;
        for (auto const& layer : timeline.video)
            out.push_back(layer->id);
        for (auto const& layer : timeline.audio)
            out.push_back(layer->id);
        return out;
    }

    // Every kind of value the mapping writes, compared as the renderer's JSON
    // document: the group order is the resolution's (no kind, Camera, Screen;
    // then Microphone), a media without location or cursor track gives no
    // path, missing filters leave the level unchanged, missing layout sources
    // fall back to index 0, selected layouts keep their transition in an
    // export, and a zoom segment without a zoom is left out.
    ProjectBuilder rich_project()
    {
        ProjectBuilder b;
        auto& screen = b.media("m-screen", "/medias/screen.mp4");
        screen.cursor_tracking_location = "/medias/screen.cursor";
        screen.hidden_cursor = true;
        b.media("m-camera", std::nullopt);
        b.media("m-mic", "/medias/mic.wav");
        b.clip("c-screen", "m-screen", 1.0);
        b.clip("c-camera", "m-camera", 0.25);
        b.clip("c-mic", "m-mic", 0.5);
        // Ends at 4 s, later than everything else, and so sets the project's duration. Its media
        // start is 1.0 + 0.5 = 1.5.
        b.segment("v1", 0, 4, ProjectBuilder::video("c-screen", 0.5, VideoContentKind::Screen));
        b.segment("v2", 0, 2, ProjectBuilder::video("c-camera", 0, VideoContentKind::Camera));
        // Has no content kind, so it forms the "Unknown" group and does not compete with v2 for a
        // layer although their times overlap. Its media start is 0.25 + 1.5 = 1.75.
        b.segment("v3", 1, 1, ProjectBuilder::video("c-camera", 1.5, std::nullopt));
        b.segment("a1", 0, 2, ProjectBuilder::audio("c-mic", 0, -6.0, 0.75, NoiseCancellingMode::Quality));
        // Starts exactly where a1 ends, so both fit in "Microphone:0". The unset values become
        // volume 0.0, strength 0.0 and mode Auto, and the media start is 0.5 + 2 = 2.5.
        b.segment("a2", 2, 1.5, ProjectBuilder::audio("c-mic", 2, std::nullopt, std::nullopt, std::nullopt));
        b.segment("l1", 0, 1,
            ProjectBuilder::layout(LayoutKind::ScreenWithCameraSide { LayoutSource { VideoContentKind::Screen, 0 }, std::nullopt }));
        b.segment("l2", 1, 1, ProjectBuilder::layout(LayoutKind::ScreenWithCameraCorner {}));
        // Mixes values that pass and values that are clamped: x -5 stays, width -20 and radius -1
        // become 0, and the unset overlap flag becomes false.
        b.segment("l3", 2, 1,
            ProjectBuilder::layout(LayoutKind::Custom { { CustomLayoutSource { "Screen:0", -5, 10, -20, 200, -1, std::nullopt } } }));
        // An unset factor becomes 1.0, and following the cursor gives no manual focus point. The
        // next segment covers the opposite: factor 2.5 with a fixed point.
        b.segment("z1", 0, 1, ProjectBuilder::zoom(ScreenZoom { std::nullopt, ScreenZoomFocusPoint::Cursor {} }));
        b.segment("z2", 1, 1, ProjectBuilder::zoom(ScreenZoom { 2.5, ScreenZoomFocusPoint::Position { 0.25, 0.75 } }));
        b.segment("z3", 2, 1, ProjectBuilder::zoom(std::nullopt));
        b.project.timeline_selection.push_back(TimelineSelection { "other-scene", "l1" });
        return b;
    }

    TEST(RenderTimeline, DocumentOfAProjectMatchesTheGoldenFile)
    {
        // The builder is a temporary that is gone after this statement, so the checks below also
        // rely on the result borrowing nothing from the project.
        auto generated = generate_video_layers(rich_project().project, false);
        ASSERT_TRUE(generated);
        EXPECT_EQ(generated->duration, 4.0);
        auto out = json(generated->timeline);
        auto path = test_support::source_dir() / "desktop/zevrat/src/shared/timeline/render/tests/render_timeline_golden.json";
        // Any value of the variable, even an empty one, rewrites the file. The test then counts as
        // skipped, not passed, so a run that only recorded its own output is not taken for a
        // comparison.
        if (std::getenv("ZEVRAT_REBASELINE")) {
            std::ofstream(path, std::ios::binary) << out;
            GTEST_SKIP() << "rewrote " << path;
        }
        std::ifstream in(path, std::ios::binary);
        // Stops with a hint when the file cannot be opened; otherwise the document would be
        // compared with an empty text. Both reading and writing are binary so that line endings
        // are not translated.
        ASSERT_TRUE(in) << "missing " << path << " (run with ZEVRAT_REBASELINE=1)";
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(out, expected.str());
        // Checked apart from the file, so a golden file rewritten with a changed group order still
        // fails the next normal run.
        EXPECT_EQ(layer_ids(generated->timeline),
            (std::vector<std::string> { "Unknown:0", "Camera:0", "Screen:0", "Microphone:0" }));
    }

    // The playback service plays a selected layout without its transition;
    // the selection's scene id is not compared. Automatic layouts always
    // animate.
    TEST(RenderTimeline, SelectedLayoutsLoseTheirTransitionOnlyWhenAsked)
    {
        auto project = rich_project().project;
        for (bool disable : { false, true }) {
            SCOPED_TRACE(disable);
            auto generated = generate_video_layers(project, disable);
            ASSERT_TRUE(generated);
            auto const& segments = generated->timeline.layout->segments;
            // Needed before the indexing below. The three user layouts end at 3 s and the project
            // at 4 s, which leaves at least one automatic layout behind them.
            ASSERT_GE(segments.size(), 4u);
            EXPECT_EQ(segments[0]->transition, !disable); // l1, selected
            EXPECT_TRUE(segments[1]->transition); // l2
            EXPECT_TRUE(segments.back()->transition); // automatic, after the last user layout
        }
    }

    TEST(RenderTimeline, ProjectsWithoutClipsHaveOnlyTheirBackground)
    {
        struct Case {
            char const* name;
            bool with_scene;
            double duration;
        };
        // A scene without clips still lasts 3 s, while no scene at all gives 0. In both cases the
        // background must end at that same duration.
        for (auto const& c : { Case { "no scenes", false, 0.0 }, Case { "a scene without clips", true, 3.0 } }) {
            SCOPED_TRACE(c.name);
            ProjectBuilder b;
            if (!c.with_scene)
                b.project.scenes.clear();
            auto generated = generate_video_layers(b.project, true);
            ASSERT_TRUE(generated);
            EXPECT_EQ(generated->duration, c.duration);
            // Only the background is set on a fresh timeline, so the comparison also requires that
            // layers, layouts and zooms come out as empty as `make_timeline` leaves them.
            auto expected = r::make_timeline();
            auto background = std::make_shared<r::BackgroundTrack>();
            background->segments.push_back(std::make_shared<r::BackgroundSegment const>(r::BackgroundSegment {
                r::background::Gradient { r::Color { 117, 58, 136 }, r::Color { 204, 43, 90 } }, 0.0, c.duration }));
            expected.background = background;
            EXPECT_EQ(json(generated->timeline), json(expected));
        }
    }

    // Every missing step on a clip's way is logged and skips the entry; the
    // layer stays, and the next layer of the group keeps its own index.
    TEST(RenderTimeline, EntriesWithMissingTargetsAreSkippedAndLogged)
    {
        struct Case {
            char const* name;
            // Adds the broken segment v0. It runs after media "m" and clip "c" exist, so only the
            // step the case is named after is missing.
            std::function<void(ProjectBuilder&)> edit;
            char const* message;
        };
        Case const cases[] = {
            { "scene", [](ProjectBuilder& b) {
                 auto kind = ProjectBuilder::video("c", 0, VideoContentKind::Screen);
                 // The builder always writes scene "s", so the wrong id is put in afterwards.
                 kind.get_if<SceneTimelineSegmentKind::VideoClip>()->scene_id = "gone";
                 b.segment("v0", 0, 2, kind);
             },
                "Scene 'gone' not found. Skipping segment." },
            { "take", [](ProjectBuilder& b) { b.segment("v0", 0, 2, ProjectBuilder::video("c", 0, VideoContentKind::Screen, "gone")); },
                "Take 'gone' not found in scene 's'. Skipping segment." },
            { "clip", [](ProjectBuilder& b) { b.segment("v0", 0, 2, ProjectBuilder::video("gone", 0, VideoContentKind::Screen)); },
                "Clip 'gone' not found in take 't'. Skipping segment." },
            { "media", [](ProjectBuilder& b) {
                 // The clip itself exists, so the search passes scene, take and clip and fails
                 // only at the media.
                 b.clip("orphan", "gone", 0);
                 b.segment("v0", 0, 2, ProjectBuilder::video("orphan", 0, VideoContentKind::Screen));
             },
                "Media 'gone' not found" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            ProjectBuilder b;
            b.media("m", "/m.mp4");
            b.clip("c", "m", 0);
            c.edit(b);
            // Overlaps v0, so it goes to the second layer of the group.
            b.segment("v1", 1, 2, ProjectBuilder::video("c", 0, VideoContentKind::Screen));
            // Created for each case right before the generation, so one case does not see the
            // lines of another.
            CapturedLog log;
            auto generated = generate_video_layers(b.project, false);
            ASSERT_TRUE(generated);
            // Compares the whole list, which also proves that v0 is logged just once and that the
            // intact v1 logs nothing.
            EXPECT_EQ(error_lines(log), std::vector<std::string> { c.message });
            auto const& video = generated->timeline.video;
            ASSERT_EQ(video.size(), 2u);
            EXPECT_EQ(video[0]->id, "Screen:0");
            // The layer of the skipped segment stays, empty. If it were dropped, the first layer
            // in the list would be "Screen:1".
            EXPECT_TRUE(video[0]->segments.empty());
            EXPECT_EQ(video[1]->id, "Screen:1");
            ASSERT_EQ(video[1]->segments.size(), 1u);
            EXPECT_EQ(video[1]->segments[0]->segment_start_time, 1.0);
        }
    }

    // Entries of one layer never overlap in a resolution made by the store;
    // the check guards against one that does. An overlap is only reported
    // (also for an entry skipped after it), only the last entry that made a
    // segment counts, and a wrong kind is skipped.
    TEST(RenderTimeline, OverlapsInALayerAreReportedAgainstTheLastMappedEntry)
    {
        ProjectBuilder b;
        b.media("m", "/m.mp4");
        b.clip("c", "m", 0);
        b.segment("a", 0, 2, ProjectBuilder::video("c", 0, VideoContentKind::Screen));
        b.segment("skipped", 1, 2, ProjectBuilder::video("c", 0, VideoContentKind::Screen, "gone"));
        b.segment("after", 2.5, 1, ProjectBuilder::video("c", 0, VideoContentKind::Screen));
        b.segment("overlapping", 1.5, 0.5, ProjectBuilder::video("c", 0, VideoContentKind::Screen));
        b.segment("layout", 0, 1, ProjectBuilder::layout(LayoutKind::CameraFullscreen {}));
        auto& scenes = b.project.scenes;
        // The entries built below point into this map. All ids used there were added above, so
        // `operator[]` inserts nothing while pointers are being taken.
        auto& segments = scenes["s"].timeline.segments;
        // The mapping reads the times given here, in ticks, and not the segments' own start and
        // duration: 25000 stands for 2.5 s.
        auto entry = [&](char const* id, std::int64_t start, std::int64_t end) {
            return store_manager::ResolvedSegment { &segments[id], &scenes["s"], interval_utils::Ticks(start),
                interval_utils::Ticks(end) };
        };
        store_manager::ResolvedTimeline resolved;
        // Set by hand because no resolver runs in this test; 40000 ticks are 4 s, the end of the
        // last entry.
        resolved.duration = interval_utils::Ticks(40000);
        // "a" ends at 2 s and becomes the reference. "skipped" starts at 1 s, is reported and
        // dropped, so "after" at 2.5 s is still compared with 2 s and not with 3 s. "overlapping"
        // starts at 1.5 s, before 3.5 s, and is reported but mapped. "layout" starts at 3.5 s,
        // after the new reference of 2 s, and fails only for its kind.
        resolved.video_layers[VideoContentKind::Screen] = { {
            entry("a", 0, 20000),
            entry("skipped", 10000, 30000),
            entry("after", 25000, 35000),
            entry("overlapping", 15000, 20000),
            entry("layout", 35000, 40000),
        } };
        CapturedLog log;
        auto generated = map_resolution(b.project, resolved, false);
        // The order matters: the overlap of "skipped" is logged before its missing take, because
        // the times are compared before the lookup.
        EXPECT_EQ(error_lines(log),
            (std::vector<std::string> {
                "Segment skipped has a start time 1s that is less than the previous segment's end time 2s",
                "Take 'gone' not found in scene 's'. Skipping segment.",
                "Segment overlapping has a start time 1.5s that is less than the previous segment's end time 3.5s",
                "Unexpected segment kind during video layer generation Layout { layout_kind: Some(CameraFullscreen { "
                "camera_source: None }) }",
            }));
        ASSERT_EQ(generated.timeline.video.size(), 1u);
        // "a", "after" and "overlapping" are mapped; the overlap alone does not cost an entry its
        // place.
        EXPECT_EQ(generated.timeline.video[0]->segments.size(), 3u);
    }

    TEST(RenderTimeline, LayoutKindsConvertWithDefaultSources)
    {
        struct Case {
            char const* name;
            LayoutKind kind;
            r::TimelineLayoutKind expected;
        };
        // The cases leave out one source at a time to show that each slot falls back to its own
        // kind. In "side" a source without a kind fills the screen slot and is kept as
        // "Unknown:3". In "custom" the negative position stays, while width -3 and radius -5
        // become 0.
        Case const cases[] = {
            { "camera default", LayoutKind::CameraFullscreen {}, r::layout_kind::CameraFullscreen { "Camera:0" } },
            { "screen given", LayoutKind::ScreenFullscreen { LayoutSource { VideoContentKind::Screen, 2 } },
                r::layout_kind::ScreenFullscreen { "Screen:2" } },
            { "corner", LayoutKind::ScreenWithCameraCorner { std::nullopt, LayoutSource { VideoContentKind::Camera, 1 } },
                r::layout_kind::CornerOverlay { "Screen:0", "Camera:1", r::corner::BottomRight {} } },
            { "side", LayoutKind::ScreenWithCameraSide { LayoutSource { std::nullopt, 3 }, std::nullopt },
                r::layout_kind::Side { "Unknown:3", "Camera:0", r::side_position::After {} } },
            { "custom", LayoutKind::Custom { { CustomLayoutSource { "x", -1, -2, -3, 4, -5, true } } },
                r::layout_kind::Custom { { r::CustomLayoutSource { "x", -1, -2, 0, 4, 0, true } } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(convert_layout_kind(c.kind) == c.expected);
        }
    }

    // A missing project is an empty timeline for the first build and an
    // error that keeps the previous timeline for a refresh.
    TEST(RenderTimeline, AdapterOverAStoreReplica)
    {
        auto runtime = test_support::current_thread();
        auto b = rich_project();
        Store replica;
        replica.root.projects["p"] = b.project;
        // The provider takes the store by value, so each of the two has its own copy. Changes made
        // through `provider->store()` reach neither `replica` nor `missing`.
        auto provider = std::make_shared<StoreProjectProvider>("p", replica);
        auto missing = std::make_shared<StoreProjectProvider>("other", replica);

        auto empty = runtime->block_on(TimelineAdapter::render_timeline(missing, true));
        ASSERT_TRUE(empty);
        // Equality with a fresh timeline also shows that a missing project gets no background,
        // unlike a project without scenes.
        EXPECT_EQ(json(empty->timeline()), json(r::make_timeline()));
        EXPECT_EQ(empty->duration(), 0.0);

        auto adapter = runtime->block_on(TimelineAdapter::render_timeline(provider, true));
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->duration(), 4.0);
        // This is l1, the selected layout, and the adapter was built with selected transitions
        // turned off.
        EXPECT_FALSE(adapter->timeline().layout->segments[0]->transition);
        auto before = json(adapter->timeline());

        // A patch shortens the project: the refresh picks it up.
        runtime->block_on([](std::shared_ptr<StoreProjectProvider> provider) -> asio::awaitable<void> {
            // The provider is a parameter and not a capture: parameters are copied into the
            // coroutine's frame, while captures stay in the lambda object. The lock ends with this
            // coroutine, before the refresh asks for the same mutex.
            auto store = co_await provider->store().lock();
            store->root.projects["p"].scenes["s"].timeline.segments.erase("v1");
        }(provider));
        auto refreshed = runtime->block_on(adapter->refresh());
        // `refresh` returns an error or nothing, so an empty result means success.
        EXPECT_FALSE(refreshed);
        // With v1 gone, a2 ends last: it starts at 2 s and lasts 1.5 s.
        EXPECT_EQ(adapter->duration(), 3.5);
        auto shortened = json(adapter->timeline());
        EXPECT_NE(shortened, before);

        runtime->block_on([](std::shared_ptr<StoreProjectProvider> provider) -> asio::awaitable<void> {
            auto store = co_await provider->store().lock();
            store->root.projects.clear();
        }(provider));
        auto gone = runtime->block_on(adapter->refresh());
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->kind(), ProjectProviderError::Kind::ProjectNotFound);
        EXPECT_EQ(gone->to_string(), "Project not found");
        EXPECT_EQ(gone->debug(), "ProjectNotFound");
        // The kept state is the one of the last successful refresh, not the one of the first
        // build, which lasted 4 s.
        EXPECT_EQ(adapter->duration(), 3.5);
        EXPECT_EQ(json(adapter->timeline()), shortened);

        // The wrapped error's text includes its context, and both forms must pass it on in full.
        auto other = ProjectProviderError::other(Error("inner").context("outer"));
        EXPECT_EQ(other.to_string(), "outer: inner");
        EXPECT_EQ(other.debug(), "Other(outer: inner)");
    }

    // The export's provider: the project value yields itself, and the
    // guard's lifetime does not hold anything another reader waits for.
    TEST(RenderTimeline, AdapterOverAProjectValue)
    {
        auto runtime = test_support::current_thread();
        auto project = rich_project().project;
        // The provider gets its own copy, so `project` can still be used below to generate the
        // timeline directly.
        auto provider = std::make_shared<ProjectValueProvider>(project);
        auto adapter = runtime->block_on(TimelineAdapter::render_timeline(provider, false));
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->duration(), 4.0);
        // The adapter must add nothing of its own: the same project and flag give the same
        // document as a direct call.
        EXPECT_EQ(json(adapter->timeline()), json(generate_video_layers(project, false)->timeline));
        EXPECT_TRUE(adapter->timeline().layout->segments[0]->transition);
        // A second read of the same value succeeds, since handing out a guard does not use up the
        // project.
        EXPECT_FALSE(runtime->block_on(adapter->refresh()));
    }

}
}
