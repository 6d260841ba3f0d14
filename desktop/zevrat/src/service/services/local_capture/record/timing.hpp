#pragma once

// The timing rules of a recording session, free of workers and channels so
// they can be driven by a test clock. Capture times are re-based so that a
// pause leaves no gap in the media. Whether a sample falls in a pause is
// decided by when it was captured, not when it reached the handler: a chunk
// captured just before the pause but delivered after it is kept, one captured
// during the pause but delivered after the resume is dropped, so the media
// and the recorded time agree. The first accepted sample of each source
// fixes its start time, from which the sources' start offsets follow once
// every recorded source has one; cursor event times become relative to their
// screen's first frame. Every instant comes from the caller, so one session
// reads one clock. Used on the handler's task only.

#include <zevrat/base/result.hpp>
#include <zevrat/time/time.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zevrat::service::services::local_capture::record {

using Instant = std::chrono::steady_clock::time_point;

// Where a capture time lies on the handler's clock. The capture back-ends
// stamp samples and cursor events with the monotonic clock, which the steady
// clock reads too, so in the service this is `steady_instant_of`; a test on a
// manual clock places its made-up capture times on that clock instead.
using CaptureInstant = std::function<Instant(time::Time)>;
Instant steady_instant_of(time::Time capture);

// The length of `count` units (a chunk's samples, frames) at `rate` per
// second; nothing for a rate of 0.
std::chrono::nanoseconds length_of(std::uint64_t count, std::uint32_t rate);

// Running and paused stretches of a session, in whole nanoseconds so the
// sums are exact and never negative.
class PauseClock {
public:
    explicit PauseClock(Instant started)
        : m_running_since(started)
    {
    }

    // Pausing a paused clock or resuming a running one changes nothing.
    void pause(Instant now);
    void resume(Instant now);
    bool paused() const { return m_paused_since.has_value(); }
    // When the pause in progress began, if one is.
    std::optional<Instant> paused_since() const { return m_paused_since; }

    std::chrono::nanoseconds paused_duration(Instant now) const;
    std::chrono::nanoseconds recorded_duration(Instant now) const;

    // Whether `at` falls inside a pause: from a pause's start up to (not
    // including) its end, or on from the start of the pause in progress.
    bool paused_at(Instant at) const;
    // The pause time that had ended by `at`: how much earlier something that
    // happened at `at` lands in the media.
    std::chrono::nanoseconds paused_before(Instant at) const;
    // How many pauses have ended: samples on either side of a pause's end
    // are joined by the re-basing, not by their capture times.
    std::size_t ended_pauses() const { return m_pauses.size(); }

private:
    struct Pause {
        Instant from;
        Instant to;
    };
    std::vector<Pause> m_pauses; // ended ones, oldest first
    std::chrono::nanoseconds m_recorded { 0 };
    std::chrono::nanoseconds m_paused { 0 };
    std::optional<Instant> m_running_since;
    std::optional<Instant> m_paused_since;
};

// How much later than the earliest source's media each source's media
// starts from: the latest starting source gets 0.
struct MediaOffset {
    std::string source_id;
    std::string media_id;
    double offset;
    bool operator==(MediaOffset const&) const = default;
};

class SessionTiming {
public:
    // `media_ids` maps each recorded source to its media; `frame_rates` the
    // nominal rate of each source's kind (a missing rate counts as 1);
    // `capture_instant` places capture times on the clock of `started`.
    SessionTiming(std::map<std::string, std::string> media_ids, std::map<std::string, std::uint32_t> frame_rates,
        Instant started, CaptureInstant capture_instant = steady_instant_of);

    // The nominal frame rate of each source, as given.
    std::map<std::string, std::uint32_t> const& frame_rates() const { return m_frame_rates; }

    PauseClock& clock() { return m_clock; }
    PauseClock const& clock() const { return m_clock; }

    struct Accepted {
        time::Time time; // the re-based time the sample is encoded at
        // Filled once per session, by the sample that gives the last
        // recorded source its start time.
        std::vector<MediaOffset> offsets;
    };
    // Re-bases a video frame captured at `capture` by the pauses that ended
    // before it; nothing for a frame captured during a pause (it is dropped
    // and no state changes). `now` is when it arrived. Fails for a source
    // that is not recorded or a time the pause cannot be taken from.
    Result<std::optional<Accepted>> on_video(std::string const& source, time::Time capture, Instant now);
    // The same for an audio chunk of `samples` at `sample_rate`. A rate of 0
    // gives the chunk no length.
    Result<std::optional<Accepted>> on_audio(
        std::string const& source, time::Time capture, std::uint64_t samples, std::uint32_t sample_rate, Instant now);

    // How many of the `samples` frames at `sample_rate` of a chunk captured
    // at `capture` lie before the pause in progress (all of them when none
    // is, or the chunk lies in it whole, to be dropped): a chunk that runs
    // on into a stop keeps only its sound from before it.
    std::uint64_t frames_before_pause(time::Time capture, std::uint64_t samples, std::uint32_t sample_rate) const;

    // The capture times of one repeated last frame for each video source in
    // `with_last_frame` whose media ends before the moment of `now`, placed
    // so that the repeat ends at `now`: every video reaches the end of the
    // take. Each is then fed to `on_video`. The end and the moment are
    // compared both re-based.
    Result<std::vector<std::pair<std::string, time::Time>>> synthetic_last_times(
        std::set<std::string> const& with_last_frame, Instant now) const;

    // Ends every video source at the moment of `ended`: one whose last
    // frame, at its nominal length, runs on past it (a camera's frame taken
    // just before the stop) is cut there, and one whose last frame ends
    // short of it (a screen's picture that changed less than a frame before
    // the stop, given no repeat) is held there by its file; every file of a
    // take ends where the take does. One whose last frame was captured after
    // the moment (taken in before the stop reached the service) ends right
    // after that frame. The end and the moment are compared both re-based.
    Result<void> end_videos_at(Instant ended);

    // The event's time relative to its screen's first frame, the pauses
    // before it taken out; nothing for an event during a pause or before the
    // screen's first frame.
    Result<std::optional<time::Time>> on_cursor(std::string const& source, time::Time event) const;

    std::optional<time::Time> start_time(std::string const& source) const;
    // The furthest end a sample of the source reached.
    std::optional<time::Time> end_time(std::string const& source) const;
    std::optional<time::Time> last_sample_time(std::string const& source) const;

private:
    // One frame's length at the source's nominal rate (a second without one).
    std::chrono::nanoseconds frame_length(std::string const& source) const;

    Result<std::optional<Accepted>> accept(std::string const& source, time::Time capture,
        std::chrono::nanoseconds length, bool video, Instant now);
    std::vector<MediaOffset> start_offsets() const;

    std::map<std::string, std::string> m_media_ids;
    std::map<std::string, std::uint32_t> m_frame_rates;
    PauseClock m_clock;
    CaptureInstant m_capture_instant;
    std::map<std::string, time::Time> m_start_times;
    std::map<std::string, time::Time> m_last_sample_times;
    std::map<std::string, time::Time> m_last_capture_times;
    std::map<std::string, time::Time> m_end_times;
    std::map<std::string, Instant> m_last_sample_instants;
    std::map<std::string, int> m_sample_counts;
};

}
