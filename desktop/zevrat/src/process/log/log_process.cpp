#include "process/log/log_process.hpp"
#include "util/directory.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <thread>

namespace zevrat::process::log {

namespace {

    using zevrat::log::reader::session::NextEntry;

    void write_out(int fd, std::string_view text)
    {
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::vector<LogSession> session_list_or_exit(std::filesystem::path const& log_dir)
    {
        auto sessions = zevrat::log::reader::session::list_sessions(log_dir);
        if (sessions.is_error())
            fatal("Failed to list sessions: " + sessions.error().to_string());
        return std::move(sessions).value();
    }

    // Sleeps `duration` unless a stop is requested first; true when stopped.
    bool pause(std::stop_token const& stop, std::chrono::milliseconds duration)
    {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, duration, [&] { return stop.stop_requested(); });
        return stop.stop_requested();
    }

}

void FairMutex::lock()
{
    std::unique_lock lock(m_mutex);
    auto ticket = m_next_ticket++;
    m_turn.wait(lock, [&] { return m_serving == ticket; });
}

void FairMutex::unlock()
{
    std::lock_guard lock(m_mutex);
    ++m_serving;
    m_turn.notify_all();
}

void print_record(zevrat::log::terminal::Stream& stream, LogEntry const& entry)
{
    namespace terminal = zevrat::log::terminal;
    (void)terminal::write_line(stream, terminal::record_time(entry.time), entry.level,
        entry.name ? std::string_view(*entry.name) : std::string_view(), entry.pid, entry.args);
}

void list_sessions(std::filesystem::path const& log_dir, int out_fd)
{
    auto sessions = session_list_or_exit(log_dir);
    if (sessions.empty()) {
        write_out(out_fd, "No sessions found\n");
        return;
    }
    write_out(out_fd, "Sessions:\n");
    for (auto const& session : sessions)
        write_out(
            out_fd, fmt::format(" - {} ({})\n", session.id, zevrat::log::reader::session::format_start_time(session)));
}

void follow_sessions(std::filesystem::path log_dir, std::vector<LogSession> known, std::shared_ptr<ReaderCell> cell,
    ViewerOptions options)
{
    using zevrat::log::logger::report_panic;
    while (!pause(options.stop, options.watch_interval)) {
        if (options.on_watch_pass)
            options.on_watch_pass();
        auto fresh = zevrat::log::reader::session::list_sessions(log_dir);
        if (fresh.is_error()) {
            report_panic("Failed to list sessions: " + fresh.error().to_string(), __FILE__, __LINE__);
            return;
        }
        if (fresh->empty())
            continue;
        // The newest: the latest start time, the last of equals (the list is
        // sorted stably, so that is simply the last one).
        auto const& newest = fresh->back();
        bool is_known = std::any_of(
            known.begin(), known.end(), [&](LogSession const& session) { return session.id == newest.id; });
        if (is_known)
            continue;

        // Open before switching: a session whose first file has no line yet
        // fails to open now and is tried again at the next pass.
        auto reader = SessionReader::open(newest, options.reader);
        if (reader.is_error()) {
            ZV_ERROR("zevrat::process::log", "Failed to open session: {}", reader.error().to_string());
            continue;
        }
        // The writer creates the session's folder before its first file; a
        // reader opened on the bare folder would never see that file, so the
        // session is tried again at the next pass.
        if ((*reader)->file_count() == 0)
            continue;
        write_out(options.out_fd, fmt::format("\n\nDETECTED NEW SESSION: {}, SWITCHING TO IT\n\n\n", newest.id));
        known = std::move(fresh).value();
        std::unique_ptr<SessionReader> old;
        cell->mutex.lock();
        old = std::exchange(cell->reader, std::move(reader).value());
        cell->mutex.unlock();
        // `old` is closed here, outside the lock: its reading threads end at once.
    }
}

void open_session(std::filesystem::path const& log_dir, std::optional<std::string> const& wanted, bool watch,
    ViewerOptions const& options)
{
    auto sessions = session_list_or_exit(log_dir);
    if (sessions.empty()) {
        write_out(options.out_fd, "No sessions found\n");
        return;
    }
    std::string const& id = wanted ? *wanted : sessions.back().id;
    auto chosen
        = std::find_if(sessions.begin(), sessions.end(), [&](LogSession const& session) { return session.id == id; });
    if (chosen == sessions.end())
        fatal("No session found with the given id");

    auto reader = SessionReader::open(*chosen, options.reader);
    if (reader.is_error())
        fatal("Failed to open session: " + reader.error().to_string());
    auto cell = std::make_shared<ReaderCell>();
    cell->reader = std::move(reader).value();

    // The watch mode stops with the viewer: when the caller asks, or when the
    // printing loop returns.
    struct Watcher {
        std::stop_source stop;
        std::thread thread;
        ~Watcher()
        {
            stop.request_stop();
            if (thread.joinable())
                thread.join();
        }
    } watcher;
    std::stop_callback forward(options.stop, [&watcher] { watcher.stop.request_stop(); });
    if (watch) {
        ViewerOptions follow_options = options;
        follow_options.stop = watcher.stop.get_token();
        watcher.thread = std::thread([log_dir, sessions, cell, follow_options] {
            platform::set_current_thread_name("log-follow");
            follow_sessions(log_dir, sessions, cell, follow_options);
        });
    }

    auto stream = zevrat::log::terminal::Stream::for_fd(options.out_fd,
        options.out_fd == STDOUT_FILENO ? zevrat::log::terminal::ColorChoice::Auto
                                        : zevrat::log::terminal::ColorChoice::Never);
    while (!options.stop.stop_requested()) {
        cell->mutex.lock();
        auto next = cell->reader->next();
        if (next.kind == NextEntry::Kind::Entry) {
            print_record(stream, next.entry);
            cell->mutex.unlock();
            continue;
        }
        if (next.kind == NextEntry::Kind::Ended && !watch) {
            cell->mutex.unlock();
            return;
        }
        // The pause keeps the lock, so a waiting watch mode swaps the reader
        // right after it and before the next turn.
        pause(options.stop, options.idle_pause);
        cell->mutex.unlock();
    }
}

bool main(
    std::optional<std::string> session, std::optional<std::filesystem::path> override_log_path, bool list, bool watch)
{
    // The default folder must resolve even when another one is given.
    auto default_dir = util::directory::log_dir();
    if (default_dir.is_error())
        fatal("Failed to obtain log directory: " + default_dir.error().to_string());
    auto log_dir = override_log_path ? *override_log_path : default_dir.value();
    if (list) {
        list_sessions(log_dir);
        return true;
    }
    open_session(log_dir, session, watch);
    return true;
}

}
