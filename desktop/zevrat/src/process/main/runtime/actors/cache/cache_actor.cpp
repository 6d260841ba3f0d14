#include "process/main/runtime/actors/cache/cache_actor.hpp"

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
#include <fstream>
#include <sstream>
#include <system_error>

namespace zevrat::process::main::runtime::actors::cache {

namespace fs = std::filesystem;

namespace {

    constexpr char const* target = log_target;
    constexpr std::uint64_t megabyte = 1048576;

    Error io_error(std::error_code const& code, fs::path const& path)
    {
        return Error(fmt::format("{} (os error {}): {}", code.message(), code.value(), path.string()));
    }

    Result<std::string> read_whole(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return io_error(std::error_code(errno, std::generic_category()), path);
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad())
            return io_error(std::make_error_code(std::errc::io_error), path);
        return text.str();
    }

    Result<void> write_whole(fs::path const& path, std::string const& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            return io_error(std::error_code(errno, std::generic_category()), path);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.flush();
        if (!out)
            return io_error(std::make_error_code(std::errc::io_error), path);
        return {};
    }

    // A folder that exists is taken as it is, whatever it is; a missing one is
    // made with its parents.
    Result<void> prepare_folder(fs::path const& folder, std::string_view failure)
    {
        std::error_code code;
        if (fs::exists(fs::status(folder, code)))
            return {};
        if (!fs::create_directories(folder, code) && code)
            return io_error(code, folder).context(std::string(failure) + folder.string());
        return {};
    }

    struct Prepared {
        fs::path version_folder;
    };

    Result<Prepared> prepare(CacheOptions const& options)
    {
        ZV_TRY(auto root, options.cache_root());
        auto version_folder = root / (options.version + "___" + options.scope);
        ZV_TRY_VOID(prepare_folder(version_folder, "Failed to create version cache directory: "));
        ZV_INFO(target, "Initializing cache in {}", version_folder.string());
        ZV_TRY_VOID(prepare_folder(version_folder / "tasks", "Failed to create tasks directory: "));
        return Prepared { std::move(version_folder) };
    }

    asio::awaitable<void> remove_other_versions(CacheOptions options)
    {
        co_await rt::sleep(options.other_versions_delay);
        auto root = options.cache_root();
        Result<std::vector<fs::path>> stale = root.is_error()
            ? Result<std::vector<fs::path>>(std::move(root).error())
            : other_version_folders(root.value(), options.version, options.scope);
        if (stale.is_error()) {
            ZV_ERROR(target, "Failed to get other version cache folders: {}", stale.error().to_string());
            co_return;
        }
        if (stale.value().empty())
            co_return;
        auto folders = std::move(stale).value();
        auto job = [folders] { return remove_stale_folders(folders); };
        auto removed = co_await rt::spawn_blocking(std::move(job));
        if (removed.is_error())
            ZV_ERROR(target, "Failed to remove stale cache folders: {}", removed.error().to_string());
    }

    asio::awaitable<void> run_gc(GcSettings settings)
    {
        auto job = [settings] { return gc(settings); };
        auto outcome = co_await rt::spawn_blocking(std::move(job));
        if (outcome.is_error())
            ZV_ERROR(target, "Failed to perform cache GC: {}", outcome.error().to_string());
    }

    asio::awaitable<void> run(CacheOptions options, rt::Receiver<CacheRequest> receiver,
        rt::Sender<CacheRequest> self, std::shared_ptr<DirectoryCell> directory)
    {
        auto executor = co_await asio::this_coro::executor;
        auto job = [options] { return prepare(options); };
        auto prepared = co_await rt::spawn_blocking(std::move(job));
        if (prepared.is_error()) {
            ZV_ERROR(target, "Failed to initialize cache actor: {}", prepared.error().to_string());
            co_return;
        }
        {
            auto cell = co_await directory->lock();
            *cell = prepared.value().version_folder;
        }
        GcSettings settings { options.max_size_mb, options.max_entries, directory, std::make_shared<RunLock>(), self };
        std::optional<rt::TimePoint> last_run;
        rt::spawn(executor, "cache-remove-other-versions", remove_other_versions(options));

        // Late ticks are caught up one after the other: each is due one period
        // after the one before, not after the moment it was taken.
        auto next_tick = co_await rt::now();
        for (;;) {
            auto event = co_await rt::select(receiver, rt::Timeout::at(next_tick));
            if (event.index() == 1) {
                next_tick += options.gc_period;
                // The actor is the queue's only reader: a full queue already
                // holds a pending `RunGc`, and waiting here would wait on itself.
                (void)self.try_send(CacheRequest::RunGc);
                continue;
            }
            auto& request = std::get<0>(event);
            if (!request)
                co_return;
            if (*request == CacheRequest::GcFinished) {
                last_run = co_await rt::now();
                continue;
            }
            if (!settings.run_lock->try_lock())
                continue; // A run is in progress.
            if (last_run) {
                auto since = std::chrono::floor<std::chrono::seconds>(co_await rt::now() - *last_run);
                if (since < options.gc_pause)
                    continue;
            }
            rt::spawn(executor, "cache-gc", run_gc(settings));
        }
    }

}

CacheOptions CacheOptions::application()
{
    CacheOptions options;
    options.version = release_version;
    options.scope = std::string(execution_scope::to_string(execution_scope::execution_scope()));
    options.cache_root = [] { return util::directory::cache_dir(); };
    options.results = zevrat::tasks::registries().results;
    return options;
}

CacheActorHandle::CacheActorHandle(rt::Sender<CacheRequest> requests, std::shared_ptr<DirectoryCell> directory,
    zevrat::task::TaskValueRegistry<zevrat::task::TaskResult> const* results)
    : m_requests(std::move(requests))
    , m_directory(std::move(directory))
    , m_results(results)
{
}

asio::awaitable<std::optional<fs::path>> CacheActorHandle::directory() const
{
    auto cell = co_await m_directory->lock();
    co_return *cell;
}

asio::awaitable<std::optional<fs::path>> CacheActorHandle::entry_path(std::string const& key, char const* no_folder) const
{
    auto folder = co_await directory();
    if (!folder) {
        ZV_WARN(target, "{}", no_folder);
        co_return std::nullopt;
    }
    // Keys are request hashes; anything that could leave the tasks folder is
    // no entry at all.
    if (key.empty() || key == "." || key == ".." || key.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        co_return std::nullopt;
    co_return *folder / "tasks" / key;
}

asio::awaitable<zevrat::task::SharedTaskResult> CacheActorHandle::get(std::string key)
{
    auto path = co_await entry_path(key, "Unable to get cache entry, no cache directory set");
    if (!path)
        co_return nullptr;
    std::error_code code;
    if (!fs::exists(fs::status(*path, code)))
        co_return nullptr;
    auto job = [file = *path] { return read_whole(file); };
    auto bytes = co_await rt::spawn_blocking(std::move(job));
    if (bytes.is_error()) {
        ZV_ERROR(target, "Failed to read task cache file: {}", bytes.error().to_string());
        co_return nullptr;
    }
    auto value = json::parse(bytes.value());
    if (value.is_error()) {
        ZV_ERROR(target, "Failed to deserialize task cache file: {}", value.error().to_string());
        co_return nullptr;
    }
    if (!m_results) {
        ZV_ERROR(target, "Failed to deserialize task cache file: no result registry");
        co_return nullptr;
    }
    auto result = m_results->read(value.value());
    if (result.is_error()) {
        ZV_ERROR(target, "Failed to deserialize task cache file: {}", result.error().to_string());
        co_return nullptr;
    }
    co_return zevrat::task::SharedTaskResult(std::move(result).value());
}

asio::awaitable<void> CacheActorHandle::set(std::string key, zevrat::task::SharedTaskResult result)
{
    auto path = co_await entry_path(key, "Unable to set cache entry, no cache directory set");
    if (!path || !result)
        co_return;
    auto text = zevrat::task::tagged_text(*result);
    if (text.is_error()) {
        ZV_ERROR(target, "Failed to serialize task cache file: {}", text.error().to_string());
        co_return;
    }
    auto job = [file = *path, bytes = std::move(text).value()] { return write_whole(file, bytes); };
    auto written = co_await rt::spawn_blocking(
        std::move(job));
    if (written.is_error())
        ZV_ERROR(target, "Failed to write task cache file: {}", written.error().to_string());
}

asio::awaitable<void> CacheActorHandle::remove(std::string key)
{
    auto path = co_await entry_path(key, "Unable to remove cache entry, no cache directory set");
    if (!path)
        co_return;
    std::error_code code;
    if (!fs::remove(*path, code) && !code)
        code = std::make_error_code(std::errc::no_such_file_or_directory);
    if (code)
        ZV_ERROR(target, "Failed to remove task cache file: {}", io_error(code, *path).to_string());
}

std::shared_ptr<CacheActorHandle> CacheActor::spawn(rt::Executor const& executor, CacheOptions options)
{
    auto [sender, receiver] = rt::bounded<CacheRequest>(8);
    auto directory = std::make_shared<DirectoryCell>();
    auto handle = std::make_shared<CacheActorHandle>(sender, directory, options.results);
    rt::spawn(executor, "cache-actor", run(std::move(options), std::move(receiver), sender, directory));
    return handle;
}

Result<void> gc(GcSettings const& settings)
{
    ZV_DEBUG(target, "Starting cache GC");
    auto running = settings.run_lock->blocking_lock();
    std::optional<fs::path> folder;
    {
        auto cell = settings.directory->blocking_lock();
        folder = *cell;
    }
    if (!folder) {
        ZV_WARN(target, "Unable to perform cache GC, no cache directory set");
        return {};
    }

    struct Entry {
        fs::path path;
        std::uint64_t size = 0;
        fs::file_time_type written;
    };
    std::vector<Entry> entries;
    auto tasks = *folder / "tasks";
    std::error_code code;
    fs::directory_iterator it(tasks, code);
    if (code)
        return io_error(code, tasks);
    for (; it != fs::directory_iterator(); it.increment(code)) {
        Entry entry { it->path() };
        // The listing already knows the type of anything but a link, so
        // most entries cost two stats (size, time) rather than three.
        bool regular = it->is_regular_file(code);
        if (code)
            return io_error(code, entry.path);
        // A folder has no size of its own here; it still counts as an entry.
        if (regular) {
            entry.size = fs::file_size(entry.path, code);
            if (code)
                return io_error(code, entry.path);
        }
        entry.written = fs::last_write_time(entry.path, code);
        if (code)
            return io_error(code, entry.path);
        entries.push_back(std::move(entry));
    }
    if (code)
        return io_error(code, tasks);

    // Newest first; among equal times the one listed last comes first, so the
    // one listed first goes first.
    std::stable_sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.written < b.written; });
    std::reverse(entries.begin(), entries.end());

    std::uint64_t total = 0;
    for (auto const& entry : entries)
        total += entry.size;
    std::uint64_t const max_bytes = settings.max_size_mb * megabyte;
    if (total <= max_bytes && entries.size() <= settings.max_entries)
        return {};

    ZV_INFO(target, "Removing old entries from cache (current size: {} MB, current entries: {})", total / megabyte,
        entries.size());
    std::size_t removed = 0;
    while (entries.size() > settings.max_entries || total > max_bytes) {
        auto const& oldest = entries.back();
        // Only files are entries: a folder here is an error, never removed.
        if (fs::is_directory(fs::symlink_status(oldest.path, code)))
            return Error(fmt::format("Is a directory: {}", oldest.path.string()));
        if (!fs::remove(oldest.path, code) || code)
            return io_error(code ? code : std::make_error_code(std::errc::no_such_file_or_directory), oldest.path);
        total -= oldest.size;
        entries.pop_back();
        ++removed;
    }
    ZV_INFO(target, "Cache GC completed, removed {} entries (total size: {} MB, total entries: {})", removed,
        total / megabyte, entries.size());
    auto sender = settings.requests;
    return sender.blocking_send(CacheRequest::GcFinished);
}

Result<std::vector<fs::path>> other_version_folders(fs::path const& root, std::string_view version, std::string_view scope)
{
    std::vector<fs::path> stale;
    std::error_code code;
    fs::directory_iterator it(root, code);
    if (code)
        return io_error(code, root);
    for (; it != fs::directory_iterator(); it.increment(code)) {
        auto const& path = it->path();
        std::error_code kind_code;
        if (!fs::is_directory(path, kind_code))
            continue;
        if (!path.has_filename())
            return Error("Failed to obtain the filename for the cache directory: " + path.string());
        auto name = path.filename().string();
        std::vector<std::string_view> parts;
        std::string_view rest = name;
        if (rest.find("___") == std::string_view::npos)
            continue;
        for (;;) {
            auto at = rest.find("___");
            parts.push_back(rest.substr(0, at));
            if (at == std::string_view::npos)
                break;
            rest.remove_prefix(at + 3);
        }
        if (parts[0] != version && parts[1] == scope)
            stale.push_back(path);
    }
    if (code)
        return io_error(code, root);
    return stale;
}

Result<void> remove_stale_folders(std::vector<fs::path> const& folders)
{
    std::string list = "[";
    for (auto const& folder : folders) {
        if (list.size() > 1)
            list += ", ";
        json::debug_string(list, folder.string());
    }
    list += "]";
    ZV_INFO(target, "Removing stale cache folders: {}", list);
    for (auto const& folder : folders) {
        ZV_INFO(target, "Removing cache folder: {}", folder.string());
        std::error_code code;
        fs::remove_all(folder, code);
        if (code)
            return io_error(code, folder);
    }
    return {};
}

}
