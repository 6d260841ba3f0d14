// The recorder window's commands: open makes the target active, opens the
// floating recorder for a target with a screen (the full one otherwise),
// waits until every target source is bound and asks for them to be
// prepared, and starts the countdown when asked; close asks first while a
// recording runs (a confirmed close stops it), else closes the recorder
// windows; resume and countdown skip go to the recording actor as they are.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include "process/main/runtime/selectors/source.hpp"
#include "util/wait.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // A target with a screen source (a display or a window) of its project
    // gets the floating recorder; ids that name no project source count for
    // nothing.
    bool wants_floating_recorder(store::Root const& root, store::RecorderTarget const& target)
    {
        auto project = root.projects.find(target.project_id);
        if (project == root.projects.end())
            return false;
        for (auto const& id : target.sources) {
            auto source = project->second.sources.find(id);
            if (source != project->second.sources.end() && source->second.kind.is<store::SourceKind::Screen>())
                return true;
        }
        return false;
    }

    // Ready once every source of the store's active target is bound; an
    // unbound one is not yet, any other failure ends the wait.
    util::wait::Step<std::vector<store::SourceSpec>> recordable_sources(store::Store const& store)
    {
        auto selected = selectors::source::recording_target(store.root);
        if (auto* failed = std::get_if<selectors::source::SourceSelectionError>(&selected)) {
            if (failed->is_unbinded())
                return std::optional<std::vector<store::SourceSpec>>();
            return Error(failed->to_string());
        }
        std::vector<store::SourceSpec> specs;
        for (auto const& source : std::get<0>(selected))
            specs.push_back({ source.source, source.configuration });
        return std::optional<std::vector<store::SourceSpec>>(std::move(specs));
    }

    asio::awaitable<Result<void>> dispatch_recorder_resume_recording(recording::RecordingActorHandle recording)
    {
        co_return co_await recording.resume_recording();
    }

    asio::awaitable<Result<void>> dispatch_recorder_countdown_skip(recording::RecordingActorHandle recording)
    {
        co_return co_await recording.skip_countdown();
    }

}

asio::awaitable<Result<void>> dispatch_recorder_open(store::RecorderTarget target, bool start_countdown,
    store_manager::StoreManager store_manager, std::optional<window::WindowActorHandle> window,
    recording::RecordingActorHandle recording, CommandSender commands, rt::Duration bound_limit)
{
    Kind update = Kind::RecorderActiveTargetUpdate { target };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(update), std::nullopt));

    bool floating = false;
    {
        auto state = store_manager.state();
        auto guard = co_await state->read();
        floating = wants_floating_recorder(guard->store.root, target);
    }
    if (!window)
        co_return Error("channel closed");
    ZV_CO_TRY_VOID(co_await window->create_recorder_window(floating));

    std::function<util::wait::Step<std::vector<store::SourceSpec>>(store::Store const&)> condition
        = recordable_sources;
    ZV_CO_TRY(auto sources,
        co_await util::wait::wait_until<std::vector<store::SourceSpec>>(store_manager, bound_limit, condition));
    Kind prepare = Kind::RequestSourcesPrepare { std::move(sources) };
    ZV_CO_TRY_VOID(co_await send_command(commands, std::move(prepare), std::nullopt));

    if (start_countdown)
        ZV_CO_TRY_VOID(co_await recording.start_countdown());
    co_return Result<void> {};
}

asio::awaitable<Result<void>> dispatch_recorder_close(bool focus_window, store_manager::StoreManager store_manager,
    std::optional<window::WindowActorHandle> window, dialog::DialogBackend* dialogs, CommandSender commands)
{
    bool recording = false;
    {
        auto state = store_manager.state();
        auto guard = co_await state->read();
        auto const& status = guard->store.root.recorder.status;
        recording = status.is<store::RecorderStatus::Recording>() || status.is<store::RecorderStatus::Paused>();
    }
    if (recording) {
        // The recorder windows stay: a confirmed stop closes them itself, a
        // cancelled close leaves the recording running.
        bool stop = co_await confirm(*dialogs, "Recording in progress",
            "Closing the recorder will stop the recording. Do you want to proceed?");
        if (stop) {
            Kind stop_recording = Kind::RequestRecorderStopRecording { true, true };
            ZV_CO_TRY_VOID(co_await send_command(commands, std::move(stop_recording), std::nullopt));
        }
    } else {
        if (!window)
            co_return Error("channel closed");
        window::WindowActorRequest close = window::request::CloseRecorderWindows {};
        ZV_CO_TRY_VOID(co_await window->send(std::move(close)));
        if (focus_window)
            ZV_CO_TRY_VOID(co_await window->activate_main_window());
    }
    Kind cancel = Kind::RequestRecorderCountdownCancel {};
    co_return co_await send_command(commands, std::move(cancel), std::nullopt);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderOpen const& open)
{
    using namespace std::chrono_literals;
    return dispatch_recorder_open(open.target, open.start_countdown.value_or(false), context.store_manager,
        context.window, context.recording, context.commands, 2s);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderClose const& close)
{
    return dispatch_recorder_close(
        close.focus_window.value_or(false), context.store_manager, context.window, &dialogs_of(context), context.commands);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderResumeRecording const&)
{
    return dispatch_recorder_resume_recording(context.recording);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderCountdownSkip const&)
{
    return dispatch_recorder_countdown_skip(context.recording);
}

}
