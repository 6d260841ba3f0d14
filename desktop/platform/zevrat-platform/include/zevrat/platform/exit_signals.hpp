#pragma once

// The signals that ask a process to end (SIGTERM at a logout or a service
// manager's stop, SIGINT from a terminal's interrupt, SIGHUP when the
// terminal goes), caught for the whole life of a process that must finish
// its work before it ends: from before its first own instruction to its
// last, so that neither one early in the start nor a second one during the
// exit ends it with the signal's status.

#include <zevrat/platform/handle.hpp>

namespace zevrat::platform {

// From now on SIGTERM, SIGINT and SIGHUP only note that they came (the first
// one's number is kept) and make the handle of `exit_signal_handle` readable.
// Uses the C library only, so it may run before the C++ runtime is set up
// (the executable's pre-initialisation); it is called once, before other
// threads start. The handlers are the system's defaults again in a program
// this one starts. It also unblocks the three: one that came while they were
// blocked (by the starter that ran this program) is handled now, as one that
// comes later.
void catch_exit_signals();

// Back to the system's default actions for a process that has nothing to
// finish; a signal that came since `catch_exit_signals` is raised again now,
// and ends the process as it would have.
void release_exit_signals();

// The number of the first of those signals that came, 0 when none has.
int exit_signal_received();

// A handle of its own, for a loop that waits for those signals: readable
// once one has come (one that came before it was asked for included), each
// adding one byte to read (up to what the pipe holds). An error when
// `catch_exit_signals` has not run or could not make its pipe.
Result<OwnedHandle> watch_exit_signals();

}
