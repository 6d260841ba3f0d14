// Starting a recording of the recorder's active target: once the recorder
// is ready, one media per target source gets a file in the project's medias
// folder, the take with those medias and one clip each goes to the store
// through `take.create`, becomes the active take, and the recording actor is
// asked to start. The handler waits for nothing after its sends: the
// recording actor reports how the start went. A start that cannot begin
// because the recorder did not get ready in time, or because the project's
// folder cannot be reached, is told to the user ("Recording could not
// start") besides failing the handler. A start while the recorder has an
// active take (one starting or recording) does nothing and fails the handler.

#include "process/main/runtime/actors/command/effect_handlers.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/recording/recording_actor.hpp"

#include "process/main/runtime/selectors/source.hpp"
#include "util/wait.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>


#include <filesystem>
#include <set>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    using selectors::source::SelectedRecordingSource;

    // What one look at a ready recorder copies out of the store.
    struct ReadyTarget {
        std::vector<SelectedRecordingSource> sources;
        store::RecorderTarget target;
        store::VideoEncoderKind encoder = store::VideoEncoderKind::Hardware;
        bool preserve_original_cursor = false;
    };

    util::wait::Step<ReadyTarget> ready_target(store::Store const& store)
    {
        auto const& root = store.root;
        // A take that is starting or recording has its stop to come: a second
        // start is refused rather than queued behind it.
        if (root.recorder.active_take)
            return Error("Requested to start recording while a take is being recorded");
        if (!root.recorder.status.is<store::RecorderStatus::Ready>())
            return std::optional<ReadyTarget>();
        auto selected = selectors::source::recording_target(root);
        if (auto* failed = std::get_if<selectors::source::SourceSelectionError>(&selected))
            return Error(failed->to_string());
        return std::optional<ReadyTarget>(ReadyTarget { std::get<0>(std::move(selected)), *root.recorder.active_target,
            root.settings.preferred_video_encoder, root.settings.preserve_original_cursor });
    }

    asio::awaitable<void> could_not_start(CommandSender commands, std::string reason)
    {
        co_await notification::tell(handler_log_target, std::move(commands), store::NotificationKind::Failure,
            actors::recording::not_started_title, std::move(reason));
    }

}

StartRecordingOptions StartRecordingOptions::with_defaults() &&
{
    if (!uuids)
        uuids = store_handlers::random_uuids();
    if (!wall_clock)
        wall_clock = store_handlers::system_wall_clock();
    return std::move(*this);
}

asio::awaitable<Result<void>> start_recording(store_manager::StoreManager store_manager, CommandSender commands,
    recording::RecordingActorHandle recording, std::optional<project::ProjectActorHandle> projects,
    StartRecordingOptions options)
{
    options = std::move(options).with_defaults();
    bool refused = false;
    std::function<util::wait::Step<ReadyTarget>(store::Store const&)> condition = [&](store::Store const& store) {
        auto step = ready_target(store);
        refused = step.is_error();
        return step;
    };
    auto waited = co_await util::wait::wait_until<ReadyTarget>(store_manager, options.ready_limit, condition);
    if (waited.is_error()) {
        if (!refused)
            co_await could_not_start(commands, co_await actors::recording::not_ready_reason(store_manager,
                std::chrono::duration_cast<std::chrono::seconds>(options.ready_limit)));
        co_return std::move(waited).error();
    }
    auto ready = std::move(waited).value();

    // Two project sources on one capture source would give the capture one
    // destination for two medias, and leave the other media recording for
    // good: refuse before anything is created.
    std::set<std::string> bound;
    for (auto const& source : ready.sources) {
        if (!bound.insert(source.source).second)
            co_return Error("Requested to start recording with duplicate source bindings");
    }

    if (!projects)
        co_return Error("Project not found");
    ZV_CO_TRY(auto open, co_await projects->open_projects());
    auto project = open.find(ready.target.project_id);
    if (project == open.end())
        co_return Error("Project not found");
    // A take is never written where the project's folder was: another folder
    // may have taken that path. The user is told why nothing records.
    if (project->second.unreachable) {
        co_await could_not_start(commands, *project->second.unreachable);
        co_return Error(*project->second.unreachable);
    }
    auto const medias_path = project->second.medias_path;
    // A `medias` renamed or removed under the open project (its takes'
    // medias went with their files): the take records into a `medias` made
    // afresh in the project's folder as it is now.
    if (std::error_code unknown;
        std::filesystem::symlink_status(medias_path, unknown).type() == std::filesystem::file_type::not_found) {
        std::error_code failed;
        if (std::filesystem::create_directory(medias_path, failed))
            ZV_INFO(handler_log_target, "The project's medias folder is gone, made it afresh: {}",
                quoted_text(medias_path.string()));
        else if (failed)
            ZV_WARN(handler_log_target, "The project's medias folder is gone and could not be made again: {}: {}",
                quoted_text(medias_path.string()), failed.message());
    }

    char const* video_extension = ready.encoder == store::VideoEncoderKind::HardwareLegacy ? "mp4" : "mov";
    service::LocalCaptureRecordingOptions capture;
    std::vector<store::SourceSpec> specs;
    std::vector<store::Media> medias;
    for (auto const& source : ready.sources) {
        store::Media media;
        media.id = options.uuids->new_v4();
        media.status = store::MediaStatus::Recording {};
        media.source = source.source;
        media.project_source = source.project_source;
        auto const* screen = source.kind.get_if<store::SourceKind::Screen>();
        std::filesystem::path file;
        if (screen) {
            media.kind = store::MediaKind::Video;
            media.hidden_cursor = !ready.preserve_original_cursor;
            file = medias_path / (media.id + "." + video_extension);
            auto cursor = medias_path / (media.id + ".cursor");
            media.cursor_tracking_location = path_bytes_to_text(cursor.native());
            capture.destination_cursor_tracking_paths[media.id] = cursor;
        } else if (source.kind.is<store::SourceKind::Camera>()) {
            media.kind = store::MediaKind::Video;
            file = medias_path / (media.id + "." + video_extension);
        } else {
            media.kind = store::MediaKind::Audio;
            file = medias_path / (media.id + ".wav");
        }
        media.location = path_bytes_to_text(file.native());
        capture.destination_ids[source.source] = media.id;
        capture.destination_paths[media.id] = file;
        specs.push_back({ source.source, source.configuration });
        medias.push_back(std::move(media));
    }

    store::Take take;
    for (auto const& media : medias) {
        store::Clip clip;
        clip.id = options.uuids->new_v4();
        clip.media = media.id;
        clip.source = media.project_source;
        take.clips.emplace(clip.id, std::move(clip));
    }
    take.id = options.uuids->new_v4();
    ZV_CO_TRY(take.started_at, options.wall_clock->unix_now());
    auto take_id = take.id;
    capture.context = { ready.target.project_id, ready.target.scene_id, take_id };
    capture.preferred_video_encoder = ready.encoder;

    Kind create = Kind::TakeCreate { std::move(take), std::move(medias) };
    store::Scope scene = store::SceneScope { .scene_id = ready.target.scene_id, .project_id = ready.target.project_id };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(create), std::move(scene)));
    Kind active = Kind::RecorderActiveTakeUpdate { take_id };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(active), std::nullopt));
    co_return co_await recording.start_recording(std::move(specs), std::move(capture));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderStartRecording const&)
{
    return start_recording(context.store_manager, context.commands, context.recording, context.project, {});
}

}
