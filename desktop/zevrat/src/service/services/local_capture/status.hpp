#pragma once

// What the local capture handler tells the main process about its sources
// apart from the media: which sources are ready, its status once a second,
// paced previews and sources that went silent. The routines work on the
// handler's `StatusState` and send without waiting through an `Outgoing`:
// a full queue drops the message (with a log line where the main process
// would miss it), a closed one is the error that ends the handler. Every
// instant comes from the caller. Used on the handler's task only.

#include "service/services/local_capture/record/timing.hpp"
#include "service/types/local_capture.hpp"

#include <zevrat/base/result.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zevrat::service::services::local_capture {

using record::Instant;

// The non-waiting send of the service channel: true when queued, false when
// the queue is full and the message was dropped.
class Outgoing {
public:
    virtual ~Outgoing() = default;
    virtual Result<bool> try_send(LocalCaptureServiceMessage message) = 0;
};

struct StatusWaits {
    std::chrono::nanoseconds status_log_interval { std::chrono::seconds(3) };
    std::chrono::nanoseconds ready_source_silence { std::chrono::seconds(3) };
    std::chrono::nanoseconds initializing_source_silence { std::chrono::seconds(10) };
};

struct StatusState {
    std::vector<std::string> requested_sources; // the service's sources, in the order asked
    StatusWaits waits;
    bool ready { false };
    std::set<std::string> ready_sources;
    // Sources whose capture ended on an error: they send nothing more, and
    // are not waited for.
    std::set<std::string> ended_sources;
    std::map<std::string, Instant> last_packet_times;
    std::map<std::string, Instant> last_preview_times;
    std::optional<Instant> last_status_log;
    std::uint64_t lagged_packets { 0 };
    std::uint64_t total_packets { 0 };
};

// The status of the handler: `Ready` or `Initializing` without a session,
// else `Recording` or `Paused` with the recorded seconds.
LocalCaptureStatus current_status(StatusState const&, record::PauseClock const* session, Instant now);

// The status's form in the status log line, such as `Recording { time: 1.5 }`.
std::string status_debug_form(LocalCaptureStatus const&);

// Sends the status, then logs it with the lagged share at most once per
// status-log interval.
Result<void> send_status(StatusState&, Outgoing&, LocalCaptureStatus const& status, Instant now);

// Notes a packet of `source`: its first packet makes it ready (sent once,
// even when the queue is full), and the last of the requested sources makes
// the service ready, which sends its status.
Result<void> note_packet(StatusState&, Outgoing&, std::string const& source, Instant now,
    record::PauseClock const* session);

// Notes that the capture of `source` ended: the service is ready once each
// of the other requested sources is (a start with that source is then
// answered at once, not after waiting for a packet that never comes).
Result<void> note_capture_ended(StatusState&, Outgoing&, std::string const& source, Instant now,
    record::PauseClock const* session);

// Whether a video preview of `source` goes out now: the first one always,
// later ones once `interval` has passed in whole milliseconds. Marks the
// preview as sent when it is due.
bool take_preview_slot(StatusState&, std::string const& source, std::chrono::milliseconds interval, Instant now);

// Leaves `length`, during which the service did not run, out of every
// source's silence.
void excuse_silence(StatusState&, std::chrono::nanoseconds length);

// Reports each captured source that has been silent too long: a source that
// sent a packet for longer than the ready silence, one that never did once
// the handler has run longer than the initializing silence. Reported again on
// every check while it stays silent.
Result<void> check_packet_timeouts(std::vector<std::string> const& captured_sources, StatusState const&, Outgoing&,
    Instant started, Instant now);

// Passes a capture error on, with its source when it names one.
Result<void> send_error_packet(Outgoing&, std::optional<std::string> source, std::string const& text);
// Answers the start of take `take_id` that could not begin, with why (and
// the source it failed on, when it did on one): that take never records.
Result<void> send_start_refusal(
    Outgoing&, std::optional<std::string> source, std::string take_id, std::string const& reason);

}
