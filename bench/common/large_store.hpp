// The large store both store benchmarks measure: projects of scenes with
// timelines, and medias with long transcripts. Header-only; a bench includes
// it by its path relative to its own folder.
#pragma once

#include <zevrat/store/store.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace zevrat::bench {

struct LargeStoreShape {
    int projects = 5;
    int scenes = 50;
    int segments = 200;
    int medias = 4;
    int tokens = 100000;
    // Takes per scene, each of one clip of a media; with any, every clip
    // segment names a take of its own scene (by turns) and its clip, so the
    // clips resolve as in a recorded project.
    int takes = 0;
};

// A one-second screen clip starting at `start`.
inline store::SceneTimelineSegment clip_segment(std::string id, double start)
{
    store::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = 1.0;
    s.kind = store::SceneTimelineSegmentKind::VideoClip { "scene", "take", "clip", 0.0, std::nullopt,
        store::VideoContentKind::Screen };
    return s;
}

// Every media gets a single transcript segment of `shape.tokens` words when
// `with_transcripts` is set, and no transcription status otherwise.
inline store::Store build_large_store(LargeStoreShape const& shape, bool with_transcripts)
{
    using namespace zevrat::store;
    Store store;
    for (int p = 0; p < shape.projects; ++p) {
        Project project;
        project.id = fmt::format("project-{}", p);
        for (int s = 0; s < shape.scenes; ++s) {
            Scene scene;
            scene.id = fmt::format("scene-{}", s);
            scene.seq.value = fmt::format("{:04}", s);
            for (int t = 0; t < shape.takes; ++t) {
                Take take;
                take.id = fmt::format("take-{}", t);
                Clip clip;
                clip.id = "clip";
                clip.media = fmt::format("media-{}", shape.medias > 0 ? t % shape.medias : 0);
                clip.duration = 1.0;
                take.clips.emplace(clip.id, std::move(clip));
                scene.takes.emplace(take.id, std::move(take));
            }
            for (int g = 0; g < shape.segments; ++g) {
                auto id = fmt::format("segment-{}", g);
                auto segment = clip_segment(id, g);
                if (shape.takes > 0) {
                    auto& clip = std::get<SceneTimelineSegmentKind::VideoClip>(segment.kind.value);
                    clip.scene_id = scene.id;
                    clip.take_id = fmt::format("take-{}", g % shape.takes);
                }
                scene.timeline.segments.emplace(id, std::move(segment));
            }
            project.scenes.emplace(scene.id, std::move(scene));
        }
        for (int m = 0; m < shape.medias; ++m) {
            Media media;
            media.id = fmt::format("media-{}", m);
            if (with_transcripts) {
                Transcription transcription;
                auto& tokens = transcription.segments.emplace_back().tokens;
                tokens.reserve(static_cast<std::size_t>(shape.tokens));
                for (int t = 0; t < shape.tokens; ++t)
                    tokens.push_back({ "word", t * 0.3, t * 0.3 + 0.25 });
                media.transcription_status
                    = TranscriptionStatus { TranscriptionStatus::Success { std::move(transcription) } };
            }
            project.medias.emplace(media.id, std::move(media));
        }
        store.root.projects.emplace(project.id, std::move(project));
    }
    return store;
}

}
