#include "session_id.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/log/gc.hpp>
#include <zevrat/log/session_lock.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace zevrat::log::gc {

namespace {

    constexpr char const* target = "zevrat_log::logger::gc";

    struct Candidate {
        std::string name;
        std::int64_t number;
    };

}

// Every step below the log folder goes through its descriptor and never
// follows a link: a session entry that is a link is removed as a link, its
// lock file is never created through one, and a session folder is emptied
// entry by entry without descending into a link.
void run(std::filesystem::path const& log_dir, std::size_t keep_sessions)
{
    struct stat info { };
    if (::stat(log_dir.c_str(), &info) != 0)
        return;

    auto folder = platform::Folder::open(log_dir);
    if (folder.is_error()) {
        ZV_ERROR(target, "Failed to read log directory: {}", folder.error().to_string());
        return;
    }
    auto names = folder.value().names();
    if (names.is_error()) {
        ZV_ERROR(target, "Failed to read log directory: {}", names.error().to_string());
        return;
    }

    std::vector<Candidate> candidates;
    for (auto& name : names.value()) {
        auto number = parse_session_number(name);
        if (!number) {
            ZV_WARN(target, "Skipping invalid session directory GC: {}", quoted_text(name));
            continue;
        }
        candidates.push_back({ std::move(name), *number });
    }

    if (candidates.size() <= keep_sessions)
        return;
    std::stable_sort(candidates.begin(), candidates.end(),
        [](Candidate const& a, Candidate const& b) { return a.number < b.number; });

    // The count to remove is fixed now: a session that cannot go is not
    // replaced by the next-newer one.
    auto const& logs = folder.value();
    std::size_t remove = candidates.size() - keep_sessions;
    for (std::size_t i = 0; i < remove; ++i) {
        auto const& candidate = candidates[i];
        auto kind = logs.info(candidate.name);
        if (kind.has_value() && kind.value().kind == platform::EntryKind::Link) {
            // No writer can hold a lock through a link: it goes as a link,
            // and whatever it points to stays.
            auto removed = logs.remove(candidate.name);
            if (removed.is_error())
                ZV_ERROR(target, "Failed to remove old log session directory GC: {}", removed.error().to_string());
            continue;
        }
        auto session = logs.open_folder(candidate.name);
        auto lock = session.is_error() ? Result<SessionLock>(std::move(session).error())
                                       : SessionLock::try_exclusive(session.value());
        if (!lock) {
            ZV_ERROR(target, "Failed to acquire lock for log session directory GC: {}", lock.error().to_string());
            continue;
        }
        auto removed = logs.remove_tree(candidate.name);
        if (removed.is_error())
            ZV_ERROR(target, "Failed to remove old log session directory GC: {}", removed.error().to_string());
        lock->release();
    }
}

void spawn(std::filesystem::path log_dir, std::size_t keep_sessions)
{
    try {
        std::thread thread([log_dir = std::move(log_dir), keep_sessions] {
            platform::set_current_thread_name("log-gc");
            run(log_dir, keep_sessions);
        });
        thread.detach();
    } catch (std::system_error const& e) {
        ZV_ERROR(target, "Failed to spawn log GC thread: {}", e.what());
    }
}

}
