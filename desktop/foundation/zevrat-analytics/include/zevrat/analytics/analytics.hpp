#pragma once

// Product analytics, process-wide. `init` once at start; `track` from any
// thread afterwards. Tracking never fails towards the caller and never waits.
//
// This client does not send yet: in dry-run mode (every scope but prod) each
// event is logged as "Received event: 'desktop.<name>'"; otherwise it is
// dropped with a debug line.

#include <zevrat/base/result.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::analytics {

struct Options {
    std::chrono::milliseconds send_interval { 1000 };
    std::string app_version;
    bool dry_run { true };
};

struct Event {
    std::string name; // without the "desktop." prefix
    std::vector<std::pair<std::string, std::string>> properties;
};

// Fails with "Analytics is already initialized" on a second call.
Result<void> init(Options);

// Before `init` succeeded: logs "Trying to send event before analytics was
// initialized: " with the event and drops it.
void track(Event);

// Forgets the initialisation; for tests only.
void reset_for_tests();

}
