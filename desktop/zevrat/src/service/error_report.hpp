#pragma once

// How a service process reports a failure it cannot hand to anyone: the
// crash reporter (the log record takes `Error::detailed`).

#include <zevrat/base/result.hpp>

#include <string>

namespace zevrat::service {

// Hands `error` to the crash reporter. This build has no crash-reporting
// client, so the caller's error record is the whole report; the call sites
// stay where the reports belong.
void capture_error(Error const& error);

}
