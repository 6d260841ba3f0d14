#pragma once

// A playback session plays a set of sources in step against one clock. It
// asks its sources for samples from a time on, buffers what they send in
// bounded channels, and on every tick of a frame-rate timer decides which
// video frame and which audio samples are due. Its owner steers it with play,
// pause and seek and reads what is due, state changes and the clock time as
// `PlaybackEvent`s from one channel.
//
// Shape:
// - one task per session (spawned detached by `create` on the caller's
//   runtime) runs the loop: one `select` over the cancellation token, the
//   request queue and the tick deadline. Request handlers and ticks never
//   overlap; every source operation is awaited inside them, so a slow source
//   holds the session up and the missed ticks then fire back to back.
// - a task that wakes more than a quarter of a second after its last wake
//   stood still (its process stopped, or starved of the machine): a running
//   clock stood with it and goes on where it stood, and the ticks missed are
//   not made up.
// - the session's record belongs to that task alone; nothing is locked.
// - no request is ever dropped: the request queue has no bound, and the task
//   takes every request waiting at once and handles them in the order sent,
//   except that a seek that follows a seek replaces it (only the latest
//   place of a scrub counts). So the last seek, every play and every pause
//   always take effect.
// - events go out on a queue of 16, each send waiting for room: an owner that
//   stops reading stalls the session, and no event is dropped.
// - per video source a sample channel and an urgent channel of 30, per audio
//   source a sample channel of 15; the session only looks ahead without
//   waiting, so it never blocks on a source.
// - every time is seconds as a double; monotonic instants come from the
//   runtime's clock, so a test's manual clock drives the session.
//
// The handle (`PlaybackSession`) may be moved between threads; `play`,
// `pause`, `seek` and `refresh` never wait and may be called from any thread. Dropping
// it cancels the session task, which then drops its channels' receivers, so
// the sources' sends fail from then on.

#include <zevrat/playback/channel.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/unbounded.hpp>
#include <zevrat/sample/samples.hpp>

#include <any>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::playback {

// A value a video source attaches to a frame, passed unchanged to the event
// that delivers it; the session never looks inside (the playback renderer
// attaches the frame's layer geometry there).
using Attachment = std::shared_ptr<std::any const>;

// What a source sends on its channels. Every item carries the request id of
// the last seek its source carried out; the session drops items with another.
template<typename SamplePtr> struct SourceMessage {
    struct Sample {
        std::uint32_t request_id = 0;
        SamplePtr sample;
        Attachment attachment; // video items only
    };
    // The source has nothing more for this request.
    struct End {
        std::uint32_t request_id = 0;
    };

    std::variant<Sample, End> value;

    static SourceMessage sample(std::uint32_t request_id, SamplePtr sample, Attachment attachment = {})
    {
        return SourceMessage { Sample { request_id, std::move(sample), std::move(attachment) } };
    }
    static SourceMessage end(std::uint32_t request_id) { return SourceMessage { End { request_id } }; }

    std::uint32_t request_id() const
    {
        return std::visit([](auto const& item) { return item.request_id; }, value);
    }
    Sample const* as_sample() const { return std::get_if<Sample>(&value); }
    bool is_end() const { return std::holds_alternative<End>(value); }
};

using VideoSourceMessage = SourceMessage<sample::VideoSamplePtr>;
using AudioSourceMessage = SourceMessage<sample::AudioSamplePtr>;

inline constexpr std::size_t video_channel_capacity = 30;
inline constexpr std::size_t audio_channel_capacity = 15;
inline constexpr std::size_t event_queue_capacity = 16;

// A source of samples. One object may be both a video and an audio source:
// `audio` tells it which of its streams the session means (true through the
// audio side). Each operation resolves once the source has taken the request,
// not once it has acted on it.
class PlaybackSource {
public:
    virtual ~PlaybackSource() = default;
    // Asked afresh for every event and log line that names the source.
    virtual std::string name() const = 0;
    // Produce samples from `time` on, tagged with `request_id` (after every seek).
    virtual asio::awaitable<Result<void>> request_samples(bool audio, double time, std::uint32_t request_id) = 0;
    // Keep producing for the current request: the buffer runs low. `time` is
    // the clock time.
    virtual asio::awaitable<Result<void>> request_more(bool audio, double time) = 0;
};

class VideoPlaybackSource : public virtual PlaybackSource {
public:
    // Hands the source its sample channel and its urgent channel, whose frames
    // are shown at once whatever their time or request id.
    virtual asio::awaitable<Result<void>> register_video(
        channel::Sender<VideoSourceMessage> samples, channel::Sender<VideoSourceMessage> urgent)
        = 0;
};

class AudioPlaybackSource : public virtual PlaybackSource {
public:
    virtual asio::awaitable<Result<void>> register_audio(channel::Sender<AudioSourceMessage> samples) = 0;
};

struct PlaybackRequest {
    struct Play { };
    struct Pause { };
    struct Seek {
        double time = 0;
    };
    // While the clock stands, a seek to the session's own time (at most
    // `latest`, at least 0); a clock that runs or is about to run goes on.
    struct Refresh {
        double latest = std::numeric_limits<double>::infinity();
    };
    std::variant<Play, Pause, Seek, Refresh> value;
};

struct PlaybackEvent {
    // Play was asked while the clock stood (also a seek after the end).
    struct Playing { };
    // The running clock was paused (also a seek after the end).
    struct Paused { };
    // Every source has reported its end; sent once until the next seek.
    struct Ended { };
    struct AudioSample {
        std::string source;
        sample::AudioSamplePtr sample;
        // While the clock runs, the instant it reaches the chunk's time: an
        // owner that learns when the chunk is heard knows the sound's way
        // from its time to the ear.
        std::optional<rt::TimePoint> due;
    };
    struct VideoSample {
        std::string source;
        sample::VideoSamplePtr sample;
        Attachment attachment;
        // While the clock runs, the instant the frame was due at (the start
        // of its way to the screen): before the instant that hands it out
        // when the source gave it late or the session's task ran late on a
        // busy machine.
        std::optional<rt::TimePoint> due;
    };
    // The clock time after each completed tick, the seek time after a seek.
    struct Time {
        double time = 0;
    };
    // A request or tick failed (the session goes on), or the session failed.
    struct Error {
        zevrat::Error error;
    };

    std::variant<Playing, Paused, Ended, AudioSample, VideoSample, Time, Error> value;
};

class PlaybackSession {
public:
    // Registers every source (video first, in order), then spawns the session
    // task on `executor`. A registration error ends creation with it: nothing
    // is spawned and the channels made so far are dropped. `fps` must lie
    // within 1..1000 (the tick period is 1000 / fps whole milliseconds).
    //
    // Each tick shows the frame on the screen at the clock time: the latest
    // one at or before it. While the clock runs, that time is taken
    // `picture_lead` seconds ahead (at most one second either way): the time
    // a frame takes to reach the screen beyond the time its sound takes to be
    // heard, so that the two meet; each frame then goes out at the instant
    // it falls due, between two ticks as on one, so that none waits for the
    // next tick. A stopped clock shows its own time. A clock about to run
    // waits for the frames it hands out within its first lead (the first
    // three always, the rest for at most the lead's time from when it began
    // to wait), then starts late enough that its first frame goes out the
    // whole lead ahead and its first sound chunk 0.1 s and its length ahead,
    // as every later one does; after a seek while playing, no sooner than the
    // sound handed out before it has played.
    static asio::awaitable<Result<PlaybackSession>> create(rt::Executor executor,
        std::vector<std::shared_ptr<VideoPlaybackSource>> video_sources,
        std::vector<std::shared_ptr<AudioPlaybackSource>> audio_sources, std::uint32_t fps, double picture_lead = 0.0);

    PlaybackSession(PlaybackSession&&) noexcept;
    PlaybackSession& operator=(PlaybackSession&&) noexcept;
    ~PlaybackSession();

    // Put down a request without waiting; a gone session logs at error level
    // and drops it. A play after the end (with no seek put down since) starts
    // from 0.
    void play();
    void pause();
    void seek(double time);
    // While the clock stands, asks the sources afresh for what is on the
    // screen at the session's time, brought back to `latest` when past it:
    // an owner whose sources changed what they render uses it in place of a
    // seek to a time it was told, which requests still waiting before it
    // may have moved on.
    void refresh(double latest = std::numeric_limits<double>::infinity());
    // The picture lead from the next tick on (bounded to a second either
    // way), for an owner that measures the frames' way to the screen.
    void set_picture_lead(double seconds);

    // The event receiver; "events already taken" the second time.
    Result<rt::Receiver<PlaybackEvent>> take_events();

    struct Record;

private:
    PlaybackSession(rt::CancellationToken token, rt::UnboundedSender<PlaybackRequest> requests,
        rt::Receiver<PlaybackEvent> events, std::shared_ptr<std::atomic<double>> lead);
    void send(PlaybackRequest request, char const* closed_text);

    std::optional<rt::CancellationToken> m_token;
    rt::UnboundedSender<PlaybackRequest> m_requests;
    std::optional<rt::Receiver<PlaybackEvent>> m_events;
    std::shared_ptr<std::atomic<double>> m_lead;
};

// A double as its shortest text that reads back the same, with at least one
// digit after the point ("0.25", "1.0"), in exponent form below 1e-4 and from
// 1e16 on ("1e-5", "1.5e16").
std::string shortest_seconds_text(double value);

}
