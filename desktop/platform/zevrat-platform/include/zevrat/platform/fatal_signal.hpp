#pragma once

// A word on standard error from a process that a crash ends, which would
// otherwise end without one.

#include <filesystem>
#include <string_view>

namespace zevrat::platform {

// From now on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP (a
// library's fatal error, GLib's among them) first write
// "<who> stopped by signal <number> (<description>)" to standard error, then
// end the process as they would have (its exit status and core dump as
// before). A signal that already has a handler (a sanitizer's) is left to
// it. Called once, before other threads start.
void report_fatal_signals(std::string_view who);

// From now on the same line is also written to `file` (made for the user
// alone, replacing what it held), so that the next start can tell what ended
// the process. Called after `report_fatal_signals`, before other threads
// start.
void note_fatal_signals_in(std::filesystem::path const& file);

}
