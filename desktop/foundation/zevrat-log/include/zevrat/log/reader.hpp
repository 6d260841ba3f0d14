#pragma once

// Reading stored log sessions back. `list_sessions` names the sessions of a
// log folder; a `SessionReader` reads every log file of one session at once,
// one reading thread per file, and hands the records out merged by time as
// far as the files have delivered them. Files of a session that was live when
// the reader opened are followed as they grow, for as long as their writing
// process exists. The readers never print; they log only what they skip: a
// line that is not a record (cut short by a crash, garbage, longer than
// `max_record_line`) is one warning naming the file and line, and reading goes
// on with the next line. Only regular files are read, so a log file that never
// ends (a link to a device) is refused at the open.

#include <zevrat/base/result.hpp>
#include <zevrat/log/records.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::log::reader {

// The longest record line read; a longer one is skipped without being held.
inline constexpr std::size_t max_record_line = 16 * 1024 * 1024;

struct LogSession {
    std::string id; // the folder's name, unchanged ("+200" stays "+200")
    std::filesystem::path path;
    std::int64_t time { 0 }; // start time, Unix seconds (UTC)
};

struct LogFile {
    std::filesystem::path path;
    std::shared_ptr<std::string const> name; // the file name; shared by every entry key
};

// `LogEntry`, one stored record with the process name and id of its file's
// header, comes from log.schema.

namespace session {

    // Every entry of `log_dir` whose name is a session number (an optional sign
    // and decimal digits within the signed 64-bit range) with a representable
    // date, oldest first; equal times keep the folder's listing order. A missing
    // folder gives an empty list; unparsable names are skipped with a warning.
    Result<std::vector<LogSession>> list_sessions(std::filesystem::path const& log_dir);

    // "YYYY-MM-DD HH:MM:SS UTC" of a session's start time.
    std::string format_start_time(LogSession const&);

}

namespace input {

    // The files of a session folder whose extension is exactly "log", in the
    // folder's listing order. Fails with "Log path does not exist" when the
    // folder is missing.
    Result<std::vector<LogFile>> open(std::filesystem::path const& session_dir);

    // True when a process with this id exists.
    bool is_process_alive(std::uint32_t pid);

    // A bounded hand-over of entries from one reading thread to the reader.
    class Channel;

    // One open log file: its reading thread and the receiving end of its
    // entries. Destroying it stops the thread at once (also from its wait at the
    // end of a growing file) and joins it.
    class Input {
    public:
        struct Options {
            bool live { false };
            std::chrono::milliseconds poll_interval { 100 };
            std::size_t capacity { 20 };
        };

        // Opens the file and reads its header: "Failed to read header" when the
        // file holds no line, else the header's parse error. A file that is not
        // a regular file is refused.
        static Result<std::unique_ptr<Input>> open(LogFile const&, Options);

        ~Input();
        Input(Input const&) = delete;
        Input& operator=(Input const&) = delete;

        std::shared_ptr<std::string const> const& name() const { return m_name; }

        enum class Receive {
            Entry,
            Pending, // nothing queued yet, but the thread is still reading what the file holds
            Nothing, // the thread has read all the file holds for now; more may come
            Closed, // the reading thread has ended and everything was taken
        };
        Receive try_receive(LogEntry& out);

    private:
        Input() = default;

        std::shared_ptr<std::string const> m_name;
        std::shared_ptr<Channel> m_channel;
        std::thread m_thread;
    };

}

namespace session {

    class NextEntry {
    public:
        enum class Kind {
            Entry, // `entry` holds the next record
            Empty, // nothing at hand now; at least one file may still deliver
            Ended, // every file has ended and every entry was handed out
        };

        Kind kind { Kind::Ended };
        LogEntry entry;
    };

    struct ReaderOptions {
        // How long a reading thread waits at the end of a growing file.
        std::chrono::milliseconds poll_interval { 100 };
    };

    // The reader of one session. Not thread-safe: one consumer at a time
    // (the log viewer guards it with its own lock).
    class SessionReader {
    public:
        using Options = ReaderOptions;

        // Probes whether anyone writes the session (live only while another
        // handle holds its regular `lock` file locked; the probe never fails the
        // open), lists its log files and opens each; the first failure ends the
        // open. Files created later are not read by this reader.
        static Result<std::unique_ptr<SessionReader>> open(LogSession const&, ReaderOptions = ReaderOptions());

        // Never waits for a file: takes what the reading threads have already
        // delivered and hands out the earliest of it. While a file that has
        // nothing queued is still being read up to its current end, it gives
        // Empty instead of choosing, so stored records come out in time order
        // whatever the threads' pace; a file idle at the end of its growth
        // does not hold the others up.
        NextEntry next();

        LogSession const& session() const { return m_session; }
        bool live() const { return m_live; }
        // The log files the open found in the session's folder.
        std::size_t file_count() const { return m_file_count; }

    private:
        SessionReader() = default;

        LogSession m_session;
        bool m_live { false };
        std::size_t m_file_count { 0 };
        std::vector<std::unique_ptr<input::Input>> m_inputs;
        std::map<std::string, LogEntry> m_heads; // at most one taken entry per file, by file name
    };

}

}
