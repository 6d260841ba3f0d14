// The task-result cache: its entry files, its collection and the removal of
// other versions' folders, on real files in a private folder, with links out
// of it, dangling links, subfolders and FIFOs among them.

#include "process/main/runtime/actors/cache/cache_actor.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace zevrat;
using namespace zevrat::process::main::runtime::actors;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using cache::CacheRequest;

namespace {

cache::CacheOptions options_in(fs::path root)
{
    cache::CacheOptions options;
    options.version = "0.9.3";
    options.scope = "prod";
    options.cache_root = [root] { return Result<fs::path>(root); };
    options.results = &tasks::result_registry();
    return options;
}

void touch(fs::path const& path, std::string const& text, fs::file_time_type written)
{
    std::ofstream(path) << text;
    fs::last_write_time(path, written);
}

std::size_t count_files(fs::path const& folder)
{
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

cache::TasksFolder open_tasks(fs::path const& path)
{
    return std::make_shared<platform::Folder const>(platform::Folder::open(path).value());
}

// What lies outside the cache: the targets of the links put into it, which
// no collection may change.
struct Outside {
    fs::path root;

    explicit Outside(fs::path root_)
        : root(std::move(root_))
    {
        fs::create_directories(root / "folder");
        std::ofstream(root / "file") << "outside";
        std::ofstream(root / "folder" / "kept") << "outside";
        // 2 GB that take no room.
        std::ofstream(root / "sparse").flush();
        fs::resize_file(root / "sparse", 2048ull * 1048576);
    }
    void expect_untouched() const
    {
        EXPECT_EQ(test_support::read_file(root / "file"), "outside");
        EXPECT_EQ(test_support::read_file(root / "folder" / "kept"), "outside");
        EXPECT_EQ(fs::file_size(root / "sparse"), 2048ull * 1048576);
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "missing")));
        EXPECT_EQ(count_files(root), 3u);
        EXPECT_EQ(count_files(root / "folder"), 1u);
    }
};

// A version folder of its own and the settings of one collection run.
struct GcFixture {
    test_support::TempDir dir { "zevrat-cache-gc" };
    fs::path tasks = dir.path() / "0.9.3___prod" / "tasks";
    cache::GcSettings settings;
    fs::file_time_type base = fs::file_time_type::clock::now() - 100h;

    GcFixture()
    {
        fs::create_directories(tasks);
        settings.tasks = open_tasks(tasks);
    }
    // The entry written `age` seconds after the base time.
    fs::path entry(std::string name, int age, std::string const& text = "x")
    {
        auto path = tasks / name;
        touch(path, text, base + std::chrono::seconds(age));
        return path;
    }
};

}

// Past the entry limit by one: exactly the oldest file goes, with the two
// records the issue quotes, and the run says it removed one.
TEST(CacheGc, OneEntryOverTheLimitRemovesTheOldest)
{
    GcFixture f;
    for (int i = 0; i < 10001; ++i)
        f.entry("e" + std::to_string(i), i == 7 ? -5 : i);
    test_support::CapturedLog log;
    EXPECT_EQ(cache::gc(f.settings).value(), 1u);
    EXPECT_EQ(count_files(f.tasks), 10000u);
    EXPECT_FALSE(fs::exists(f.tasks / "e7"));
    EXPECT_TRUE(log.contains("Removing old entries from cache (current size: 0 MB, current entries: 10001)"));
    EXPECT_TRUE(log.contains("Cache GC completed, removed 1 entries (total size: 0 MB, total entries: 10000)"));
}

// Limits reached exactly are within them: nothing is deleted or reported.
TEST(CacheGc, WithinLimitsDeletesNothing)
{
    GcFixture f;
    f.settings.max_entries = 3;
    f.settings.max_size_mb = 1;
    f.entry("a", 0, std::string(524288, 'a'));
    f.entry("b", 1, std::string(524288, 'b'));
    f.entry("c", 2, "");
    test_support::CapturedLog log;
    EXPECT_EQ(cache::gc(f.settings).value(), 0u);
    EXPECT_EQ(count_files(f.tasks), 3u);
    EXPECT_FALSE(log.contains("Removing old entries"));
}

// Three sparse 600 MB files: 1800 and 1200 MB are over 1024, 600 is not.
TEST(CacheGc, SizeLimitRemovesTheOldestUntilBelow)
{
    GcFixture f;
    for (auto [name, age] : { std::pair { "new", 30 }, { "old", 10 }, { "mid", 20 } }) {
        auto path = f.entry(name, age, "");
        fs::resize_file(path, 600ull * 1048576);
        fs::last_write_time(path, f.base + std::chrono::seconds(age));
    }
    test_support::CapturedLog log;
    ASSERT_TRUE(cache::gc(f.settings));
    EXPECT_TRUE(fs::exists(f.tasks / "new"));
    EXPECT_FALSE(fs::exists(f.tasks / "mid"));
    EXPECT_FALSE(fs::exists(f.tasks / "old"));
    EXPECT_TRUE(log.contains("(current size: 1800 MB, current entries: 3)"));
    EXPECT_TRUE(log.contains("removed 2 entries (total size: 600 MB, total entries: 1)"));
}

// Entries that are not ours: links out (one to a 2 GB sparse file), a
// dangling link, a FIFO, an empty and a full subfolder. Each counts as itself
// (the 2 GB link as its few bytes, so within the size limit nothing goes), is
// removed as itself when it is among the oldest, and the full folder, which
// cannot go, is skipped with one warning while the next oldest file goes in
// its place. Nothing outside changes.
TEST(CacheGc, ForeignEntriesCountAndGoAsThemselves)
{
    GcFixture f;
    Outside outside(f.dir.path() / "outside");
    fs::create_symlink(outside.root / "sparse", f.tasks / "to-sparse");
    fs::create_symlink(outside.root / "folder", f.tasks / "to-folder");
    fs::create_symlink(outside.root / "missing", f.tasks / "dangling");
    ASSERT_EQ(::mkfifo((f.tasks / "fifo").c_str(), 0600), 0);
    fs::create_directory(f.tasks / "empty");
    fs::create_directories(f.tasks / "full");
    fs::create_symlink(outside.root / "file", f.tasks / "full" / "to-file");
    // The files are newer than the foreign entries, which were made just now.
    auto later = fs::file_time_type::clock::now() + 1h;
    for (int i = 0; i < 5; ++i)
        touch(f.tasks / ("r" + std::to_string(i)), "x", later + std::chrono::seconds(i));

    test_support::CapturedLog log;
    EXPECT_EQ(cache::gc(f.settings).value(), 0u);
    EXPECT_EQ(count_files(f.tasks), 11u);

    f.settings.max_entries = 4;
    EXPECT_EQ(cache::gc(f.settings).value(), 7u);
    EXPECT_TRUE(log.contains("Removing old entries from cache (current size: 0 MB, current entries: 11)"));
    EXPECT_EQ(log.count("Failed to remove cache entry, skipping it: "), 1u);
    EXPECT_TRUE(log.contains("Cache GC completed, removed 7 entries (total size: 0 MB, total entries: 4)"));
    std::set<std::string> left;
    for (auto const& entry : fs::directory_iterator(f.tasks))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string> { "full", "r2", "r3", "r4" }));
    EXPECT_TRUE(fs::is_symlink(f.tasks / "full" / "to-file"));
    outside.expect_untouched();
}

TEST(CacheGc, NoFolderYetWarnsAndDeletesNothing)
{
    GcFixture f;
    f.settings.tasks = nullptr;
    test_support::CapturedLog log;
    ASSERT_TRUE(cache::gc(f.settings));
    EXPECT_TRUE(log.contains("Unable to perform cache GC, no cache directory set"));
}

// Only other versions of the same scope go, whatever their version is; a
// link of such a name goes as a link, and nothing is followed below them.
TEST(CacheFolders, OtherVersionsOfTheSameScopeAreStale)
{
    test_support::TempDir dir("zevrat-cache-root");
    test_support::TempDir away("zevrat-cache-outside");
    Outside outside(away.path());
    struct Case {
        char const* name;
        bool folder;
        bool stale;
    };
    Case const cases[] = {
        { "0.9.2___prod", true, true },
        { "1.0.0___prod", true, true },
        { "0.9.2___prod___x", true, true },
        { "___prod", true, true },
        { "0.9.2___dev", true, false },
        { "0.9.3___dev", true, false },
        { "0.9.3___prod", true, false },
        { "0.9.2__prod", true, false },
        { "0.9.1___prod", false, false },
        { "ipc", true, false },
        { "logs", true, false },
    };
    for (auto const& c : cases) {
        if (c.folder)
            fs::create_directory(dir.path() / c.name);
        else
            std::ofstream(dir.path() / c.name) << "file";
    }
    fs::create_directories(dir.path() / "0.9.2___prod" / "tasks");
    fs::create_symlink(outside.root / "folder", dir.path() / "0.9.2___prod" / "tasks" / "to-folder");
    fs::create_symlink(outside.root / "file", dir.path() / "0.9.2___prod" / "to-file");
    fs::create_symlink(outside.root / "folder", dir.path() / "0.8.0___prod");
    auto stale = cache::other_version_folders(dir.path(), "0.9.3", "prod");
    ASSERT_TRUE(stale);
    std::set<std::string> names;
    for (auto const& path : stale.value())
        names.insert(path.filename().string());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names.count(c.name), c.stale ? 1u : 0u);
    }
    EXPECT_EQ(names.count("0.8.0___prod"), 1u);
    ASSERT_TRUE(cache::remove_stale_folders(stale.value()));
    for (auto const& c : cases)
        EXPECT_EQ(fs::exists(dir.path() / c.name), !c.stale) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "0.8.0___prod")));
    outside.expect_untouched();
}

// The actor on a manual clock: entries before and after the folders exist,
// and the pause after a run that deleted entries.
struct CacheActorTest : ::testing::Test {
    rt::Clock clock = rt::Clock::manual();
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(clock);
    test_support::TempDir dir { "zevrat-cache-actor" };
    fs::path tasks = dir.path() / "0.9.3___prod" / "tasks";
    test_support::CapturedLog log;
};

TEST_F(CacheActorTest, EntriesRoundTripThroughTheFolder)
{
    runtime->block_on([](CacheActorTest* t) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto waveform = std::make_shared<tasks::ComputeWaveformTaskResult>(tasks::forms::ComputeWaveformTaskResult { { 0, 7, 255 } });
        // Without a folder (its root cannot be made here: a file stands in
        // its place) every entry operation is a logged miss.
        test_support::write_file(t->dir.path() / "a file", "");
        auto without = cache::CacheActor::spawn(executor, options_in(t->dir.path() / "a file" / "cache"));
        co_await rt::sleep(1s);
        EXPECT_EQ(co_await without->get("k"), nullptr);
        co_await without->set("k", waveform);
        co_await without->remove("k");
        EXPECT_TRUE(t->log.contains("Unable to get cache entry, no cache directory set"));
        EXPECT_TRUE(t->log.contains("Unable to set cache entry, no cache directory set"));
        EXPECT_TRUE(t->log.contains("Unable to remove cache entry, no cache directory set"));

        auto handle = cache::CacheActor::spawn(executor, options_in(t->dir.path()));
        co_await rt::sleep(1s);
        EXPECT_TRUE(t->log.contains("Initializing cache in " + (t->dir.path() / "0.9.3___prod").string()));
        EXPECT_EQ(co_await handle->get("k"), nullptr);
        co_await handle->set("k", waveform);
        EXPECT_EQ(test_support::read_file(t->tasks / "k"), R"({"type":"ComputeWaveformTaskResult","waveform":[0,7,255]})");
        auto back = co_await handle->get("k");
        auto const* typed = dynamic_cast<tasks::ComputeWaveformTaskResult const*>(back.get());
        EXPECT_NE(typed, nullptr);
        if ((typed) == (nullptr))
            co_return;
        EXPECT_EQ(typed->waveform, waveform->waveform);

        // Whitespace after the object is fine, anything else is a miss.
        test_support::write_file(t->tasks / "k", R"({"type":"ComputeWaveformTaskResult","waveform":[]})" " \n\t");
        EXPECT_NE(co_await handle->get("k"), nullptr);
        test_support::write_file(t->tasks / "k", R"({"type":"ComputeWaveformTaskResult","waveform":[]}x)");
        EXPECT_EQ(co_await handle->get("k"), nullptr);
        EXPECT_TRUE(t->log.contains("Failed to deserialize task cache file: "));
        test_support::write_file(t->tasks / "u", R"({"type":"UnknownTaskResult"})");
        EXPECT_EQ(co_await handle->get("u"), nullptr);
        EXPECT_TRUE(fs::exists(t->tasks / "u"));

        co_await handle->remove("k");
        EXPECT_FALSE(fs::exists(t->tasks / "k"));
        t->log.clear();
        co_await handle->remove("k");
        EXPECT_TRUE(t->log.contains("Failed to remove task cache file: "));
        // A key is a file name of the tasks folder and nothing else.
        test_support::write_file(t->dir.path() / "0.9.3___prod" / "outside", "x");
        co_await handle->remove("../outside");
        EXPECT_TRUE(fs::exists(t->dir.path() / "0.9.3___prod" / "outside"));

        // An entry that is a link or a FIFO is never read or written
        // through; a link is removed as a link.
        Outside outside(t->dir.path() / "away");
        test_support::write_file(outside.root / "file", R"({"type":"ComputeWaveformTaskResult","waveform":[]})");
        fs::create_symlink(outside.root / "file", t->tasks / "link");
        fs::create_symlink(outside.root / "missing", t->tasks / "dangling");
        ::mkfifo((t->tasks / "fifo").c_str(), 0600);
        t->log.clear();
        EXPECT_EQ(co_await handle->get("link"), nullptr);
        EXPECT_EQ(co_await handle->get("fifo"), nullptr);
        EXPECT_EQ(t->log.count("Failed to read task cache file: "), 2u);
        co_await handle->set("link", waveform);
        co_await handle->set("dangling", waveform);
        co_await handle->set("fifo", waveform);
        EXPECT_EQ(t->log.count("Failed to write task cache file: "), 3u);
        co_await handle->remove("link");
        EXPECT_FALSE(fs::exists(fs::symlink_status(t->tasks / "link")));
        test_support::write_file(outside.root / "file", "outside");
        outside.expect_untouched();
    }(this));
}

TEST_F(CacheActorTest, NoRunWithinAMinuteOfADeletingOne)
{
    auto options = options_in(dir.path());
    options.max_entries = 2;
    options.gc_period = 10s;
    fs::create_directories(tasks);
    auto base = fs::file_time_type::clock::now() - 1h;
    for (int i = 0; i < 3; ++i)
        touch(tasks / ("a" + std::to_string(i)), "x", base + std::chrono::seconds(i));
    runtime->block_on([](CacheActorTest* t, cache::CacheOptions options, fs::file_time_type base) -> asio::awaitable<void> {
        auto handle = cache::CacheActor::spawn(co_await asio::this_coro::executor, options);
        co_await rt::sleep(5s);
        EXPECT_EQ(t->log.count("Starting cache GC"), 1u);
        EXPECT_EQ(count_files(t->tasks), 2u);
        touch(t->tasks / "b", "x", base + 10s);
        // Ticks at 10 s to 50 s start nothing, the one at 60 s does.
        co_await rt::sleep(50s);
        EXPECT_EQ(t->log.count("Starting cache GC"), 1u);
        EXPECT_EQ(count_files(t->tasks), 3u);
        co_await rt::sleep(10s);
        EXPECT_EQ(t->log.count("Starting cache GC"), 2u);
        EXPECT_EQ(count_files(t->tasks), 2u);
        // A run that deletes nothing does not hold the next one back.
        co_await rt::sleep(10s);
        EXPECT_EQ(t->log.count("Starting cache GC"), 2u);
        co_await rt::sleep(50s);
        EXPECT_EQ(t->log.count("Starting cache GC"), 3u);
        co_await rt::sleep(10s);
        EXPECT_EQ(t->log.count("Starting cache GC"), 4u);
    }(this, options, base));
}

// Ten seconds after the start the other versions' folders of this scope go.
TEST_F(CacheActorTest, OtherVersionsGoTenSecondsAfterStart)
{
    fs::create_directories(dir.path() / "0.9.2___prod" / "tasks");
    fs::create_directories(dir.path() / "0.9.2___dev");
    runtime->block_on([](CacheActorTest* t) -> asio::awaitable<void> {
        auto handle = cache::CacheActor::spawn(co_await asio::this_coro::executor, options_in(t->dir.path()));
        co_await rt::sleep(9s);
        EXPECT_TRUE(fs::exists(t->dir.path() / "0.9.2___prod"));
        co_await rt::sleep(2s);
        EXPECT_FALSE(fs::exists(t->dir.path() / "0.9.2___prod"));
        EXPECT_TRUE(fs::exists(t->dir.path() / "0.9.2___dev"));
    }(this));
}

// Something else where the version folder or `tasks` should be: a file, or
// a link to a folder outside. The start fails, the cache stays off for good
// and nothing is ever written or collected through the link.
TEST_F(CacheActorTest, FailedStartLeavesTheCacheOff)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const& version, fs::path const& outside)> make;
        char const* failure;
    };
    Case const cases[] = {
        { "a file as the version folder", [](fs::path const& version, fs::path const&) { std::ofstream(version) << "x"; },
            "Failed to create version cache directory: " },
        { "a link as the version folder",
            [](fs::path const& version, fs::path const& outside) { fs::create_symlink(outside / "folder", version); },
            "Failed to create version cache directory: " },
        { "a link as the tasks folder",
            [](fs::path const& version, fs::path const& outside) {
                fs::create_directories(version);
                fs::create_symlink(outside / "folder", version / "tasks");
            },
            "Failed to create tasks directory: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir root("zevrat-cache-start");
        Outside outside(root.path() / "outside");
        // Over the entry limit, so that a collection run would delete.
        for (int i = 0; i < 3; ++i)
            touch(outside.root / "folder" / ("e" + std::to_string(i)), "x", fs::file_time_type::clock::now() - 1h);
        c.make(root.path() / "0.9.3___prod", outside.root);
        log.clear();
        auto options = options_in(root.path());
        options.max_entries = 1;
        runtime->block_on([](CacheActorTest* t, cache::CacheOptions options) -> asio::awaitable<void> {
            auto handle = cache::CacheActor::spawn(co_await asio::this_coro::executor, options);
            co_await rt::sleep(120s);
            EXPECT_TRUE(t->log.contains("Failed to initialize cache actor: "));
            EXPECT_EQ(t->log.count("Starting cache GC"), 0u);
            EXPECT_EQ(co_await handle->get("k"), nullptr);
            auto value = std::make_shared<tasks::ComputeWaveformTaskResult>();
            co_await handle->set("k", value);
            EXPECT_TRUE(t->log.contains("Unable to get cache entry, no cache directory set"));
            EXPECT_EQ(co_await handle->directory(), std::nullopt);
        }(this, options));
        EXPECT_TRUE(log.contains(c.failure));
        EXPECT_EQ(count_files(outside.root / "folder"), 4u);
        EXPECT_FALSE(fs::exists(outside.root / "folder" / "k"));
        fs::remove_all(outside.root / "folder");
        fs::create_directory(outside.root / "folder");
        std::ofstream(outside.root / "folder" / "kept") << "outside";
        outside.expect_untouched();
    }
}

// Entries set, read and removed from several threads at once while the
// collection runs every millisecond: every task reads back what it wrote.
TEST(CacheActorThreads, ConcurrentEntriesWhileCollecting)
{
    test_support::TempDir dir("zevrat-cache-threads");
    auto options = options_in(dir.path());
    options.gc_period = 1ms;
    options.gc_pause = 0s;
    options.max_entries = 1000;
    auto runtime = test_support::multi_thread(4);
    runtime->block_on([](cache::CacheOptions options) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto handle = cache::CacheActor::spawn(executor, options);
        while (!co_await handle->directory())
            co_await rt::sleep(1ms);
        std::vector<rt::JoinHandle<int>> workers;
        for (int w = 0; w < 8; ++w) {
            workers.push_back(rt::spawn(executor, "cache-user", [](std::shared_ptr<cache::CacheActorHandle> handle, int w) -> asio::awaitable<int> {
                int found = 0;
                for (int i = 0; i < 20; ++i) {
                    auto key = "w" + std::to_string(w) + "-" + std::to_string(i);
                    auto value = std::make_shared<tasks::ComputeWaveformTaskResult>(
                        tasks::forms::ComputeWaveformTaskResult { { std::uint8_t(w), std::uint8_t(i) } });
                    co_await handle->set(key, value);
                    auto back = co_await handle->get(key);
                    auto const* typed = dynamic_cast<tasks::ComputeWaveformTaskResult const*>(back.get());
                    if (typed && typed->waveform == value->waveform)
                        ++found;
                    co_await handle->remove(key);
                }
                co_return found;
            }(handle, w)));
        }
        for (auto& worker : workers) {
            auto found = co_await worker.join();
            EXPECT_EQ(found.value(), 20);
        }
        options.shutdown.cancel();
    }(options));
}
