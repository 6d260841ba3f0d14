#pragma once

// Outside programs as checkers of what we write: the shell for unzip and the
// like, the sqlite3 shell for database files.

#include <filesystem>
#include <string>

namespace zevrat::test_support {

// Runs `command` with /bin/sh and returns what it prints, standard output and
// error together.
std::string run_shell(std::string const& command);

// Runs the sqlite3 shell on `file` with `command` and returns what it prints.
std::string sqlite3_shell(std::filesystem::path const& file, std::string const& command);

// A writer killed mid-transaction: the sqlite3 shell begins a transaction on
// `file`, runs `statements` with a one-page cache (so changed pages reach the
// file itself) and is sent SIGKILL before it commits. The file is left with a
// hot journal beside it; true when that journal is there.
bool sqlite3_killed_mid_transaction(std::filesystem::path const& file, std::string const& statements);

}
