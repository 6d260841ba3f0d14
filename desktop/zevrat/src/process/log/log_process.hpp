#pragma once

// The `log` subcommand: the command-line log viewer. It lists the stored log
// sessions, or prints one session's records (the one named, else the newest)
// and keeps printing while the session is written; with watch on it also
// moves on to every newer session that appears. Everything it prints goes to
// standard output; its failure messages go to standard error and end the
// process with a failure status.

#include <zevrat/log/reader.hpp>
#include <zevrat/log/terminal.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unistd.h>
#include <vector>

namespace zevrat::process::log {

using zevrat::log::reader::LogEntry;
using zevrat::log::reader::LogSession;
using zevrat::log::reader::session::SessionReader;

// The pauses of the viewer, and where it writes; tests shorten the pauses and
// point the output at a file.
struct ViewerOptions {
    std::chrono::milliseconds idle_pause { 50 }; // printing loop, nothing at hand
    std::chrono::milliseconds watch_interval { 500 }; // between two looks for new sessions
    zevrat::log::reader::session::ReaderOptions reader;
    int out_fd { STDOUT_FILENO };
    std::stop_token stop; // ends the printing loop and the watch mode
    // Called on the watch mode's thread as each look for new sessions begins,
    // so tests wait for passes instead of guessing their time.
    std::function<void()> on_watch_pass;
};

// A lock that serves waiting threads in the order they asked, so a watch
// mode waiting to swap the reader gets it before the printing loop's next turn.
class FairMutex {
public:
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket { 0 };
    std::uint64_t m_serving { 0 };
};

// The session being shown, shared by the printing loop and the watch mode.
struct ReaderCell {
    FairMutex mutex;
    std::unique_ptr<SessionReader> reader;
};

// The subcommand's entry. Returns true when it ended normally; every failure
// ends the process before returning.
bool main(
    std::optional<std::string> session, std::optional<std::filesystem::path> override_log_path, bool list, bool watch);

// Prints "No sessions found", or "Sessions:" and one " - <id> (<start> UTC)"
// line per session, oldest first.
void list_sessions(std::filesystem::path const& log_dir, int out_fd = STDOUT_FILENO);

// Chooses, opens and prints a session; returns when it has ended (never with
// watch on, unless `options.stop` is requested).
void open_session(std::filesystem::path const& log_dir, std::optional<std::string> const& session, bool watch,
    ViewerOptions const& options = ViewerOptions());

// Writes a stored record's line in the terminal format; write failures are dropped.
void print_record(zevrat::log::terminal::Stream&, LogEntry const&);

// The watch mode: every `watch_interval`, looks for a session newer than the
// known ones and, when one appears, announces it and puts its reader in
// `cell`. Runs until `options.stop` is requested or the log folder cannot be
// listed.
void follow_sessions(std::filesystem::path log_dir, std::vector<LogSession> known, std::shared_ptr<ReaderCell> cell,
    ViewerOptions options);

}
