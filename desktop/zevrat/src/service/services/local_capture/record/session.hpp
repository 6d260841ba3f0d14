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

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::service::services::local_capture::record {

using LastSamples = std::map<std::string, sample::VideoSamplePtr>;

// How many chunks a microphone's queues hold, to its encode worker and (per
// microphone) from its capture: two seconds of sound at the shortest chunks
// a microphone delivers (2.5 ms; they are 10 ms here), so a worker or a
// handler held up that long (a busy machine, a slow disk) loses nothing. A
// chunk keeps its buffer only while it waits, so the room costs nothing
// while they keep up.
inline constexpr std::size_t microphone_queue_capacity = 800;

// How many frames a video worker's queue holds: a fifth of a second at the
// 30 frames a second a screen is kept at once its encoder falls behind. The
// encoder's key frames (the first, then every 250 frames) take a loaded
// two-core machine 150-200 ms for a 1080p screen, against 33 ms a frame
// otherwise; a queue of two frames then refused three or four frames in a
// row, a gap of 100-170 ms in the take's picture, where six ride the key
// frame out. The queue stays short all the same: what waits in it is lost
// when the process is killed, and is encoded that much after it was
// captured. Each frame waiting holds its capture buffer (8.3 MB for a
// 1080p screen, so up to 50 MB while an encoder catches up; a camera's
// 640x480 frames 0.6 MB), and nothing while the encoder keeps up.
inline constexpr std::size_t video_queue_capacity = 6;

// The nominal frame rate of a source kind: camera 30, microphone 1, screen 60.
std::uint32_t frame_rate_of(capture::SourceKind const&);

// How far below the capture a source kind's encode worker runs: a screen's
// 4 steps, the others none.
int encoder_niceness_of(capture::SourceKind const&);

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
    // Whether every recorded source has had a sample taken into the take.
    bool every_source_recorded() const;
    // The recorded sources, each with its media.
    std::map<std::string, std::string> const& media_ids() const { return m_media_ids; }

    // Re-base a sample and queue it to its worker without waiting: a full
    // queue drops it with a warning. A worker that has ended (its file could
    // not be written) costs only its source: its error is kept for
    // `take_failures`, and its source's samples are dropped from then on
    // while the other sources go on.
    // Samples of sources that are not recorded, and every sample while
    // captured in a pause, are dropped. The first sample of the last source to start
    // sends every source's start offset into the media-update queue.
    // A video source's frames are handed on at a pace: at first every frame
    // (its nominal rate), and once its queue was found full, one frame in
    // each 1/rate s slot of the frames' times at half the nominal rate, for
    // the rest of the take: whole frames at even times rather than frames
    // lost at random. A frame the queue refuses at that rate spends its
    // slot (one frame missing, the others on their times). What the queue
    // refuses in the source's first second changes nothing: the encoder
    // opens with the first frame (its stream is made from it), which takes
    // a 1080p screen's a good part of that second whatever its pace. The
    // step is logged and kept for `take_notes`: the source records on, so it
    // is no failure. A synthetic frame (the
    // take's last, repeated to its end) is never paced out.
    Result<void> on_sample(std::string const& source, sample::VideoSamplePtr frame, Instant now, bool synthetic = false);
    Result<void> on_audio_sample(std::string const& source, sample::AudioSamplePtr chunk, Instant now);
    Result<void> on_cursor_event(capture::CursorPacket const& event);

    // The sources whose worker ended since the last call, each with why
    // (once per source and take; a cursor track's under its screen's id),
    // and those whose sound was lost for the first time in this take: a
    // stretch of chunks that a full queue refused or that never reached the
    // session (the file holds silence there), told once with its length
    // when it is over. Later stretches are counted and logged.
    std::vector<std::pair<std::string, Error>> take_failures() { return std::exchange(m_new_failures, {}); }
    // The notes on sources that record on, changed, since the last call (a
    // video source paced down, once per source and take), by source id.
    std::vector<std::pair<std::string, std::string>> take_notes() { return std::exchange(m_new_notes, {}); }

    // What finishing a take gave: an update with the duration for each
    // source whose worker finished well, and what went wrong for the others
    // (by source id; a cursor track's failure under its screen's id), with
    // the first loss of sound that `take_failures` has not given yet (one
    // that lasted up to the end), whose source keeps its update.
    struct Finalized {
        std::vector<MediaUpdate> updates;
        std::vector<std::pair<std::string, Error>> failures;
    };

    // Extends each video up to `ended` (when the take was stopped) with its
    // last frame and ends every video there (`end_videos_at`), asks every
    // worker to finalize and waits for all of them (joins on the blocking
    // pool), then syncs their files to the disk: a source whose file cannot
    // be synced or is no longer at its path (its
    // disk went away) fails instead of giving its duration. A
    // worker that already ended (a write failed) cannot be asked. Each
    // failure is logged and costs only its source the update; the failures
    // keep to the take's one rule (`fail_source`, `fail_cursor_track`): a
    // source told already, by `take_failures` too, is not among them again,
    // and a cursor track's is left out where its screen's own file failed
    // or was cut.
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
    // Sound of one source lost on its way to the file.
    struct SoundLoss {
        std::chrono::nanoseconds stretch { 0 }; // the stretch being lost
        std::chrono::nanoseconds total { 0 }; // over the take, stretches that are over
        std::uint64_t stretches { 0 };
        bool told { false };
        std::size_t pauses { 0 }; // pauses ended when the last chunk was accepted
    };
    enum class Handed { Queued, Skipped, Passed };
    // The pace of one video source's frames (see `on_sample`).
    struct Pace {
        std::uint32_t nominal { 0 };
        std::uint32_t divisor { 1 };
        std::optional<double> first_queued; // seconds of the first queued frame's time
        std::optional<double> last_queued; // seconds of the latest queued frame's time
        std::uint32_t rate() const { return nominal / divisor; }
    };
    // The step down after a frame at `at` found the queue full or half full,
    // unless that is within a second of the first frame or the step was
    // taken.
    void slow_down(std::string const& source, Pace& pace, double at);

    // Starts the encode worker of `source` (and its cursor worker when its
    // media has a track), each once it has answered; the media id.
    static asio::awaitable<Result<std::string>> start_workers(capture::CaptureSource const& source,
        LocalCaptureRecordingOptions const& options, EncoderFactory const& encoders,
        std::vector<EncodeWorkerHandle>& encode_workers, std::vector<CursorWorkerHandle>& cursor_workers);
    Result<Handed> queue_sample(std::string const& source, EncodeWorkerRequest request,
        std::optional<SessionTiming::Accepted> accepted, bool video);
    // Ends the stretch of sound `source` is losing, if any: counted, logged,
    // and told when it is the take's first.
    void end_sound_loss(std::string const& source, SoundLoss& loss);
    void send_start_offsets(std::vector<MediaOffset> const& offsets);
    // Notes that the worker behind `responses` has ended and gives the error
    // it answered (`fallback` when it gave none).
    static Error worker_ended(bool& ended, rt::Receiver<EncodeWorkerResponse>& responses, char const* fallback);
    // The one rule for what a take tells of its sources' failures: each
    // source's own failure once, its cursor track's (under its id) once and
    // only while its own file has not failed. What is not told is logged.
    void fail_source(std::string const& source, Error error);
    void fail_cursor_track(std::string const& source, Error const& cause);

    LocalCaptureRecordingContext m_context;
    SessionTiming m_timing;
    std::vector<EncodeWorkerHandle> m_encode_workers;
    std::vector<CursorWorkerHandle> m_cursor_workers;
    std::map<std::string, std::size_t> m_encode_worker_index;
    std::map<std::string, std::size_t> m_cursor_worker_index;
    std::map<std::string, std::string> m_media_ids;
    std::vector<std::pair<std::string, Error>> m_new_failures;
    // The sources whose own failure, and those whose cursor track's, was
    // told in this take.
    std::set<std::string> m_failed;
    std::set<std::string> m_cursor_tracks_failed;
    std::vector<std::pair<std::string, std::string>> m_new_notes;
    std::map<std::string, SoundLoss> m_sound_losses;
    std::map<std::string, Pace> m_paces;
    std::unique_ptr<TakeFiles> m_files;
    rt::Sender<MediaUpdate> m_media_updates;
    rt::Executor m_executor;
};

}
