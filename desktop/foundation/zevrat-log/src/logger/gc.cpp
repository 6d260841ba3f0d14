#include "session_id.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/log/gc.hpp>
#include <zevrat/log/session_lock.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace zevrat::log::gc {

namespace {

    constexpr char const* target = "zevrat_log::logger::gc";

    struct Candidate {
        std::filesystem::path path;
        std::int64_t number;
    };

}

void run(std::filesystem::path const& log_dir, std::size_t keep_sessions)
{
    struct stat info { };
    if (::stat(log_dir.c_str(), &info) != 0)
        return;

    std::error_code error;
    std::filesystem::directory_iterator it(log_dir, error);
    if (error) {
        ZV_ERROR(target, "Failed to read log directory: {}", error.message());
        return;
    }

    std::vector<Candidate> candidates;
    for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            ZV_ERROR(target, "Failed to read log directory entry for GC: {}", error.message());
            break; // The iterator cannot go on after a failed step.
        }
        auto name = it->path().filename().string();
        auto number = parse_session_number(name);
        if (!number) {
            std::string quoted;
            json::debug_string(quoted, name);
            ZV_WARN(target, "Skipping invalid session directory GC: {}", quoted);
            continue;
        }
        candidates.push_back({ it->path(), *number });
    }
    if (error)
        ZV_ERROR(target, "Failed to read log directory entry for GC: {}", error.message());

    if (candidates.size() <= keep_sessions)
        return;
    std::stable_sort(candidates.begin(), candidates.end(),
        [](Candidate const& a, Candidate const& b) { return a.number < b.number; });

    // The count to remove is fixed now: a session that cannot go is not
    // replaced by the next-newer one.
    std::size_t remove = candidates.size() - keep_sessions;
    for (std::size_t i = 0; i < remove; ++i) {
        auto const& candidate = candidates[i];
        auto lock = SessionLock::try_exclusive(candidate.path);
        if (!lock) {
            ZV_ERROR(target, "Failed to acquire lock for log session directory GC: {}", lock.error().to_string());
            continue;
        }
        std::error_code remove_error;
        std::filesystem::remove_all(candidate.path, remove_error);
        if (remove_error)
            ZV_ERROR(target, "Failed to remove old log session directory GC: {}", remove_error.message());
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
