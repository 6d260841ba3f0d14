#pragma once

// The recording requests the handler's loop takes from its request channel.
// Each request gets a sequence number when the main process's message is
// taken in, so the loop can tell what was asked first even after a start has
// been put back in the channel to wait for readiness: a stop drops every
// start taken in before it, so a start being retried cannot begin the take
// the user already stopped.

#include "service/services/local_capture/record/timing.hpp"
#include "service/types/local_capture.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::service::services::local_capture {

struct StartRequest {
    std::vector<std::string> sources;
    LocalCaptureRecordingOptions options;
    record::Instant requested_at;
    std::uint64_t sequence;
};

struct StopRequest {
    std::uint64_t sequence;
    record::Instant requested_at;
};

using RecordingRequest = std::variant<StartRequest, StopRequest>;

// Numbers requests in the order they are taken in.
class RequestIntake {
public:
    StartRequest start(std::vector<std::string> sources, LocalCaptureRecordingOptions options, record::Instant now)
    {
        return StartRequest { std::move(sources), std::move(options), now, m_next++ };
    }
    StopRequest stop(record::Instant now) { return StopRequest { m_next++, now }; }

private:
    std::uint64_t m_next { 1 };
};

// What every start that could not begin is told, before its cause.
inline constexpr char const* start_failed = "Failed to start recording session";
// What the error of a source whose capture ended on one (it cannot make its
// shared buffers, say) starts with, before its cause: such a source sends
// nothing more in this session, and the main process tells it once.
inline constexpr char const* capture_ended = "The source's capture ended";
// What the notice of sound a take lost says after the length: the take
// records on, so the main process tells it as a warning.
inline constexpr char const* sound_lost = " s of the sound was lost";
// What the note on a video source paced down (a `SourceNote`, no error) says
// after its new rate: the take records on, its picture even at that rate, so
// the main process only notes it in the log and the source's diagnostics.
inline constexpr char const* frames_paced
    = " frames a second: the recording's encoder could not keep up, so its frames are kept evenly at that rate";
// What the error of a screen's cursor track that failed (its worker ended,
// or its file was removed under the take) starts with, before its cause: it
// is sent under the screen's id, whose own recording goes on and keeps its
// file, so the main process tells it as the cursor track's.
inline constexpr char const* cursor_track_failed = "The cursor track of the recording failed";
// What a start that waited too long for readiness is told.
inline constexpr char const* start_timed_out = "Cannot start recording session, status is not ready. Timeout reached";
// What a start is told when a stop came after it, before it could begin.
inline constexpr char const* start_superseded = "The recording was stopped before it started.";

enum class StartVerdict {
    Start, // build the session now
    Delay, // not ready yet: wait a moment and put the request back
    TimedOut, // not ready for too long: drop it
    Superseded, // a stop was taken in after it: drop it
};

// What to do with `request` when the loop takes it. `last_stop` is the
// sequence of the latest stop handled (0 for none); `ready_limit` how long a
// start may wait for readiness, counted in whole seconds since it was taken
// in. Logs the verdicts that drop or delay the request.
StartVerdict judge_start(StartRequest const& request, bool ready, std::uint64_t last_stop, record::Instant now,
    std::chrono::seconds ready_limit);

// When a stop stamped `requested_at` (seconds of the monotonic clock) by the
// main process takes effect, given that it reached the service `arrived`:
// when it was asked, if that was earlier. A service that stood still
// (stopped, or starved of the machine) while the main process ended the take
// would otherwise give its sources the time it stood still: a held picture at
// the end of the screen's file. A stamp that is not finite, later than the
// arrival or 10 minutes or more before it (another clock) is not taken.
record::Instant stop_asked_at(double requested_at, record::Instant arrived);

}
