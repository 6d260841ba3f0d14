#pragma once

// The calling thread's scheduling priority, for threads that must keep pace
// with playback.

namespace zevrat::platform {

// Raises the calling thread's priority as far as the process may without a
// real-time class; false when the system refused (an unprivileged process
// cannot raise it), which leaves the priority as it was.
bool raise_current_thread_priority();

}
