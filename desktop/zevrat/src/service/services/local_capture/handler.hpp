#pragma once

// The local capture service's handler: it opens the requested capture
// sources as one capture, then runs one loop that waits fairly on ten event
// sources (cancellation, the three sample broadcasts, cursor events, the main
// process's messages, media updates, recording requests, capture errors and
// one timer: the 1 s tick, or sooner the end of a delayed start's wait) and
// turns them into previews, readiness, status, errors and recording sessions. Everything outside the process comes through a
// `HandlerEnvironment`, so tests run the same handler on fake sources, a fake
// capture back-end and fake encoders with a manual clock.

#include "service/channel.hpp"
#include "service/services/local_capture/record/session.hpp"
#include "service/services/local_capture/requests.hpp"
#include "service/services/local_capture/status.hpp"

#include <zevrat/capture/capture.hpp>
#include <zevrat/capture/source_manager.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zevrat::service::services::local_capture {

// The service channel as the handler uses it: the non-waiting send of
// `Outgoing`, and a waiting one for what must not be lost (the start-up
// `SourceNotFound` packets and `MediaUpdates`).
class ServiceOutput : public Outgoing {
public:
    virtual asio::awaitable<Result<void>> send(LocalCaptureServiceMessage message) = 0;
    // The main side is gone: a send found the connection closed.
    virtual bool connection_closed() const = 0;
};

// `ServiceOutput` over the service's IPC channel.
class ChannelOutput final : public ServiceOutput {
public:
    explicit ChannelOutput(ServiceChannel<LocalCaptureServiceMessage> channel)
        : m_channel(std::move(channel))
    {
    }
    Result<bool> try_send(LocalCaptureServiceMessage message) override
    {
        return m_channel.try_send(std::move(message));
    }
    asio::awaitable<Result<void>> send(LocalCaptureServiceMessage message) override
    {
        return m_channel.send(std::move(message));
    }
    bool connection_closed() const override { return m_channel.closed(); }

private:
    ServiceChannel<LocalCaptureServiceMessage> m_channel;
};

struct HandlerWaits {
    std::chrono::nanoseconds tick { std::chrono::seconds(1) };
    // A start that finds the sources not ready waits this long (a timer of
    // the loop, which serves everything else meanwhile), then goes back into
    // the request queue, until `start_limit` whole seconds passed.
    std::chrono::nanoseconds start_retry { std::chrono::milliseconds(10) };
    std::chrono::seconds start_limit { 5 };
    // How long the handler, once its loop has ended, waits for the takes
    // still being finished; a file left then keeps what its fragments hold.
    std::chrono::nanoseconds finish_limit { std::chrono::seconds(10) };
    // A loop that wakes this long after its last turn ended (it waits for a
    // tick at most), or one of whose turns lasts this long, has not run at
    // all meanwhile (the process was
    // stopped, or the machine gave it no time): its sources' silence over
    // that time is not theirs. As long as a ready source's silence limit: a
    // shorter one blames no source.
    std::chrono::nanoseconds stall { std::chrono::seconds(3) };
    // A loop that wakes this long after its timer fell due, or one of whose
    // turns lasts this long, was held too (a shorter stop of the process):
    // that time is left out of the sources' silence all the same, told as
    // nothing.
    std::chrono::nanoseconds held { std::chrono::milliseconds(250) };
    // A stop that comes before every source of its take has recorded (a
    // click on the stop as the take starts) ends the take once each has,
    // so that each file holds what its source captured; a source that
    // records nothing within this long does not hold the stop longer.
    std::chrono::nanoseconds first_samples { std::chrono::seconds(2) };
    // A stopped take waits this long at most for what its microphones and
    // cameras captured before the stop and have not handed over yet.
    std::chrono::nanoseconds stop_wait { std::chrono::milliseconds(250) };
    StatusWaits status;
};

// The machine's sources as one listing; `keeper` keeps whatever lists them
// (the source manager) alive while the handler runs.
struct ListedSources {
    std::shared_ptr<void> keeper;
    capture::SourceList sources;
};

struct HandlerEnvironment {
    std::function<Result<ListedSources>()> list_sources;
    capture::CaptureBackends backends;
    record::EncoderFactory encoders;
    // Places the sources' capture times on the handler's clock, to tell
    // which samples a pause covers.
    record::CaptureInstant capture_instant { record::steady_instant_of };
    // The sidekick flavour captures screens the legacy way.
    bool legacy_capture { false };
    HandlerWaits waits;
};

// The real sources, capture back-ends and encoder of this machine.
HandlerEnvironment platform_environment();

// A requested source that was found, with what was asked of it.
struct CapturedSource {
    capture::CaptureSourcePtr source;
    std::optional<LocalCaptureSourceConfiguration> configuration;
    bool authorized;
};

struct QueueCapacities {
    std::size_t microphone;
    std::size_t camera;
    std::size_t screen;
    bool operator==(QueueCapacities const&) const = default;
};

// The sample-queue sizes for `m` microphones, `c` cameras and `s` screens,
// each counted as at least one: the cameras' and screens' by the
// configuration, the microphones' two seconds of sound each in any.
QueueCapacities queue_capacities(
    LocalCaptureQueueConfiguration const&, std::size_t microphones, std::size_t cameras, std::size_t screens);

// The capture's options for the authorized sources of `captured` (the others
// are logged and left out).
capture::CaptureOptions capture_options(
    LocalCaptureArgs const& args, std::vector<CapturedSource> const& captured, bool legacy_capture);

// The sources of a start request in its order, or "Source not found: <id>".
Result<std::vector<capture::CaptureSourcePtr>> resolve_recording_sources(
    std::vector<std::string> const& ids, std::vector<CapturedSource> const& captured);

// The destinations a start request would write for `sources` (each media
// file and cursor track), each made sure to be a regular file without
// waiting; one refusal per source whose destination cannot be written. A
// source without a destination is left to the session's start to refuse.
std::vector<std::pair<std::string, Error>> refused_destinations(
    std::vector<std::string> const& sources, LocalCaptureRecordingOptions const& options);

// The destinations of `sources` (media files and cursor tracks) that do
// not exist yet: what a start would create.
std::vector<std::filesystem::path> absent_destinations(
    std::vector<std::string> const& sources, LocalCaptureRecordingOptions const& options);

// Removes those of `paths` that are regular files: the files a take that
// did not start created.
void remove_destinations(std::vector<std::filesystem::path> const& paths);

// Runs the handler until `shutdown` is cancelled or a channel closes
// (success, after stopping the capture) or a step fails (that error: a
// worker that could not write ends the loop so). A stopped take's files are
// finished beside the loop, which goes on serving meanwhile; a take still
// running when the loop ends is finished the same way. Each source whose
// file could not be finished is reported in an `ErrorPacket` (`Other`, with
// what went wrong), and so is a start refused for a destination that cannot
// be written. Every start that fails (not one a later stop dropped) is
// answered with an error, of the source it failed on when it did, and the
// status; the files it created are removed. The handler waits for every
// take still finishing (and the sending of its durations), at most
// `finish_limit`, before it returns, on every road.
asio::awaitable<Result<void>> run_handler(LocalCaptureArgs args, std::shared_ptr<ServiceOutput> out,
    rt::Receiver<LocalCaptureMainMessage> main_messages, rt::CancellationToken shutdown,
    HandlerEnvironment environment);

}
