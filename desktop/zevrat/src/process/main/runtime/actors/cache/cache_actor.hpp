#pragma once

// The cache actor: the task-result cache of the main process and its
// collection.
//
// Layout: under the per-user cache root, one folder per application version
// and execution scope, `<version>___<scope>` (for example `0.9.3___prod`),
// holding `tasks/`, one file per cached request named by the request's hash.
// A file holds the result's tagged text, `type` first.
//
// The entry operations (`get`, `set`, `remove`) run in the caller's task and
// work on the files directly; the actor task only prepares the folders,
// publishes the version folder in the shared `directory` cell, removes other
// versions' folders once and starts the periodic collection. Until the cell
// is set (or forever, when the start failed) every entry operation logs a
// warning and is a miss or a no-op. No entry operation ever reports an error
// to its caller: failures are logged here and answered as a miss.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/lock.hpp>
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
#include <vector>

namespace zevrat::process::main::runtime::actors::cache {

inline constexpr char const* log_target = "zevrat::process::main::runtime::actors::cache";

// What travels on the actor's queue (8): the timer's ask for a run, and a
// run's report that it deleted entries.
enum class CacheRequest {
    RunGc,
    GcFinished,
};

using DirectoryCell = rt::Mutex<std::optional<std::filesystem::path>>;
// Guards nothing: held by a collection run from start to end so runs never overlap.
using RunLock = rt::Mutex<bool>;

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

    // The application's: its release version, the process's execution scope,
    // the XDG cache root and the task worker's result registry.
    static CacheOptions application();
};

class CacheActorHandle final : public zevrat::task::TaskResultCache {
public:
    CacheActorHandle(rt::Sender<CacheRequest> requests, std::shared_ptr<DirectoryCell> directory,
        zevrat::task::TaskValueRegistry<zevrat::task::TaskResult> const* results);

    // The decoded entry named `key`, or null: no folder yet, no such file, or
    // a file that cannot be read or decoded (logged; the file stays).
    asio::awaitable<zevrat::task::SharedTaskResult> get(std::string key) override;
    // Writes the entry in place (no temporary file), replacing what was there.
    asio::awaitable<void> set(std::string key, zevrat::task::SharedTaskResult result) override;
    // Deletes the entry; a missing file is logged as an error.
    asio::awaitable<void> remove(std::string key) override;

    // The version folder once the actor has prepared it.
    asio::awaitable<std::optional<std::filesystem::path>> directory() const;

private:
    // The entry's path, or nothing (with the warning `no_folder`) before the
    // folder is ready or for a key that is not a plain file name.
    asio::awaitable<std::optional<std::filesystem::path>> entry_path(std::string const& key, char const* no_folder) const;

    rt::Sender<CacheRequest> m_requests;
    std::shared_ptr<DirectoryCell> m_directory;
    zevrat::task::TaskValueRegistry<zevrat::task::TaskResult> const* m_results;
};

class CacheActor {
public:
    // Starts the actor task (detached) and returns its handle at once, before
    // any folder exists. Never fails: a failed start is logged as "Failed to
    // initialize cache actor: " and leaves the cell empty for good.
    static std::shared_ptr<CacheActorHandle> spawn(rt::Executor const& executor, CacheOptions options);
};

// One collection run's settings.
struct GcSettings {
    std::uint64_t max_size_mb = 1024;
    std::uint64_t max_entries = 10000;
    std::shared_ptr<DirectoryCell> directory;
    std::shared_ptr<RunLock> run_lock;
    rt::Sender<CacheRequest> requests;
};

// A collection run. Blocks its thread (locks, file work, the queue): call it
// on the pool for blocking work only. Deletes the oldest entries (by last
// write, ties: the one listed first) until at most `max_entries` files of at
// most `max_size_mb` MB remain, and reports `GcFinished` when it deleted any.
Result<void> gc(GcSettings const& settings);

// The folders of the cache root named `<other version>___<scope>...`: other
// versions of this scope, in listing order. Files and folders of other
// scopes or without "___" are left out.
Result<std::vector<std::filesystem::path>> other_version_folders(
    std::filesystem::path const& root, std::string_view version, std::string_view scope);

// Deletes each folder with everything in it, in order; the first failure ends
// the removal. Blocks its thread.
Result<void> remove_stale_folders(std::vector<std::filesystem::path> const& folders);

}
