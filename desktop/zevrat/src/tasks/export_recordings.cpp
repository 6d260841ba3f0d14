// Exports the raw recordings of every take the scene timelines use into a
// new folder: one file per recorded source ("S<scene>_T<take>_<source>.mp4"
// or ".wav"), or, when asked, a take's camera picture with its microphone
// sound in one video. Every file is decoded from its clip's start and
// encoded anew by the muxer, one at a time on the blocking pool. The folder
// is filled under a temporary name and takes its own once every file is
// whole; a failure or a cancel removes it with all it held. A project with
// no take on a timeline has nothing to export and makes no folder.

#include <zevrat/tasks/export_names.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <zevrat/tasks/generated/tasks.hpp>

#include "tasks/blocking.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/muxer/muxer.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_core/collections.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <memory>
#include <set>

namespace zevrat::tasks::export_recordings {

namespace {

    constexpr char const* log_target = "zevrat::tasks::export_recordings";
    constexpr std::size_t progress_capacity = 16;
    constexpr char const* nothing_to_export
        = "Nothing to export: no recording of this project is used on a scene's timeline";

    struct Input {
        std::filesystem::path path;
        double start_offset = 0.0;
    };

    // One output file, decided before anything is written.
    struct RecordingGroup {
        std::vector<store::ProjectSource const*> sources;
        std::optional<Input> audio;
        std::optional<Input> video;
        std::size_t scene_index = 0;
        std::size_t take_index = 0;
    };

    std::set<std::string, std::less<>> takes_on_timeline(store::Scene const& scene)
    {
        std::set<std::string, std::less<>> takes;
        for (auto const& [id, segment] : scene.timeline.segments) {
            if (auto const* video = segment.kind.get_if<store::SceneTimelineSegmentKind::VideoClip>())
                takes.insert(video->take_id);
            else if (auto const* audio = segment.kind.get_if<store::SceneTimelineSegmentKind::AudioClip>())
                takes.insert(audio->take_id);
        }
        return takes;
    }

    // The merged camera and microphone pair of a take, if it has one; adds
    // both clip ids to `handled`. A take's clips are gone through in key
    // order, so "first" is the clip with the smallest id.
    std::optional<RecordingGroup> merged_pair(
        store::Project const& project, store::Take const& take, std::set<std::string, std::less<>>& handled)
    {
        std::vector<store::Clip const*> qualifying;
        for (auto const& [id, clip] : take.clips) {
            if (store_core::map_get(project.sources, clip.source) && store_core::map_get(project.medias, clip.media))
                qualifying.push_back(&clip);
        }
        auto source_of = [&](store::Clip const* clip) { return store_core::map_get(project.sources, clip->source); };
        auto media_of = [&](store::Clip const* clip) { return store_core::map_get(project.medias, clip->media); };
        auto first = [&](auto const& test) -> store::Clip const* {
            auto found = std::find_if(qualifying.begin(), qualifying.end(), test);
            return found == qualifying.end() ? nullptr : *found;
        };
        auto const* video
            = first([&](auto const* c) { return source_of(c)->kind.template is<store::SourceKind::Camera>(); });
        if (!video)
            video = first([&](auto const* c) { return media_of(c)->kind == store::MediaKind::Video; });
        if (!video)
            return std::nullopt;
        auto const* audio = first([&](auto const* c) {
            return c != video && source_of(c)->kind.template is<store::SourceKind::Microphone>();
        });
        if (!audio)
            audio = first([&](auto const* c) { return c != video && media_of(c)->kind == store::MediaKind::Audio; });
        if (!audio || !media_of(video)->location || !media_of(audio)->location)
            return std::nullopt;
        RecordingGroup group;
        group.sources = { source_of(video), source_of(audio) };
        group.video = Input { path_text_to_bytes(*media_of(video)->location), video->start_offset };
        group.audio = Input { path_text_to_bytes(*media_of(audio)->location), audio->start_offset };
        handled.insert(video->id);
        handled.insert(audio->id);
        return group;
    }

    std::vector<RecordingGroup> collect_groups(store::Project const& project, bool merge)
    {
        std::vector<RecordingGroup> groups;
        auto const scenes = store::scenes_in_order(project);
        for (std::size_t scene_index = 0; scene_index < scenes.size(); ++scene_index) {
            auto const& scene = *scenes[scene_index];
            auto const used = takes_on_timeline(scene);
            std::vector<store::Take const*> takes;
            for (auto const& [id, take] : scene.takes)
                takes.push_back(&take);
            std::stable_sort(takes.begin(), takes.end(),
                [](auto const* a, auto const* b) { return std::strong_order(a->started_at, b->started_at) < 0; });
            for (std::size_t take_index = 0; take_index < takes.size(); ++take_index) {
                auto const& take = *takes[take_index];
                if (!used.contains(take.id))
                    continue;
                std::set<std::string, std::less<>> handled;
                if (merge && !take.clips.empty()) {
                    if (auto pair = merged_pair(project, take, handled)) {
                        pair->scene_index = scene_index;
                        pair->take_index = take_index;
                        groups.push_back(std::move(*pair));
                    }
                }
                for (auto const& [id, clip] : take.clips) {
                    if (handled.contains(id))
                        continue;
                    auto const* media = store_core::map_get(project.medias, clip.media);
                    auto const* source = store_core::map_get(project.sources, clip.source);
                    if (!media || !media->location || !source)
                        continue;
                    RecordingGroup group;
                    group.sources = { source };
                    Input input { *media->location, clip.start_offset };
                    if (media->kind == store::MediaKind::Audio)
                        group.audio = std::move(input);
                    else
                        group.video = std::move(input);
                    group.scene_index = scene_index;
                    group.take_index = take_index;
                    groups.push_back(std::move(group));
                }
            }
        }
        return groups;
    }

    std::string file_name_of(RecordingGroup const& group)
    {
        std::string names;
        for (auto const* source : group.sources) {
            if (!names.empty())
                names += '_';
            names += util::directory::sanitize_file_name(source->name);
        }
        return fmt::format(
            "S{}_T{}_{}.{}", group.scene_index + 1, group.take_index + 1, names, group.video ? "mp4" : "wav");
    }

    // Hands each fraction of group `index` of `count` to the main process as
    // a share of the whole export, until the muxer drops its sender, this
    // task falls behind the channel or the export is cancelled (the muxer
    // then ends at its next report, which nobody receives).
    asio::awaitable<void> forward_progress(rt::BroadcastReceiver<float> receiver, task::SharedTaskContext context,
        std::size_t index, std::size_t count, rt::CancellationToken cancellation)
    {
        for (;;) {
            auto next = co_await rt::select(receiver, cancellation);
            if (next.index() == 1)
                co_return;
            auto const* fraction = std::get_if<float>(&std::get<0>(next));
            if (!fraction)
                co_return;
            double percentage = double(index) / double(count) + double(*fraction) / double(count);
            auto update = std::make_shared<ExportRecordingsTaskUpdate>(
                forms::ExportRecordingsTaskUpdate(forms::export_recordings_update::Progress { percentage }));
            if ((co_await context->send_update(std::move(update))).is_error())
                co_return;
        }
    }

    // Runs the muxer on the blocking pool and hands its outcome on; the job
    // runs to its end even when nobody waits for it any more, and holds the
    // folder it writes into until then, so that a folder given up is
    // removed only once nothing writes into it.
    asio::awaitable<void> run_mux(
        muxer::MuxerArgs args, rt::OneshotSender<Result<void>> done, std::shared_ptr<ReplacedFile> folder)
    {
        auto job = [args = std::move(args), folder = std::move(folder)]() mutable {
            auto muxed = muxer::mux(std::move(args));
            folder.reset();
            return muxed;
        };
        co_await run_blocking_into(std::move(job), "background task failed", std::move(done));
    }

}

asio::awaitable<task::TaskBodyOutcome<ExportRecordingsTask::Result>> ExportRecordingsTask::run(
    Args const& args, task::SharedTaskContext context)
{
    auto const& project = args.project;
    ZV_INFO(log_target, "Exporting recordings for project {}", project.name);
    auto const groups = collect_groups(project, args.options.merge_audio_and_video.value_or(false));
    // A take the timeline uses is exported with every recording of it: one
    // missing, without a file or not the one recorded refuses the export,
    // naming each, before anything is made.
    std::vector<store::Media const*> used;
    for (auto const* scene : store::scenes_in_order(project)) {
        auto const takes = takes_on_timeline(*scene);
        for (auto const& [take_id, take] : scene->takes)
            if (takes.contains(take_id))
                for (auto const& [clip_id, clip] : take.clips)
                    if (store_core::map_get(project.sources, clip.source))
                        used.push_back(store_core::map_get(project.medias, clip.media));
    }
    auto all = co_await rt::spawn_blocking([&used] { return check_media_recordings(used); });
    if (all.is_error())
        co_return task::TaskError::other(all.error().to_string());
    if (groups.empty())
        co_return task::TaskError::other(nothing_to_export);
    // Every recording is checked before anything is read or made (a FIFO
    // would hold the muxer's open, an empty or undecodable one would leave
    // a file without it), and each again once it was read: one cut since
    // ended early.
    std::vector<std::vector<CheckedRecording>> checked(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (auto const* input : { &groups[i].video, &groups[i].audio }) {
            if (!*input)
                continue;
            auto const found = std::find_if(all->begin(), all->end(),
                [&](CheckedRecording const& recording) { return recording.path == (*input)->path; });
            if (found != all->end()) {
                checked[i].push_back(*found);
                continue;
            }
            auto recording = co_await rt::spawn_blocking([path = (*input)->path] { return check_recording(path); });
            if (recording.is_error())
                co_return task::TaskError::other(recording.error().to_string());
            checked[i].push_back(std::move(recording).value());
        }
    auto started = start_export_dir(args.output_dir, project.name);
    if (started.is_error())
        co_return task::TaskError::other(started.error().to_string());
    auto const folder = std::make_shared<ReplacedFile>(std::move(started).value());
    auto const export_dir = folder->target();
    ZV_INFO(log_target, "Exporting recordings to {}", export_dir.string());

    auto const cancellation = context->cancellation();
    auto executor = co_await asio::this_coro::executor;
    ExportNames names;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto const& group = groups[i];
        ZV_INFO(log_target, "Exporting group {} of {}", i + 1, groups.size());
        auto const output = folder->path() / names.claim(file_name_of(group), log_target);

        auto [progress, progress_receiver] = rt::broadcast<float>(progress_capacity);
        rt::spawn(executor, "export recordings progress",
            forward_progress(std::move(progress_receiver), context, i, groups.size(), cancellation));
        muxer::MuxerArgs mux_args;
        mux_args.output_path = output;
        if (group.audio)
            mux_args.audio_input = muxer::MuxerInput { group.audio->path, group.audio->start_offset };
        if (group.video)
            mux_args.video_input = muxer::MuxerInput { group.video->path, group.video->start_offset };
        mux_args.progress = std::move(progress);
        mux_args.prefer_hardware
            = group.video.has_value() && args.preferred_video_encoder == store::VideoEncoderKind::Hardware;

        auto [done, done_receiver] = rt::oneshot<zevrat::Result<void>>();
        rt::spawn(executor, "export recordings mux", run_mux(std::move(mux_args), std::move(done), folder));
        auto event = co_await rt::select(done_receiver, cancellation);
        if (event.index() == 1) {
            ZV_INFO(log_target, "Received cancel signal, terminating export recordings task...");
            // The muxer stops at its next report; the folder goes with it.
            (void)co_await done_receiver.recv();
            co_return task::TaskError::cancelled();
        }
        auto outcome = std::move(std::get<0>(event));
        // A recording cut while it was read is the reason told, whether the
        // muxer failed on it (naming no file) or ended early.
        for (auto const& input : checked[i])
            if (auto whole = check_still_whole(input); whole.is_error())
                co_return task::TaskError::other(whole.error().to_string());
        if (outcome.is_error())
            co_return task::TaskError::other(outcome.error().to_string());
        if (auto muxed = std::move(outcome).value(); muxed.is_error())
            co_return task::TaskError::other(muxed.error().to_string());
    }
    if (auto committed = folder->commit(); committed.is_error())
        co_return task::TaskError::other(committed.error().to_string());
    forms::ExportRecordingsTaskResult result;
    result.export_dir = export_dir;
    co_return Result(std::move(result));
}

}
