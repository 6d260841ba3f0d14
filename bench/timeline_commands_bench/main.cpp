// The timeline edits a user performs all day, each run end to end through the
// store manager on a 20-scene project of 500 segments per scene, beside one
// resolution of that project's timeline: an edit resolves it once, so about
// four resolutions' worth is the ceiling to aim at. Then retyping a stretch of
// a 100 000-token transcription beside one copy of that transcription's
// tokens.
//
// Each scene plays one take in 125 one-second slots on four lanes: a screen
// clip grouped with a microphone clip, and a camera clip grouped with a
// second, overlapping microphone clip. Every command is timed from the same
// starting project: it is applied, then undone, and only the apply counts.

#include "../common/bench_main.hpp"
#include "../common/command_timing.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/store_manager/resolve.hpp>

namespace timeline_commands_bench {

using namespace zevrat;
using namespace zevrat::store;
using commands::CommandKind;

namespace {

constexpr int scene_count = 20;
constexpr int slots = 125;
constexpr int tokens = 100000;

// Keeps the timed work from being optimised away.
volatile std::size_t sink;

struct Lane {
    std::string_view name;
    std::string_view source;
    bool audio;
    std::optional<VideoContentKind> content;
};
constexpr Lane lanes[] = {
    { "screen", "screen", false, VideoContentKind::Screen },
    { "mic", "mic", true, std::nullopt },
    { "camera", "camera", false, VideoContentKind::Camera },
    { "mic2", "mic", true, std::nullopt },
};

std::string segment_id(Lane const& lane, int slot)
{
    return fmt::format("{}-{}", lane.name, slot);
}

Project build_project()
{
    Project project = new_project();
    project.id = "bench";
    for (auto [id, kind] : { std::pair { "screen", SourceKind { SourceKind::Screen { false } } },
             std::pair { "camera", SourceKind { SourceKind::Camera {} } },
             std::pair { "mic", SourceKind { SourceKind::Microphone {} } } }) {
        auto& source = project.sources[id];
        source.id = id;
        source.seq.value = id;
        source.kind = kind;
    }
    for (int s = 0; s < scene_count; ++s) {
        Scene scene;
        scene.id = fmt::format("scene-{}", s);
        scene.seq.value = fmt::format("{:04}", s);
        Take take;
        take.id = "take";
        for (auto const& lane : lanes) {
            Media media;
            media.id = fmt::format("{}-{}", scene.id, lane.name);
            media.duration = 400.0;
            if (s == 0 && lane.name == "mic") {
                Transcription transcription;
                auto& words = transcription.segments.emplace_back().tokens;
                words.reserve(tokens);
                for (int t = 0; t < tokens; ++t)
                    words.push_back({ "word", t * 0.3, t * 0.3 + 0.25 });
                media.transcription_status
                    = TranscriptionStatus { TranscriptionStatus::Success { std::move(transcription) } };
            }
            Clip clip;
            clip.id = std::string(lane.name);
            clip.media = media.id;
            clip.source = std::string(lane.source);
            take.clips.emplace(clip.id, std::move(clip));
            project.medias.emplace(media.id, std::move(media));
        }
        for (int slot = 0; slot < slots; ++slot) {
            for (std::size_t l = 0; l < std::size(lanes); ++l) {
                auto const& lane = lanes[l];
                SceneTimelineSegment segment;
                segment.id = segment_id(lane, slot);
                segment.start = slot;
                segment.duration = 1.0;
                segment.group = fmt::format("group-{}-{}", slot, l / 2);
                if (lane.audio) {
                    segment.kind = SceneTimelineSegmentKind::AudioClip { .scene_id = scene.id,
                        .take_id = take.id,
                        .clip_id = std::string(lane.name),
                        .clip_start = 10.0 + slot,
                        .content_kind = AudioContentKind::Microphone };
                } else {
                    segment.kind = SceneTimelineSegmentKind::VideoClip { .scene_id = scene.id,
                        .take_id = take.id,
                        .clip_id = std::string(lane.name),
                        .clip_start = 10.0 + slot,
                        .content_kind = lane.content };
                }
                scene.timeline.segments.emplace(segment.id, std::move(segment));
            }
        }
        scene.takes.emplace(take.id, std::move(take));
        project.scenes.emplace(scene.id, std::move(scene));
    }
    return project;
}

TimelinePosition at(double seconds)
{
    return TimelinePosition { TimelinePosition::Absolute { seconds } };
}

TimelineRange between(double start, double end)
{
    return TimelineRange { at(start), at(end), std::nullopt };
}

TimelineSelection sel(int scene, std::string_view lane, int slot)
{
    return TimelineSelection { fmt::format("scene-{}", scene), fmt::format("{}-{}", lane, slot) };
}

}

} // namespace timeline_commands_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace timeline_commands_bench;
    auto project = build_project();
    bench::CommandBench bench;
    if (!bench.open(project))
        return 1;

    auto resolve_ms = bench::best_ms(5, [&] { sink = store_manager::resolve(project).scenes.size(); });

    // Scene 10 starts at 1250 s; slot 60 of it at 1310 s.
    constexpr double slot_start = 10 * slots + 60;
    struct Measured {
        std::string_view name;
        CommandKind kind;
        Scope scope = ProjectScope { "bench" };
    };
    Measured const edits[] = {
        { "right trim", CommandKind::ProjectTimelineClipRightTrim {
                            between(slot_start + 0.5, slot_start + 1), { sel(10, "screen", 60) }, true } },
        { "left untrim with shift", CommandKind::ProjectTimelineClipLeftUntrim {
                                        between(slot_start - 0.5, slot_start), { sel(10, "screen", 60) }, true } },
        { "range cut", CommandKind::ProjectTimelineCutRange {
                           between(slot_start + 0.25, slot_start + 0.75), std::nullopt, true } },
        { "move", CommandKind::ProjectTimelineMove { at(slot_start + 10.5), { sel(10, "screen", 60) } } },
        { "split", CommandKind::ProjectTimelineSplit { at(slot_start + 0.5), std::nullopt } },
        { "delete", CommandKind::ProjectTimelineDelete { { sel(10, "screen", 60), sel(10, "mic", 60) }, true } },
        { "add take", CommandKind::ProjectTimelineTakeAddToScene { "scene-10", "take", true },
            SceneScope { .scene_id = "scene-11", .project_id = "bench" } },
    };


    fmt::print("project: {} scenes x {} segments (4 lanes, grouped video and audio pairs)\n", scene_count, slots * 4);
    fmt::print("{:<34} {:>10.3f} ms\n", "resolve", resolve_ms);
    for (auto const& edit : edits) {
        double ms = bench.best_apply_ms(edit.kind, edit.scope, "bench");
        fmt::print("{:<34} {:>10.3f} ms  {:>5.2f}x resolve\n", edit.name, ms, ms / resolve_ms);
    }

    auto const& media = project.medias.at("scene-0-mic");
    auto const& transcription
        = std::get<TranscriptionStatus::Success>(media.transcription_status->value).transcription;
    // The tokens are kept in shared chunks, so copying a `Transcription`
    // copies a few pointers; the yardstick is one copy of its tokens
    // themselves, what the change would cost if it copied them all once.
    auto copy_ms = bench::best_ms(5, [&] {
        auto const& words = transcription.segments.front().tokens;
        std::vector<TranscriptionToken> copy;
        copy.reserve(words.size());
        for (auto const& chunk : words.chunks())
            copy.insert(copy.end(), chunk->begin(), chunk->end());
        sink = copy.size();
    });
    auto change_ms = bench.best_apply_ms(CommandKind::ProjectTimelineTranscriptionChangeText {
                                             between(0, 1), std::vector { sel(0, "mic", 0) }, "one two three" },
        ProjectScope { "bench" }, "bench");
    fmt::print("{:<34} {:>10.3f} ms\n", fmt::format("copy of {} tokens", tokens), copy_ms);
    fmt::print("{:<34} {:>10.3f} ms  {:>5.2f}x the copy\n", "transcript change_text", change_ms, change_ms / copy_ms);
    return 0;
}
