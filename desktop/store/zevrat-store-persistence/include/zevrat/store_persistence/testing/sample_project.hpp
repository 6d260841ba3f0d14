/*
 * Builds a ProjectRecord from counters alone, with no clock or random input, so the same
 * SampleSize gives an equal record on each call. make_sample_project adds the sources first, then
 * walks scenes, takes and clips, creating one media beside each clip and the segments after the
 * takes. Remainder tests on the running numbers decide which optional fields are absent. sorted
 * brings two records into the same order before they are compared.
 */
#pragma once

// A project of chosen size with realistic rows and JSON texts, for the
// save/load tests and the persistence benchmark.

#include <zevrat/store_persistence/project.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::store_persistence::testing {

// Counts are per parent, so they multiply: the defaults give 3 * 2 * 2 = 12 clips with 12 medias,
// 6 of them audio, and 3 * 4 = 12 segments.
struct SampleSize {
    int scenes { 3 };
    int takes_per_scene { 2 };
    int clips_per_take { 2 };
    int segments_per_scene { 4 };
    int sources { 3 };
    // One media per clip; every second one is audio with a transcription.
    int tokens_per_transcription { 5 };
};

// One segment holding `tokens` tokens; zero gives an empty token list. The seed shifts the words
// so that medias differ: with seed 1, token 0 is " word1" from 0.25 to 0.5.
inline std::string transcription_json(int tokens, int seed)
{
    std::string json = R"({"kind":"Success","transcription":{"segments":[{"tokens":[)";
    for (int t = 0; t < tokens; ++t) {
        if (t)
            json += ',';
        // Doubled braces are fmt's escape for literal ones; the plain literals before and after
        // the loop are not formatted and use single braces.
        json += fmt::format(R"({{"text":" word{}","start":{}.25,"end":{}.5}})", (t + seed) % 97, t, t);
    }
    json += "]}]}}";
    return json;
}

inline ProjectRecord make_sample_project(SampleSize const& size)
{
    // The quotes and the non-ASCII letter make the name a check on text handling as well.
    ProjectRecord project { .id = "project-1", .name = "Sample \"project\" é" };
    // Runs over the whole project and never restarts per scene, which keeps media ids unique.
    int media_number = 0;
    for (int s = 0; s < size.sources; ++s) {
        // Source 0 is the screen with affinities, source 1 has a configuration and source 2 is
        // disabled, so fewer than three sources leave some of these cases out.
        project.sources.push_back({
            .id = fmt::format("source-{}", s),
            .name = fmt::format("Source {}", s),
            .kind = s == 0 ? R"({"kind":"Screen","is_window":false})" : R"({"kind":"Camera"})",
            .seq = fmt::format("a{}", s),
            .enabled = s != 2,
            .preferred_source_affinities = s == 0 ? R"(["display:0","x"])" : "[]",
            .preferred_source_configuration = s == 1
                ? std::optional<std::string>(R"({"kind":"Camera","width":1280,"height":720,"framerate":30.0})")
                : std::nullopt,
        });
    }
    for (int sc = 0; sc < size.scenes; ++sc) {
        // The number in seq is padded to four digits so that text order equals numeric order:
        // "a0002" sorts before "a0010".
        SceneRecord scene {
            .id = fmt::format("scene-{}", sc),
            .seq = fmt::format("a{:04}", sc),
            .name = sc % 2 ? std::optional<std::string>(fmt::format("Scene {}", sc)) : std::nullopt,
            .script = sc % 3 ? std::optional<std::string>(R"({"type":"doc","content":[]})") : std::nullopt,
        };
        for (int t = 0; t < size.takes_per_scene; ++t) {
            TakeRecord take {
                .id = fmt::format("take-{}-{}", sc, t),
                .name = t % 2 ? std::optional<std::string>(fmt::format("Take {}", t)) : std::nullopt,
                .started_at = 1700000000.125 + t,
                .ended_at = t % 2 ? std::nullopt : std::optional<double>(1700000010.5 + t),
            };
            for (int c = 0; c < size.clips_per_take; ++c) {
                auto media_id = fmt::format("media-{}", media_number);
                bool audio = media_number % 2 == 1;
                // Media 4, for example, is a video with an error status, a duration of 16.75 and
                // hidden_cursor true.
                project.medias.push_back({
                    .id = media_id,
                    .kind = audio ? R"({"kind":"Audio"})" : R"({"kind":"Video"})",
                    .status = media_number % 5 == 4 ? R"({"kind":"Error","error":"lost"})" : R"({"kind":"Ready"})",
                    .source = fmt::format("device-{}", c),
                    .project_source = fmt::format("source-{}", c % std::max(size.sources, 1)),
                    .duration = media_number % 7 ? std::optional<double>(12.75 + media_number) : std::nullopt,
                    .transcription_status = audio
                        ? std::optional<std::string>(transcription_json(size.tokens_per_transcription, media_number))
                        : std::nullopt,
                    .hidden_cursor = media_number % 3 == 0 ? std::nullopt : std::optional<bool>(media_number % 3 == 1),
                });
                ++media_number;
                take.clips.push_back({
                    .id = fmt::format("clip-{}-{}-{}", sc, t, c),
                    .media = media_id,
                    .source = fmt::format("source-{}", c),
                    .start_offset = 0.1 * c,
                    .duration = c % 2 ? std::nullopt : std::optional<double>(9.5),
                });
            }
            scene.takes.push_back(std::move(take));
        }
        for (int g = 0; g < size.segments_per_scene; ++g) {
            // Groups leave out each third segment: 0 has none, 1 and 2 share group-0, 3 has none,
            // 4 and 5 share group-1. The order starts at -2 to cover negative values.
            scene.segments.push_back({
                .id = fmt::format("segment-{}-{}", sc, g),
                .start = 0.5 * g,
                .duration = 0.5,
                .edited = g % 2 == 1,
                .group = g % 3 ? std::optional<std::string>(fmt::format("group-{}", g / 3)) : std::nullopt,
                .kind = fmt::format(
                    R"({{"kind":"VideoClip","scene_id":"scene-{}","take_id":"take-{}-0","clip_id":"clip-{}-0-0","clip_start":{}.0,"collapse_group_id":null,"content_kind":{{"kind":"Screen"}}}})",
                    sc, sc, sc, g),
                .order = g - 2,
                .created_at = 1700000000.0 + g,
            });
        }
        project.scenes.push_back(std::move(scene));
    }
    return project;
}

// The record with every list sorted by id: the order of rows in the file
// carries no meaning, so comparisons go through this.
inline ProjectRecord sorted(ProjectRecord project)
{
    // Ids compare as text, so "take-0-10" precedes "take-0-2"; that is enough for comparing,
    // provided ids are unique within a list.
    auto by_id = [](auto const& a, auto const& b) { return a.id < b.id; };
    for (auto& scene : project.scenes) {
        for (auto& take : scene.takes)
            std::sort(take.clips.begin(), take.clips.end(), by_id);
        std::sort(scene.takes.begin(), scene.takes.end(), by_id);
        std::sort(scene.segments.begin(), scene.segments.end(), by_id);
    }
    std::sort(project.scenes.begin(), project.scenes.end(), by_id);
    std::sort(project.medias.begin(), project.medias.end(), by_id);
    std::sort(project.sources.begin(), project.sources.end(), by_id);
    return project;
}

}
