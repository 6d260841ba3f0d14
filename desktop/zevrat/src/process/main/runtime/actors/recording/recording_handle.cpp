/*
 * Wraps each call in its own alternative of the request variant and passes it through `request`,
 * the one place that touches the queue. The bodies are lazy coroutines: nothing is built or sent
 * until the result is awaited, so the handle must still exist then.
 */
#include "process/main/runtime/actors/recording/recording_handle.hpp"

namespace zevrat::process::main::runtime::actors::recording {

asio::awaitable<Result<void>> RecordingActorHandle::request(RecordingActorRequest request) const
{
    // The wait for room runs on this copy in the coroutine's frame, not on the handle's member.
    auto sender = m_sender;
    if (!sender)
        co_return Error("channel closed");
    co_return co_await sender.send(std::move(request));
}

asio::awaitable<Result<void>> RecordingActorHandle::prepare_sources(std::vector<store::SourceSpec> sources) const
{
    RecordingActorRequest asked(request::PrepareSources { std::move(sources) });
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::start_countdown() const
{
    // Success says nothing of the countdown slot: a second start during a countdown is queued just
    // the same.
    RecordingActorRequest asked(request::StartCountdown {});
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::skip_countdown() const
{
    RecordingActorRequest asked(request::SkipCountdown {});
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::cancel_countdown() const
{
    RecordingActorRequest asked(request::CancelCountdown {});
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::start_recording(
    std::vector<store::SourceSpec> sources, LocalCaptureRecordingOptions options) const
{
    RecordingActorRequest asked(request::StartRecording { std::move(sources), std::move(options) });
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::stop_recording() const
{
    // The time is read before the send, so waiting on a full queue does not move the take's end.
    RecordingActorRequest asked(request::StopRecording { std::chrono::steady_clock::now() });
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::pause_recording() const
{
    // Unlike a stop, a pause carries no time: the actor cannot tell how long it was queued.
    RecordingActorRequest asked(request::PauseRecording {});
    co_return co_await request(std::move(asked));
}

asio::awaitable<Result<void>> RecordingActorHandle::resume_recording() const
{
    RecordingActorRequest asked(request::ResumeRecording {});
    co_return co_await request(std::move(asked));
}

}
