#pragma once

// The name of the SQLite file layer every database of the application is
// opened through: the system's own, except that it takes paths as long as
// the system allows. SQLite's own layer refuses a path of more than 512
// bytes ("unable to open database file"), where the system takes 4096: a
// project in a deep folder would not open, and one moved there would no
// longer save.
//
// Registering it also puts the one check of every file SQLite opens by name
// in place of the system's open, for every connection of the process: the
// database, its journal, WAL and shared-memory files and their folder. What
// is not a regular file or a folder (a FIFO, a socket, a device another user
// put at one of those names) is never opened in a way that waits and is
// refused; so is a link at a journal's, WAL's or shared-memory file's name,
// which would lead SQLite's writes into the file it points to. The database
// itself is the caller's path: a link there is followed.
#include <optional>
#include <string>

namespace zevrat::sqlite_manager {

char const* long_paths_vfs();

// The words of the last open this thread's SQLite calls were refused, taken
// (the next call gives nothing until another is refused).
std::optional<std::string> take_open_refusal();

}
