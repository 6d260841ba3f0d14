// The recorder's countdown and pause go to the recording actor, the capture
// restart to the local capture actor directly. Each handler ends once its
// request is queued; what the actor then makes of it (a cancel without a
// countdown, a pause without a recording) is logged by the actor.

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    asio::awaitable<Result<void>> to_recording(
        recording::RecordingActorHandle recording, recording::RecordingActorRequest request)
    {
        co_return co_await recording.request(std::move(request));
    }

    asio::awaitable<Result<void>> dispatch_capture_restart(local_capture::LocalCaptureActorHandle local_capture)
    {
        // The handle words its closed queue after itself; a handler's reads
        // as every other stopped actor's.
        auto restarted = co_await local_capture.restart();
        if (restarted.is_error())
            co_return Error("channel closed");
        co_return Result<void> {};
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderCountdownStart const&)
{
    return to_recording(context.recording, recording::request::StartCountdown {});
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderCountdownCancel const&)
{
    return to_recording(context.recording, recording::request::CancelCountdown {});
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderPauseRecording const&)
{
    return to_recording(context.recording, recording::request::PauseRecording {});
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestCaptureRestart const&)
{
    return dispatch_capture_restart(context.local_capture);
}

}
