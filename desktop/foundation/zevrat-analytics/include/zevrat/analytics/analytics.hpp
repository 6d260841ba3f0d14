#pragma once

// Product analytics, process-wide. The main process calls `init` once, early
// in start-up; any component on any thread may then `track` an event. An
// event is queued without waiting on a channel of 1000 slots; the thread
// "event-thread" takes events out and sends them in batches of at most 100
// (see client.hpp and batch_sender.hpp). Nothing is sent in dry-run mode
// (every execution scope but prod) nor when no endpoint is configured: the
// event thread then logs each event at debug level and drops it.
//
// There is no shut-down and no final flush: events still queued when the
// process ends are lost. Tracking never fails towards the caller and never
// waits, so an operation that reports an event cannot be slowed by it.

#include <zevrat/base/result.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrat::analytics {

// An event's own properties, in the caller's order; keys may repeat (the
// later pair wins when the batch is built).
using Properties = std::vector<std::pair<std::string, std::string>>;

struct AnalyticsConfig {
    // The period of the batch sender's flush timer; greater than zero. The
    // main process passes 1 s.
    std::chrono::nanoseconds flush_interval { std::chrono::seconds(1) };
    // The application version, sent as `zevrat_version`.
    std::string version;
    // Events are received and logged but never sent.
    bool dry_run { true };
};

// Starts the process's client with the destination of the build or the
// environment (`BatchSettings::from_environment`): works out the common
// properties, starts "event-thread" and publishes the client. Fails with
// "Failed to start event thread", or with "Analytics already initialized"
// once a client is published (that one keeps receiving every event). Safe
// to call from several threads at once: exactly one call publishes.
Result<void> init(AnalyticsConfig config);

// Queues the event "desktop.<name>" with a copy of `properties`. Before a
// successful `init` (and in every process that never calls it) logs "Trying
// to send event before analytics was initialized: <name>"; with every slot
// taken "Failed to forward event to daemon: Full(..)"; once the event thread
// has ended "Failed to forward event to daemon: Closed(..)" (errors, target
// `zevrat_analytics`), and drops the event. Any thread, any time.
void track(std::string_view name, Properties const& properties = {});

}
