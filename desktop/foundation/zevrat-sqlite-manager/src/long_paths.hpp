#pragma once

// The name of the SQLite file layer every database of the application is
// opened through: the system's own, except that it takes paths as long as
// the system allows. SQLite's own layer refuses a path of more than 512
// bytes ("unable to open database file"), where the system takes 4096: a
// project in a deep folder would not open, and one moved there would no
// longer save.
namespace zevrat::sqlite_manager {

char const* long_paths_vfs();

}
