#pragma once

// A word on standard error from a process that a crash ends, which would
// otherwise end without one.

#include <string_view>

namespace zevrat::platform {

// From now on SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT first write
// "<who> stopped by signal <number> (<description>)" to standard error, then
// end the process as they would have (its exit status and core dump as
// before). A signal that already has a handler (a sanitizer's) is left to
// it. Called once, before other threads start.
void report_fatal_signals(std::string_view who);

}
