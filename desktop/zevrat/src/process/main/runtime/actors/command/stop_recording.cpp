// Stop recording: the take's bookkeeping beside the recording actor's stop.
// The store shows the take ended at once, while the capture may still be
// finishing its files; only the recorder's close waits, for the store's
// status to leave `Recording` and `Paused`, so that the close does not ask
// the user to confirm stopping a recording that is already stopping. The
// application's exit ends a running take the same way and waits for its
// files.

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include "util/wait.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/lookup.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    struct StoppingTake {
        std::string project_id;
        std::string scene_id;
        std::string take_id;
        // Where its capture ended it, when the capture ended it first.
        std::optional<double> ended_at;
    };

    Result<StoppingTake> stopping_take(store::Root const& root)
    {
        auto const& target = root.recorder.active_target;
        if (!target)
            return Error("Requested to stop recording without an active target");
        if (!root.recorder.active_take)
            return Error("Requested to stop recording without an active take");
        std::optional<double> ended_at;
        if (auto const* take = store::find_take(root, target->project_id, target->scene_id, *root.recorder.active_take))
            ended_at = take->ended_at;
        return StoppingTake { target->project_id, target->scene_id, *root.recorder.active_take, ended_at };
    }

    // A take's files are finished once the capture has reported each media:
    // none is `Recording` any more (a take that never started has them
    // `Error`). True when no media of any open project is still written.
    std::optional<bool> medias_written(store::Store const& store)
    {
        for (auto const& [project_id, project] : store.root.projects)
            for (auto const& [media_id, media] : project.medias)
                if (media.status.is<store::MediaStatus::Recording>())
                    return std::nullopt;
        return true;
    }

}

asio::awaitable<Result<void>> dispatch_recorder_stop_recording(bool close_recorder, bool show_preview,
    store_manager::StoreManager store_manager, recording::RecordingActorHandle recording, CommandSender commands,
    std::shared_ptr<store_handlers::WallClock> clock, rt::Duration close_limit)
{
    Result<StoppingTake> found = Error("");
    {
        auto state = store_manager.state();
        auto guard = co_await state->read();
        found = stopping_take(guard->store.root);
    }
    ZV_CO_TRY(auto take, std::move(found));

    // The take ends when its stop is asked, where its files end (the stop
    // carries that instant to the capture), not once the capture has taken
    // the request in; one whose capture ended it first (the stop that
    // follows a signalled capture service) keeps the end its files gave it.
    ZV_CO_TRY(auto ended_at, clock->unix_now());
    if (take.ended_at)
        ended_at = *take.ended_at;
    ZV_CO_TRY_VOID(co_await recording.stop_recording());

    Kind cleared = Kind::RecorderActiveTakeUpdate { std::nullopt };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(cleared), std::nullopt));

    Kind ended = Kind::TakeEndedAtUpdate { ended_at };
    store::Scope take_scope = store::TakeScope { .scene_id = take.scene_id, .take_id = take.take_id,
        .project_id = take.project_id };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(ended), std::move(take_scope)));

    if (show_preview) {
        Kind open = Kind::ProjectTakePreviewDialogOpen { store::TakePreviewDialog {
            .scene_id = take.scene_id, .take_id = take.take_id, .main_clip_id = std::nullopt } };
        store::Scope project_scope = store::ProjectScope { take.project_id };
        ZV_CO_TRY_VOID(co_await send_command(commands, std::move(open), std::move(project_scope)));
    }

    if (close_recorder) {
        std::function<std::optional<bool>(store::Store const&)> stopped
            = [](store::Store const& store) -> std::optional<bool> {
            auto const& status = store.root.recorder.status;
            if (status.is<store::RecorderStatus::Recording>() || status.is<store::RecorderStatus::Paused>())
                return std::nullopt;
            return true;
        };
        ZV_CO_TRY_VOID(co_await util::wait::wait_for_condition<bool>(store_manager, close_limit, std::move(stopped)));
        Kind close = Kind::RequestRecorderClose { true };
        ZV_CO_TRY_VOID(co_await send_command(commands, std::move(close), std::nullopt));
    }
    co_return Result<void> {};
}

asio::awaitable<Result<void>> end_running_take(store_manager::StoreManager store_manager,
    recording::RecordingActorHandle recording, CommandSender commands, std::shared_ptr<store_handlers::WallClock> clock,
    rt::Duration finish_limit)
{
    std::optional<StoppingTake> running;
    bool writing = false;
    {
        auto state = store_manager.state();
        auto guard = co_await state->read();
        if (auto found = stopping_take(guard->store.root); !found.is_error())
            running = std::move(found).value();
        writing = !medias_written(guard->store).has_value();
    }
    if (running) {
        ZV_INFO(handler_log_target, "Ending the take being recorded ({}) before the application exits", running->take_id);
        // A stop asked just before (the page's, at the same instant) may
        // have the capture stopping already: this one failing changes
        // nothing, its files are waited for all the same.
        auto stopped = co_await dispatch_recorder_stop_recording(
            false, false, store_manager, std::move(recording), std::move(commands), std::move(clock), finish_limit);
        if (stopped.is_error())
            ZV_WARN(handler_log_target, "Failed to stop the take {}: {}", running->take_id, stopped.error().to_string());
    } else if (writing) {
        ZV_INFO(handler_log_target, "Waiting for the files of a stopped take before the application exits");
    } else {
        co_return Result<void> {};
    }
    // Every take's files, not only this one's: a stop that came just before
    // the exit has the take no longer active while its capture still
    // finishes them.
    std::function<std::optional<bool>(store::Store const&)> finished = medias_written;
    auto waited = co_await util::wait::wait_for_condition<bool>(store_manager, finish_limit, std::move(finished));
    if (waited.is_error())
        ZV_WARN(handler_log_target, "The files of the take{} were not finished in time: {}",
            running ? " " + running->take_id : std::string(), waited.error().to_string());
    co_return Result<void> {};
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderStopRecording const& stop)
{
    using namespace std::chrono_literals;
    return dispatch_recorder_stop_recording(stop.close_recorder.value_or(false), stop.show_preview.value_or(false),
        context.store_manager, context.recording, context.commands, store_handlers::system_wall_clock(), 3s);
}

}
