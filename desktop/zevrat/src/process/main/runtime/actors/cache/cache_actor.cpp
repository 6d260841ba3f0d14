/*
 * Keeps serialized task results as files, one per key, in a folder made for one version and scope,
 * and bounds that folder by size and entry count. Callers use the handle, which queues a request
 * with a one-shot reply; a single loop takes requests in turn and hands the file work to the
 * blocking pool. Folder preparation and collection run as tasks of their own that report back
 * through the same queue, so only the loop changes the actor's state. Until the folders are
 * reported ready, gets are misses and sets and removes do nothing; that report also starts the
 * timers.
 */
#include "process/main/runtime/actors/cache/cache_actor.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/tasks/table.hpp>
#include "util/directory.hpp"
#include "version.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/value.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace zevrat::process::main::runtime::actors::cache {

namespace fs = std::filesystem;

namespace {

    constexpr char const* target = log_target;
    constexpr std::uint64_t megabyte = 1048576;
    using Registry = zevrat::task::TaskValueRegistry<zevrat::task::TaskResult>;

    // The cache root is the user's and may be a link (to another disk, say);
    // below it the version folder and `tasks` are made or opened as folders
    // of their own, never through a link.
    Result<std::pair<fs::path, TasksFolder>> prepare(CacheOptions const& options)
    {
        ZV_TRY(auto root_path, options.cache_root());
        // Version 1.4.0 and scope "beta" give "1.4.0___beta". `other_version_folders` splits names
        // at the same three underscores, so the two must change together.
        auto name = options.version + "___" + options.scope;
        auto version_path = root_path / name;
        std::error_code code;
        // The error code is not looked at: if the root could not be made, opening it on the next
        // line fails and that error is returned.
        fs::create_directories(root_path, code);
        auto root = platform::Folder::open(root_path);
        if (root.is_error())
            return std::move(root).error().context("Failed to create version cache directory: " + version_path.string());
        auto version = root.value().create_folder(name);
        if (version.is_error())
            return std::move(version).error().context("Failed to create version cache directory: " + version_path.string());
        ZV_INFO(target, "Initializing cache in {}", version_path.string());
        auto tasks = version.value().create_folder("tasks");
        if (tasks.is_error())
            return std::move(tasks).error().context(
                "Failed to create tasks directory: " + (version_path / "tasks").string());
        // The path is what `directory` answers with; entry work goes through the open folder. It
        // is shared so that a job still on the pool keeps the folder object alive after the actor
        // has gone.
        return std::pair { version_path, std::make_shared<platform::Folder const>(std::move(tasks).value()) };
    }

    // Keys are request hashes; anything that could leave the tasks folder is
    // no entry at all.
    bool plain_key(std::string const& key)
    {
        // The explicit length 3 keeps the NUL in the searched set. Without it the view would stop
        // after the backslash, and a key with a NUL inside would pass.
        return !key.empty() && key != "." && key != ".." && key.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
    }

    // The entry operations, awaited by the actor one at a time; the file work
    // runs on the blocking pool.
    asio::awaitable<zevrat::task::SharedTaskResult> get_entry(TasksFolder tasks, std::string key, Registry const* results)
    {
        // The job holds its own copies of the folder pointer and the key, so it does not depend on
        // this coroutine's frame while it runs on the pool.
        auto job = [tasks, key]() -> Result<std::optional<std::string>> {
            // A missing entry is a plain miss; anything else that is there
            // but cannot be read is logged.
            if (tasks->info(key).is_error())
                return std::optional<std::string>();
            ZV_TRY(auto bytes, tasks->read_file(key));
            return std::optional<std::string>(std::move(bytes));
        };
        auto bytes = co_await rt::spawn_blocking(std::move(job));
        // Stays null on each failing path below, so the caller sees an unreadable entry as a miss
        // and can compute the result again; the log alone tells the two apart.
        zevrat::task::SharedTaskResult answer;
        if (bytes.is_error()) {
            ZV_ERROR(target, "Failed to read task cache file: {}", bytes.error().to_string());
        } else if (bytes.value()) {
            auto value = json::parse(*bytes.value());
            if (value.is_error()) {
                ZV_ERROR(target, "Failed to deserialize task cache file: {}", value.error().to_string());
            } else if (!results) {
                ZV_ERROR(target, "Failed to deserialize task cache file: no result registry");
            } else {
                // Reads back the tagged text that the `Set` branch of `handle` wrote, so the
                // registry has to know each result type that gets stored.
                auto result = results->read(value.value());
                if (result.is_error())
                    ZV_ERROR(target, "Failed to deserialize task cache file: {}", result.error().to_string());
                else
                    answer = zevrat::task::SharedTaskResult(std::move(result).value());
            }
        }
        co_return answer;
    }

    asio::awaitable<void> set_entry(TasksFolder tasks, std::string key, std::string bytes)
    {
        auto job = [tasks, key, bytes = std::move(bytes)] { return tasks->write_file(key, bytes); };
        auto written = co_await rt::spawn_blocking(std::move(job));
        if (written.is_error())
            ZV_ERROR(target, "Failed to write task cache file: {}", written.error().to_string());
    }

    asio::awaitable<void> remove_entry(TasksFolder tasks, std::string key)
    {
        auto job = [tasks, key] { return tasks->remove(key); };
        auto removed = co_await rt::spawn_blocking(std::move(job));
        if (removed.is_error())
            ZV_ERROR(target, "Failed to remove task cache file: {}", removed.error().to_string());
    }

    // Runs as a task of its own, so requests that arrive meanwhile are answered as misses instead
    // of waiting for the disk. A failure travels inside the report and is logged by `handle`.
    asio::awaitable<void> prepare_folders(CacheOptions options, rt::Sender<CacheRequest> self)
    {
        auto job = [options] { return prepare(options); };
        auto prepared = co_await rt::spawn_blocking(std::move(job));
        CacheRequest report = request::Prepared { std::move(prepared) };
        (void)co_await self.send(std::move(report));
    }

    asio::awaitable<void> remove_other_versions(CacheOptions options)
    {
        auto root = options.cache_root();
        Result<std::vector<fs::path>> stale = root.is_error()
            ? Result<std::vector<fs::path>>(std::move(root).error())
            : other_version_folders(root.value(), options.version, options.scope);
        if (stale.is_error()) {
            ZV_ERROR(target, "Failed to get other version cache folders: {}", stale.error().to_string());
            co_return;
        }
        // Leaves before the pool job, which would otherwise log an empty list.
        if (stale.value().empty())
            co_return;
        auto folders = std::move(stale).value();
        auto job = [folders] { return remove_stale_folders(folders); };
        auto removed = co_await rt::spawn_blocking(std::move(job));
        if (removed.is_error())
            ZV_ERROR(target, "Failed to remove stale cache folders: {}", removed.error().to_string());
    }

    asio::awaitable<void> run_gc(GcSettings settings, rt::Sender<CacheRequest> self)
    {
        auto job = [settings] { return gc(settings); };
        auto outcome = co_await rt::spawn_blocking(std::move(job));
        if (outcome.is_error())
            ZV_ERROR(target, "Failed to perform cache GC: {}", outcome.error().to_string());
        // Reported after a failure too, as 0 removed. The actor clears `m_gc_running` only on this
        // message, so without it no further collection would start.
        CacheRequest report = request::GcFinished { outcome.is_error() ? 0 : outcome.value() };
        (void)co_await self.send(std::move(report));
    }

    // Needs no lock: `run` awaits `handle` and `on_timers` one after the other, and the spawned
    // tasks work on copies and answer through the queue.
    class Actor {
    public:
        Actor(CacheOptions options, rt::Receiver<CacheRequest> inbox, rt::Sender<CacheRequest> self)
            : m_options(std::move(options))
            , m_inbox(std::move(inbox))
            , m_self(std::move(self))
        {
        }

        asio::awaitable<void> run()
        {
            m_executor = co_await asio::this_coro::executor;
            rt::spawn(m_executor, "cache-prepare", prepare_folders(m_options, m_self));
            for (;;) {
                auto now = co_await rt::now();
                // The index names what ended the wait: 0 a request, 1 the earliest timer, 2 the
                // shutdown token. The deadline is worked out afresh on each turn because handling
                // a request may have set or moved a timer.
                auto event = co_await rt::select(m_inbox, rt::Timeout::at(next_deadline(now)), m_options.shutdown);
                if (event.index() == 2)
                    co_return;
                if (event.index() == 1) {
                    co_await on_timers();
                    continue;
                }
                auto& request = std::get<0>(event);
                // An empty request means that the queue has closed.
                if (!request)
                    co_return;
                // Awaited to the end before the next request is taken, so a get queued after a set
                // of the same key finds that write already done or failed. Timers and shutdown
                // wait for the entry's file work as well.
                co_await handle(std::move(*request));
            }
        }

    private:
        // With no timer pending the wait is bounded anyway; waking then
        // finds nothing due.
        rt::TimePoint next_deadline(rt::TimePoint now) const
        {
            // At 12:00, with a tick due at 12:10 and the removal of other versions due at 12:05,
            // this gives 12:05. A due time already past is returned as it is, and the wait then
            // ends at once.
            auto next = now + std::chrono::hours(24);
            if (m_next_tick)
                next = std::min(next, *m_next_tick);
            if (m_other_versions_at)
                next = std::min(next, *m_other_versions_at);
            return next;
        }

        asio::awaitable<void> on_timers()
        {
            auto now = co_await rt::now();
            if (m_other_versions_at && now >= *m_other_versions_at) {
                // Cleared so that the removal happens once per run of the actor; a due time left
                // standing would also end every later wait immediately.
                m_other_versions_at.reset();
                rt::spawn(m_executor, "cache-remove-other-versions", remove_other_versions(m_options));
            }
            // Late ticks are caught up one after the other: each is due one
            // period after the one before, not after the moment it was taken.
            if (m_next_tick && now >= *m_next_tick) {
                *m_next_tick += m_options.gc_period;
                // The due time has moved on already, so a tick that declines to collect is
                // dropped, not repeated. With a period of 10 minutes, a tick due at 10:00 but
                // taken at 10:25 leaves 10:10 due, then 10:20, then 10:30; the first two are taken
                // at once and usually find a collection running.
                co_await tick();
            }
        }

        // Starts a collection unless one is running or the last one that deleted something ended
        // too recently. It only spawns the work, so requests are served while the collection goes
        // on.
        asio::awaitable<void> tick()
        {
            if (m_gc_running)
                co_return;
            if (m_last_deleting_run) {
                // Whole seconds, rounded down: with a pause of 60 seconds, 59.9 seconds count as
                // 59 and the tick is skipped.
                auto since = std::chrono::floor<std::chrono::seconds>(co_await rt::now() - *m_last_deleting_run);
                if (since < m_options.gc_pause)
                    co_return;
            }
            // Set before the task is spawned and cleared by its report, which keeps two
            // collections from listing and deleting in the same folder together.
            m_gc_running = true;
            GcSettings settings { m_options.max_size_mb, m_options.max_entries, m_tasks };
            rt::spawn(m_executor, "cache-gc", run_gc(std::move(settings), m_self));
        }

        // Each branch that holds a reply sends it on every way out, failures included, because the
        // handle's caller is waiting for it. A new early return must do the same.
        asio::awaitable<void> handle(CacheRequest request)
        {
            if (auto* get = std::get_if<request::Get>(&request)) {
                if (!ready(get->key, "Unable to get cache entry, no cache directory set")) {
                    (void)get->reply.send(nullptr);
                    co_return;
                }
                auto result = co_await get_entry(m_tasks, std::move(get->key), m_options.results);
                (void)get->reply.send(std::move(result));
            } else if (auto* set = std::get_if<request::Set>(&request)) {
                // A null result is nothing to store and is answered like a finished write. The
                // folder is tested first, so its absence is logged even then.
                if (!ready(set->key, "Unable to set cache entry, no cache directory set") || !set->result) {
                    (void)set->reply.send(std::monostate {});
                    co_return;
                }
                auto text = zevrat::task::tagged_text(*set->result);
                // The text is complete before any file is touched, so a result that cannot be
                // serialized leaves an existing entry for the key as it was.
                if (text.is_error()) {
                    ZV_ERROR(target, "Failed to serialize task cache file: {}", text.error().to_string());
                    (void)set->reply.send(std::monostate {});
                    co_return;
                }
                co_await set_entry(m_tasks, std::move(set->key), std::move(text).value());
                (void)set->reply.send(std::monostate {});
            } else if (auto* remove = std::get_if<request::Remove>(&request)) {
                if (!ready(remove->key, "Unable to remove cache entry, no cache directory set")) {
                    (void)remove->reply.send(std::monostate {});
                    co_return;
                }
                co_await remove_entry(m_tasks, std::move(remove->key));
                (void)remove->reply.send(std::monostate {});
            } else if (auto* directory = std::get_if<request::Directory>(&request)) {
                (void)directory->reply.send(m_version_folder);
            } else if (auto* prepared = std::get_if<request::Prepared>(&request)) {
                // There is no second attempt: `m_tasks` stays null and no timer is set, so the
                // actor goes on answering misses and no-ops until it ends.
                if (prepared->folders.is_error()) {
                    ZV_ERROR(target, "Failed to initialize cache actor: {}", prepared->folders.error().to_string());
                    co_return;
                }
                auto folders = std::move(prepared->folders).value();
                m_version_folder = std::move(folders.first);
                m_tasks = std::move(folders.second);
                auto now = co_await rt::now();
                // The first tick is due immediately, so a folder left over its limits by an
                // earlier run is trimmed at the start; the other versions' folders wait for their
                // delay.
                m_next_tick = now;
                m_other_versions_at = now + m_options.other_versions_delay;
            } else if (auto* finished = std::get_if<request::GcFinished>(&request)) {
                m_gc_running = false;
                // Only a run that deleted something starts the pause. A run that found nothing to
                // do, or failed, leaves the earlier time in place.
                if (finished->removed > 0)
                    m_last_deleting_run = co_await rt::now();
            }
        }

        // Whether an entry request can be served: the folder exists (else
        // `no_folder` is logged) and the key names an entry of it.
        bool ready(std::string const& key, char const* no_folder) const
        {
            if (!m_tasks) {
                ZV_WARN(target, "{}", no_folder);
                return false;
            }
            // A refused key is not logged; the caller just gets the miss or the no-op.
            return plain_key(key);
        }

        CacheOptions m_options;
        rt::Receiver<CacheRequest> m_inbox;
        // Handed to the actor's own jobs for their reports; the actor ends
        // through its shutdown token, not through the queue closing.
        rt::Sender<CacheRequest> m_self;
        rt::Executor m_executor;
        // Empty until preparation succeeds; set together with `m_tasks`.
        std::optional<fs::path> m_version_folder;
        TasksFolder m_tasks;
        // Empty until the folders are ready, so no tick can come before there is a folder to
        // collect. Afterwards it always holds a time.
        std::optional<rt::TimePoint> m_next_tick;
        std::optional<rt::TimePoint> m_other_versions_at;
        bool m_gc_running = false;
        // When the report of the last deleting run was handled, which is when the pause begins,
        // not when that run started.
        std::optional<rt::TimePoint> m_last_deleting_run;
    };

    // Holds the actor in this coroutine's frame, so its members live across every suspension of
    // `run`. The parameters are taken by value because the spawned task outlives the call that
    // made it.
    asio::awaitable<void> run_actor(CacheOptions options, rt::Receiver<CacheRequest> inbox, rt::Sender<CacheRequest> self)
    {
        Actor actor(std::move(options), std::move(inbox), std::move(self));
        co_await actor.run();
    }

}

// Sets only what names the folder and reads the entries; the limits, the timers and the shutdown
// token keep the struct's own defaults unless the caller changes them before `spawn`.
CacheOptions CacheOptions::application()
{
    CacheOptions options;
    options.version = release_version;
    options.scope = std::string(execution_scope::to_string(execution_scope::execution_scope()));
    options.cache_root = [] { return util::directory::cache_dir(); };
    options.results = zevrat::tasks::registries().results;
    return options;
}

CacheActorHandle::CacheActorHandle(rt::Sender<CacheRequest> requests)
    : m_requests(std::move(requests))
{
}

// Each operation answers a miss or a no-op once the actor has ended (only at
// the runtime's end): the cache is an optimisation, never a failure.
asio::awaitable<std::optional<fs::path>> CacheActorHandle::directory() const
{
    // An empty answer covers three cases the caller cannot tell apart: the folders are not ready
    // yet, they could not be made, or the actor has ended.
    auto [reply, answer] = rt::oneshot<std::optional<fs::path>>();
    CacheRequest request = request::Directory { std::move(reply) };
    if ((co_await m_requests.send(std::move(request))).is_error())
        co_return std::nullopt;
    auto folder = co_await answer.recv();
    co_return folder.is_error() ? std::nullopt : std::move(folder).value();
}

asio::awaitable<zevrat::task::SharedTaskResult> CacheActorHandle::get(std::string key)
{
    auto [reply, answer] = rt::oneshot<zevrat::task::SharedTaskResult>();
    CacheRequest request = request::Get { std::move(key), std::move(reply) };
    if ((co_await m_requests.send(std::move(request))).is_error())
        co_return nullptr;
    // An error here means that the request was queued but the actor ended without answering it.
    auto result = co_await answer.recv();
    co_return result.is_error() ? nullptr : std::move(result).value();
}

// Returns once the write has been tried, not necessarily done: a failed write is logged by the
// actor and looks the same from here.
asio::awaitable<void> CacheActorHandle::set(std::string key, zevrat::task::SharedTaskResult result)
{
    auto [reply, answer] = rt::oneshot<std::monostate>();
    CacheRequest request = request::Set { std::move(key), std::move(result), std::move(reply) };
    if ((co_await m_requests.send(std::move(request))).is_error())
        co_return;
    (void)co_await answer.recv();
}

asio::awaitable<void> CacheActorHandle::remove(std::string key)
{
    auto [reply, answer] = rt::oneshot<std::monostate>();
    CacheRequest request = request::Remove { std::move(key), std::move(reply) };
    if ((co_await m_requests.send(std::move(request))).is_error())
        co_return;
    (void)co_await answer.recv();
}

// Returns before the cache folder exists, since the actor prepares it after it has started.
// Requests sent at once are accepted, but may be answered as misses.
std::shared_ptr<CacheActorHandle> CacheActor::spawn(rt::Executor const& executor, CacheOptions options)
{
    auto [sender, receiver] = rt::bounded<CacheRequest>(CacheActorHandle::request_capacity);
    auto handle = std::make_shared<CacheActorHandle>(sender);
    rt::spawn(executor, "cache-actor", run_actor(std::move(options), std::move(receiver), sender));
    return handle;
}

// Deletes the oldest entries until both limits hold, and returns how many went. It blocks on the
// disk, so the actor calls it on the blocking pool, where entries may be written or removed while
// it works; its totals are those of its own listing.
Result<std::size_t> gc(GcSettings const& settings)
{
    ZV_DEBUG(target, "Starting cache GC");
    if (!settings.tasks) {
        ZV_WARN(target, "Unable to perform cache GC, no cache directory set");
        return std::size_t(0);
    }
    auto const& tasks = *settings.tasks;

    struct Entry {
        std::string name;
        std::uint64_t size = 0;
        std::chrono::system_clock::time_point written;
    };
    std::vector<Entry> entries;
    ZV_TRY(auto names, tasks.names());
    for (auto& name : names) {
        // One stat per entry, of the entry itself: a link counts as the link.
        auto info = tasks.info(name);
        if (info.is_error())
            continue; // Gone since the listing: nothing left to collect.
        Entry entry { std::move(name) };
        // A folder or a FIFO has no size of its own here; it still counts as an entry.
        auto kind = info.value().kind;
        if (kind == platform::EntryKind::File || kind == platform::EntryKind::Link)
            entry.size = info.value().size;
        // Age is the modification time, and a get only reads, so entries leave in the order they
        // were last written, not last used.
        entry.written = info.value().modified;
        entries.push_back(std::move(entry));
    }

    // Newest first; among equal times the one listed last comes first, so the
    // one listed first goes first.
    std::stable_sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.written < b.written; });
    std::reverse(entries.begin(), entries.end());

    std::uint64_t total = 0;
    for (auto const& entry : entries)
        total += entry.size;
    std::size_t count = entries.size();
    // 512 MB become 536870912 bytes. Both limits are inclusive: a folder exactly at them is left
    // alone.
    std::uint64_t const max_bytes = settings.max_size_mb * megabyte;
    if (total <= max_bytes && count <= settings.max_entries)
        return std::size_t(0);

    ZV_INFO(target, "Removing old entries from cache (current size: {} MB, current entries: {})", total / megabyte,
        count);
    std::size_t removed = 0;
    // An entry that cannot go still takes its room; the next oldest goes
    // instead, so one such entry never stops the collection.
    while ((count > settings.max_entries || total > max_bytes) && !entries.empty()) {
        // This reference ends with the `pop_back` at the foot of the loop, so the name and the
        // size must be used before it. With a limit of 3 and 5 small entries, the two oldest go;
        // if the very oldest cannot be removed, the count stays 5 and the second and third oldest
        // go instead.
        auto const& oldest = entries.back();
        auto gone = tasks.remove(oldest.name);
        if (gone.is_error()) {
            ZV_WARN(target, "Failed to remove cache entry, skipping it: {}", gone.error().to_string());
        } else {
            // Cannot fall below zero, as each size was added to the total above and each entry is
            // taken off once.
            total -= oldest.size;
            --count;
            ++removed;
        }
        entries.pop_back();
    }
    ZV_INFO(target, "Cache GC completed, removed {} entries (total size: {} MB, total entries: {})", removed,
        total / megabyte, count);
    return removed;
}

// Lists the folders in the cache root that have the same scope and another version. For version
// 1.4.0 and scope "beta", "1.3.0___beta" is listed, while "1.4.0___beta" and "1.3.0___dev" are
// not, nor is any name without the separator.
Result<std::vector<fs::path>> other_version_folders(fs::path const& root, std::string_view version, std::string_view scope)
{
    ZV_TRY(auto folder, platform::Folder::open(root));
    ZV_TRY(auto names, folder.names());
    std::vector<fs::path> stale;
    for (auto const& name : names) {
        if (name.find("___") == std::string::npos)
            continue;
        auto info = folder.info(name);
        if (info.is_error()
            || (info.value().kind != platform::EntryKind::Folder && info.value().kind != platform::EntryKind::Link))
            continue;
        std::vector<std::string_view> parts;
        std::string_view rest = name;
        for (;;) {
            // When no separator is left, `at` is `npos` and `substr` takes the whole rest as the
            // last part, so "1.3.0___beta" gives "1.3.0" and "beta".
            auto at = rest.find("___");
            parts.push_back(rest.substr(0, at));
            if (at == std::string_view::npos)
                break;
            rest.remove_prefix(at + 3);
        }
        // The second part exists because names without a separator were passed over above. Parts
        // after the second are not compared.
        if (parts[0] != version && parts[1] == scope)
            stale.push_back(root / name);
    }
    return stale;
}

Result<void> remove_stale_folders(std::vector<fs::path> const& folders)
{
    std::string list = "[";
    for (auto const& folder : folders) {
        if (list.size() > 1)
            list += ", ";
        append_quoted_text(list, folder.string());
    }
    list += "]";
    ZV_INFO(target, "Removing stale cache folders: {}", list);
    // One folder that cannot be removed does not stop the others: the first error is kept for the
    // caller, and each failure is logged as it happens.
    std::optional<Error> first;
    for (auto const& folder : folders) {
        // Quoted like the list: a folder name is anyone's, and a line feed in
        // it must not split the record.
        ZV_INFO(target, "Removing cache folder: {}", quoted_text(folder.string()));
        // The parent is opened and the folder removed by its name inside it, so each path must end
        // in a plain folder name, as those built by `other_version_folders` do.
        auto parent = platform::Folder::open(folder.parent_path());
        auto removed = parent.is_error() ? Result<void>(std::move(parent).error())
                                         : parent.value().remove_tree(folder.filename().string());
        if (removed.is_error()) {
            ZV_WARN(target, "Failed to remove cache folder, skipping it: {}", removed.error().to_string());
            if (!first)
                first = std::move(removed).error();
        }
    }
    if (first)
        return std::move(*first);
    return {};
}

}
