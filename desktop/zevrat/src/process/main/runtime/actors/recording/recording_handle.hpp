#pragma once

// The recording actor's requests and its handle: what the recorder's effect
// handlers ask of the actor (recording_actor.hpp). No request carries a reply:
// a send completes once the request is queued, and whatever goes wrong later
// is logged by the actor; callers learn outcomes from the store.

#include "service/types/local_capture.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/store/generated/types.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::recording {

using service::LocalCaptureRecordingOptions;

inline constexpr std::size_t request_capacity = 32;

namespace request {
    // The sources a recording is about to use: their capture process is
    // started now, so the take starts without that delay.
    struct PrepareSources {
        std::vector<store::SourceSpec> sources;
    };
    struct StartCountdown { };
    struct SkipCountdown { };
    struct CancelCountdown { };
    struct StartRecording {
        std::vector<store::SourceSpec> sources;
        LocalCaptureRecordingOptions options;
    };
    // `asked`: when the stop was asked, on the monotonic clock; the take's
    // files end there however late the capture comes to it.
    struct StopRecording {
        std::optional<std::chrono::steady_clock::time_point> asked;
    };
    struct PauseRecording { };
    struct ResumeRecording { };
}

using RecordingActorRequest = std::variant<request::PrepareSources, request::StartCountdown, request::SkipCountdown,
    request::CancelCountdown, request::StartRecording, request::StopRecording, request::PauseRecording,
    request::ResumeRecording>;

// The sending side of the actor's queue of 32; cheap to copy, every copy
// feeds the same actor. Each call waits for room and fails with "channel
// closed" only once the actor has ended (or for a handle that names none).
class RecordingActorHandle {
public:
    RecordingActorHandle() = default;
    explicit RecordingActorHandle(rt::Sender<RecordingActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    asio::awaitable<Result<void>> request(RecordingActorRequest request) const;

    asio::awaitable<Result<void>> prepare_sources(std::vector<store::SourceSpec> sources) const;
    asio::awaitable<Result<void>> start_countdown() const;
    asio::awaitable<Result<void>> skip_countdown() const;
    asio::awaitable<Result<void>> cancel_countdown() const;
    asio::awaitable<Result<void>> start_recording(
        std::vector<store::SourceSpec> sources, LocalCaptureRecordingOptions options) const;
    // Stamped now: the take's files end at this call, not when the capture
    // comes to it.
    asio::awaitable<Result<void>> stop_recording() const;
    asio::awaitable<Result<void>> pause_recording() const;
    asio::awaitable<Result<void>> resume_recording() const;

private:
    // Sending does not change the handle; copies share the queue.
    mutable rt::Sender<RecordingActorRequest> m_sender;
};

}
