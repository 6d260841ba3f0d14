#pragma once

// The cache actor: the task-result cache of the main process and its
// collection.
//
// Layout: under the per-user cache root, one folder per application version
// and execution scope, `<version>___<scope>` (for example `0.9.3___prod`),
// holding `tasks/`, one file per cached request named by the request's hash.
// A file holds the result's tagged text, `type` first.
//
// One task on the main runtime with a request queue of 32 (`request_capacity`),
// which carries the handle's entry requests and the reports of the actor's own
// jobs (the folders prepared, a collection finished). It follows no broadcast;
// its timers are the collection period and the removal of other versions'
// folders, and it ends when `CacheOptions::shutdown` is cancelled. Only that
// task touches its state: the opened `tasks` folder, whether a collection runs
// and when the last deleting one ended. The handle only sends requests and
// awaits their one-shot replies. The actor serves entry requests one at a
// time in queue order, waiting for each one's file work on the blocking pool:
// an entry is never read while it is half written, and a request sent after
// another's answer sees that one's effect. A collection run works on the pool
// beside it and reports when it ends.
//
// Until the folders are prepared (or forever, when that failed) every entry
// request logs a warning and is a miss or a no-op. No entry operation ever
// reports an error to its caller: failures are logged here and answered as a
// miss. Nothing here follows a link below the cache root: the version folder,
// `tasks` and every entry are opened, measured and removed as themselves.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/task/manager.hpp>
#include <zevrat/task/registry.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::cache {

inline constexpr char const* log_target = "zevrat::process::main::runtime::actors::cache";

using TasksFolder = std::shared_ptr<platform::Folder const>;

namespace request {
    struct Get {
        std::string key;
        rt::OneshotSender<zevrat::task::SharedTaskResult> reply;
    };
    struct Set {
        std::string key;
        zevrat::task::SharedTaskResult result;
        rt::OneshotSender<std::monostate> reply;
    };
    struct Remove {
        std::string key;
        rt::OneshotSender<std::monostate> reply;
    };
    struct Directory {
        rt::OneshotSender<std::optional<std::filesystem::path>> reply;
    };
    // The actor's own reports: the folders are ready (or could not be made),
    // and a collection run ended having removed `removed` entries.
    struct Prepared {
        Result<std::pair<std::filesystem::path, TasksFolder>> folders;
    };
    struct GcFinished {
        std::size_t removed = 0;
    };
}

using CacheRequest = std::variant<request::Get, request::Set, request::Remove, request::Directory, request::Prepared,
    request::GcFinished>;

// Everything the actor reads from outside, so tests can shorten the periods
// and point it at their own folders.
struct CacheOptions {
    std::string version;
    std::string scope;
    // The cache root; `util::directory::cache_dir` in the application.
    std::function<Result<std::filesystem::path>()> cache_root;
    // Reads the entries back; must outlive every handle.
    zevrat::task::TaskValueRegistry<zevrat::task::TaskResult> const* results = nullptr;
    std::uint64_t max_size_mb = 1024;
    std::uint64_t max_entries = 10000;
    rt::Duration gc_period = std::chrono::seconds(60);
    // After a run that deleted entries, none starts before this many whole seconds.
    rt::Duration gc_pause = std::chrono::seconds(60);
    rt::Duration other_versions_delay = std::chrono::seconds(10);
    // Ends the actor. The application's is never cancelled: the actor lives
    // as long as its runtime.
    rt::CancellationToken shutdown;

    // The application's: its release version, the process's execution scope,
    // the XDG cache root and the task worker's result registry.
    static CacheOptions application();
};

class CacheActorHandle final : public zevrat::task::TaskResultCache {
public:
    static constexpr std::size_t request_capacity = 32;

    explicit CacheActorHandle(rt::Sender<CacheRequest> requests);

    // The decoded entry named `key`, or null: no folder yet, no such file, or
    // an entry that is no regular file or cannot be read or decoded (logged;
    // the entry stays).
    asio::awaitable<zevrat::task::SharedTaskResult> get(std::string key) override;
    // Writes the entry in place (no temporary file), replacing what was there.
    asio::awaitable<void> set(std::string key, zevrat::task::SharedTaskResult result) override;
    // Deletes the entry; a missing file is logged as an error.
    asio::awaitable<void> remove(std::string key) override;

    // The version folder once the actor has prepared it.
    asio::awaitable<std::optional<std::filesystem::path>> directory() const;

private:
    // Sending does not change the handle.
    mutable rt::Sender<CacheRequest> m_requests;
};

class CacheActor {
public:
    // Starts the actor task (detached) and returns its handle at once, before
    // any folder exists. Never fails: a failed start is logged as "Failed to
    // initialize cache actor: " and leaves the cache off for good.
    static std::shared_ptr<CacheActorHandle> spawn(rt::Executor const& executor, CacheOptions options);
};

// One collection run's settings.
struct GcSettings {
    std::uint64_t max_size_mb = 1024;
    std::uint64_t max_entries = 10000;
    // The `tasks` folder; none: the cache is not ready.
    TasksFolder tasks;
};

// A collection run, on the calling thread (blocking file work: call it on the
// pool for blocking work only). Deletes the oldest entries (by last write,
// ties: the one listed first) until at most `max_entries` entries of at most
// `max_size_mb` MB remain, and answers how many it deleted. Every entry counts
// as itself (a link by its own size, a folder as no size) and is removed as
// itself (a link, never its target; a folder only when empty); one that cannot
// be removed is skipped with a warning and the next oldest goes instead. Fails
// only when the folder cannot be listed.
Result<std::size_t> gc(GcSettings const& settings);

// The entries of the cache root named `<other version>___<scope>...` that are
// folders or links: other versions of this scope, in listing order. Files and
// entries of other scopes or without "___" are left out.
Result<std::vector<std::filesystem::path>> other_version_folders(
    std::filesystem::path const& root, std::string_view version, std::string_view scope);

// Deletes each folder with everything in it, in order, never following a link
// (a link is removed as a link). An entry that cannot be removed is left and
// the rest still goes; the answer is then the first failure. Blocks its thread.
Result<void> remove_stale_folders(std::vector<std::filesystem::path> const& folders);

}
