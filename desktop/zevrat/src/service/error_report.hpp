#pragma once

// How a service process reports a failure it cannot hand to anyone: the
// error's detailed text for the log, and the crash reporter.

#include <zevrat/base/result.hpp>

#include <string>

namespace zevrat::service {

// "<message>" followed, when there are causes, by "\n\nCaused by:" and one
// line "    <n>: <cause>" per cause.
std::string detailed_error(Error const& error);

// Hands `error` to the crash reporter. This build has no crash-reporting
// client, so the caller's error record is the whole report; the call sites
// stay where the reports belong.
void capture_error(Error const& error);

}
