/*
 * Lists the log sessions found in a directory and merges the files of one session into a single
 * stream ordered by time. list_sessions takes directory entries whose names are usable timestamps.
 * SessionReader::open then starts one input per log file, each filled by its own thread. Callers
 * poll next, which keeps at most one waiting entry per file in m_heads and hands out the earliest;
 * it does not block waiting for new entries.
 */
#include "civil.hpp"
#include "session_id.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/reader.hpp>
#include <zevrat/log/session_lock.hpp>

#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace zevrat::log::reader::session {

namespace {

    constexpr char const* target = "zevrat_log::reader::session";

}

// A log directory that does not exist gives an empty list, not an error. Entries with unusable
// names are logged and skipped, so one stray file does not hide the other sessions.
Result<std::vector<LogSession>> list_sessions(std::filesystem::path const& log_dir)
{
    std::vector<LogSession> sessions;
    struct stat info { };
    if (::stat(log_dir.c_str(), &info) != 0)
        return sessions;

    std::error_code error;
    std::filesystem::directory_iterator it(log_dir, error);
    if (error)
        return Error(error.message()).context("Failed to read log directory " + log_dir.string());
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        auto path = it->path();
        if (!path.has_filename())
            continue;
        std::string id = path.filename().string();
        std::string parse_error;
        auto number = parse_session_number(id, &parse_error);
        if (!number) {
            ZV_WARN(target, "Failed to parse timestamp from session id: {}, {}", id, parse_error);
            continue;
        }
        if (!civil::from_unix_seconds(*number)) {
            ZV_WARN(target, "Failed to parse timestamp from session id: {}", id);
            continue;
        }
        sessions.push_back({ std::move(id), std::move(path), *number });
    }
    // A failed increment also turns the iterator into the end iterator, so the loop can finish
    // without reaching its own check. Testing here keeps a partial listing from passing as
    // complete.
    if (error)
        return Error(error.message()).context("Failed to read log directory entry in " + log_dir.string());

    // Different names can carry the same number, such as "5" and "05"; the stable sort leaves
    // those in directory order.
    std::stable_sort(
        sessions.begin(), sessions.end(), [](LogSession const& a, LogSession const& b) { return a.time < b.time; });
    return sessions;
}

std::string format_start_time(LogSession const& session)
{
    auto time = civil::from_unix_seconds(session.time);
    return time ? civil::format_utc(*time) : "unknown";
}

Result<std::unique_ptr<SessionReader>> SessionReader::open(LogSession const& session, Options options)
{
    auto reader = std::unique_ptr<SessionReader>(new SessionReader());
    reader->m_session = session;
    // Only a lock someone holds makes the session live; a lock file that is
    // missing, a folder or otherwise unusable cannot be held by a writer, so
    // such a session is read as finished rather than followed forever.
    reader->m_live = SessionLock::is_held(session.path);

    ZV_TRY(auto files, input::open(session.path));
    reader->m_file_count = files.size();
    input::Input::Options input_options;
    input_options.live = reader->m_live;
    input_options.poll_interval = options.poll_interval;
    for (auto const& file : files) {
        // An early return here destroys the reader, and with it the inputs opened so far, whose
        // destructors stop and join their threads.
        ZV_TRY(auto opened, input::Input::open(file, input_options));
        reader->m_inputs.push_back(std::move(opened));
    }
    return reader;
}

NextEntry SessionReader::next()
{
    // Gathering: one entry per file that has none at hand; a file whose thread
    // has ended and whose entries were all taken leaves the merge.
    bool catching_up = false;
    std::erase_if(m_inputs, [&](std::unique_ptr<input::Input> const& input) {
        // The file name identifies the head, so a file is not asked again until its waiting entry
        // has been handed out.
        auto const& key = *input->name();
        if (m_heads.contains(key))
            return false;
        LogEntry entry;
        switch (input->try_receive(entry)) {
        case input::Input::Receive::Entry:
            m_heads.emplace(key, std::move(entry));
            return false;
        case input::Input::Receive::Pending:
            catching_up = true;
            return false;
        case input::Input::Receive::Nothing:
            return false;
        case input::Input::Receive::Closed:
            return true;
        }
        return false;
    });

    // Choosing: the earliest head; ties go to the first in name order.
    NextEntry result;
    // A file still being read may hold something earlier than the heads at hand. If one file
    // offers time 200 while another has yet to deliver 100, choosing now would put them out of
    // order. A file reporting Nothing has been read to its current end and does not hold up the
    // merge.
    if (catching_up) {
        result.kind = NextEntry::Kind::Empty;
        return result;
    }
    if (m_heads.empty()) {
        result.kind = m_inputs.empty() ? NextEntry::Kind::Ended : NextEntry::Kind::Empty;
        return result;
    }
    auto earliest = m_heads.end();
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (auto it = m_heads.begin(); it != m_heads.end(); ++it) {
        // The first test lets an entry be chosen even if its time is the largest possible value;
        // the strict comparison keeps the earlier key on a tie.
        if (earliest == m_heads.end() || it->second.time < smallest) {
            earliest = it;
            smallest = it->second.time;
        }
    }
    result.kind = NextEntry::Kind::Entry;
    result.entry = std::move(earliest->second);
    m_heads.erase(earliest);
    return result;
}

}
