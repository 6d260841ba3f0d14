#pragma once

// Removal of old log sessions, run once per start of the main process on its
// own thread "log-gc": every entry of the log folder whose name is a session
// number, but the `keep_sessions` newest, is removed, unless a process still
// holds its session lock. Messages go to the logger with the target
// "zevrat_log::logger::gc"; nothing here stops the process.
//
// Nothing below the log folder is followed: a session entry that is a link
// is removed as a link, a lock file is never created through one (a session
// whose lock file is a link or no regular file cannot be locked and stays),
// and a session folder is emptied entry by entry, each link as a link. A
// session that cannot be removed is logged and the next one still goes.

#include <cstddef>
#include <filesystem>

namespace zevrat::log::gc {

// Starts the thread and returns at once; nobody joins it.
void spawn(std::filesystem::path log_dir, std::size_t keep_sessions);

// The collection itself, on the calling thread.
void run(std::filesystem::path const& log_dir, std::size_t keep_sessions);

}
