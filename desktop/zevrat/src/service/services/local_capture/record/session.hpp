#pragma once

// A recording in progress: one encode worker per recorded source, one cursor
// encode worker per source whose media has a cursor-track path, and the
// timing that re-bases every sample before it is queued to its worker. Built
// by `start` once every worker has answered its start; ended by `finalize`,
// or dropped, in which case the workers find their queues closed and finish
// their files by themselves. Lives on the handler's task; never shared.

#include "service/services/local_capture/record/cursor_encoder.hpp"
#include "service/services/local_capture/record/encoder.hpp"
#include "service/services/local_capture/record/take_files.hpp"
#include "service/services/local_capture/record/timing.hpp"
#include "service/services/local_capture/record/worker_queue.hpp"
#include "service/types/local_capture.hpp"

#include <zevrat/capture/source.hpp>
#include <zevrat/rt/queue.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::service::services::local_capture::record {

using LastSamples = std::map<std::string, sample::VideoSamplePtr>;

// The nominal frame rate of a source kind: camera 30, microphone 1, screen 60.
std::uint32_t frame_rate_of(capture::SourceKind const&);

// The encoder options of one source's media file.
encode::EncoderOptions encoder_options_for(
    capture::SourceKind const&, std::filesystem::path path, store::VideoEncoderKind preferred);

// Why a session could not start, with the source it failed on.
struct StartFailure {
    std::string source;
    Error error;
};

class RecordingSession {
public:
    // Starts the workers one after another, each once the previous one has
    // answered. Fails with "No destination ID for source <id>", "No
    // destination path for media ID <id>", a worker's initialization error, or
    // "Encode worker thread exited before initialization response" (or the
    // cursor worker's), naming the source it failed on; workers already
    // started are let go.
    static asio::awaitable<std::variant<std::unique_ptr<RecordingSession>, StartFailure>> start(
        std::vector<capture::CaptureSourcePtr> sources, LocalCaptureRecordingOptions options,
        rt::Sender<MediaUpdate> media_updates, EncoderFactory encoders, Instant now,
        CaptureInstant capture_instant = steady_instant_of);

    LocalCaptureRecordingContext const& context() const { return m_context; }
    PauseClock& clock() { return m_timing.clock(); }
    PauseClock const& clock() const { return m_timing.clock(); }

    // Re-base a sample and queue it to its worker without waiting: a full
    // queue drops it with a warning. A worker that has ended (its file could
    // not be written) costs only its source: its error is kept for
    // `take_failures`, and its source's samples are dropped from then on
    // while the other sources go on.
    // Samples of sources that are not recorded, and every sample while
    // captured in a pause, are dropped. The first sample of the last source to start
    // sends every source's start offset into the media-update queue.
    Result<void> on_sample(std::string const& source, sample::VideoSamplePtr frame, Instant now);
    Result<void> on_audio_sample(std::string const& source, sample::AudioSamplePtr chunk, Instant now);
    Result<void> on_cursor_event(capture::CursorPacket const& event);

    // The sources whose worker ended since the last call, each with why
    // (once per source and take; a cursor track's under its screen's id).
    std::vector<std::pair<std::string, Error>> take_failures() { return std::exchange(m_new_failures, {}); }

    // What finishing a take gave: an update with the duration for each
    // source whose worker finished well, and what went wrong for the others
    // (by source id; a cursor track's failure under its screen's id).
    struct Finalized {
        std::vector<MediaUpdate> updates;
        std::vector<std::pair<std::string, Error>> failures;
    };

    // Extends each video up to `ended` (when the take was stopped) with its
    // last frame, asks every worker to finalize and waits for all of them
    // (joins on the blocking pool), then syncs their files to the disk: a
    // source whose file cannot be synced or is no longer at its path (its
    // disk went away) fails instead of giving its duration. A
    // worker that already ended (a write failed) cannot be asked; its error
    // is among the failures, each of which is also logged and costs only its
    // source the update; a worker whose end `take_failures` already gave is
    // not among them again.
    static asio::awaitable<Finalized> finalize(
        std::unique_ptr<RecordingSession> session, LastSamples last_samples, Instant ended);

    struct EncodeWorkerHandle {
        std::string source_id;
        WorkerThread thread;
        WorkerSender<EncodeWorkerRequest, EncodeWorkerError> requests;
        rt::Receiver<EncodeWorkerResponse> responses;
        bool ended = false; // found ended mid-take; its error went to `take_failures`
    };
    struct CursorWorkerHandle {
        std::string source_id;
        WorkerThread thread;
        WorkerSender<CursorWorkerRequest, CursorEncodeWorkerError> requests;
        rt::Receiver<EncodeWorkerResponse> responses;
        bool ended = false;
    };

    RecordingSession(LocalCaptureRecordingContext context, std::map<std::string, std::string> media_ids,
        std::map<std::string, std::uint32_t> frame_rates, Instant now, std::vector<EncodeWorkerHandle> encode_workers,
        std::vector<CursorWorkerHandle> cursor_workers, rt::Sender<MediaUpdate> media_updates, rt::Executor executor,
        CaptureInstant capture_instant = steady_instant_of);

private:
    // Starts the encode worker of `source` (and its cursor worker when its
    // media has a track), each once it has answered; the media id.
    static asio::awaitable<Result<std::string>> start_workers(capture::CaptureSource const& source,
        LocalCaptureRecordingOptions const& options, EncoderFactory const& encoders,
        std::vector<EncodeWorkerHandle>& encode_workers, std::vector<CursorWorkerHandle>& cursor_workers);
    Result<void> queue_sample(std::string const& source, EncodeWorkerRequest request,
        std::optional<SessionTiming::Accepted> accepted, bool video);
    void send_start_offsets(std::vector<MediaOffset> const& offsets);
    // Notes once that the worker behind `responses` has ended, with the
    // error it answered (`fallback` when it gave none).
    void worker_ended(std::string const& source, bool& ended, rt::Receiver<EncodeWorkerResponse>& responses,
        char const* fallback);

    LocalCaptureRecordingContext m_context;
    SessionTiming m_timing;
    std::vector<EncodeWorkerHandle> m_encode_workers;
    std::vector<CursorWorkerHandle> m_cursor_workers;
    std::map<std::string, std::size_t> m_encode_worker_index;
    std::map<std::string, std::size_t> m_cursor_worker_index;
    std::map<std::string, std::string> m_media_ids;
    std::vector<std::pair<std::string, Error>> m_new_failures;
    std::unique_ptr<TakeFiles> m_files;
    rt::Sender<MediaUpdate> m_media_updates;
    rt::Executor m_executor;
};

}
