// The task-result cache: its entry files, its collection and the removal of
// other versions' folders, on real files in a private folder.

#include "process/main/runtime/actors/cache/cache_actor.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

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

// A version folder of its own and the pieces of one collection run.
struct GcFixture {
    test_support::TempDir dir { "zevrat-cache-gc" };
    fs::path tasks = dir.path() / "0.9.3___prod" / "tasks";
    std::pair<rt::Sender<CacheRequest>, rt::Receiver<CacheRequest>> queue = rt::bounded<CacheRequest>(8);
    cache::GcSettings settings;
    fs::file_time_type base = fs::file_time_type::clock::now() - 100h;

    GcFixture()
    {
        fs::create_directories(tasks);
        settings.directory = std::make_shared<cache::DirectoryCell>(dir.path() / "0.9.3___prod");
        settings.run_lock = std::make_shared<cache::RunLock>();
        settings.requests = queue.first;
    }
    // The entry written `age` seconds after the base time.
    fs::path entry(std::string name, int age, std::string const& text = "x")
    {
        auto path = tasks / name;
        touch(path, text, base + std::chrono::seconds(age));
        return path;
    }
    bool finished() { return queue.second.try_recv() == std::optional(CacheRequest::GcFinished); }
};

}

// Past the entry limit by one: exactly the oldest file goes, with the two
// records the issue quotes, and the actor hears that entries were removed.
TEST(CacheGc, OneEntryOverTheLimitRemovesTheOldest)
{
    GcFixture f;
    for (int i = 0; i < 10001; ++i)
        f.entry("e" + std::to_string(i), i == 7 ? -5 : i);
    test_support::CapturedLog log;
    ASSERT_TRUE(cache::gc(f.settings));
    EXPECT_EQ(count_files(f.tasks), 10000u);
    EXPECT_FALSE(fs::exists(f.tasks / "e7"));
    EXPECT_TRUE(log.contains("Removing old entries from cache (current size: 0 MB, current entries: 10001)"));
    EXPECT_TRUE(log.contains("Cache GC completed, removed 1 entries (total size: 0 MB, total entries: 10000)"));
    EXPECT_TRUE(f.finished());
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
    ASSERT_TRUE(cache::gc(f.settings));
    EXPECT_EQ(count_files(f.tasks), 3u);
    EXPECT_FALSE(log.contains("Removing old entries"));
    EXPECT_FALSE(f.finished());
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

// A folder among the entries to delete ends the run with an error; files
// deleted before it stay deleted, and nothing is reported to the actor.
TEST(CacheGc, FolderAmongTheOldestFailsTheRun)
{
    GcFixture f;
    f.settings.max_entries = 1;
    f.entry("newest", 30);
    f.entry("older", 20);
    fs::create_directory(f.tasks / "folder");
    fs::last_write_time(f.tasks / "folder", f.base + 10s);
    f.entry("oldest", 5);
    auto outcome = cache::gc(f.settings);
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(fs::exists(f.tasks / "oldest"));
    EXPECT_TRUE(fs::exists(f.tasks / "folder"));
    EXPECT_TRUE(fs::exists(f.tasks / "older"));
    EXPECT_FALSE(f.finished());
}

TEST(CacheGc, NoFolderYetWarnsAndDeletesNothing)
{
    GcFixture f;
    f.settings.directory = std::make_shared<cache::DirectoryCell>();
    test_support::CapturedLog log;
    ASSERT_TRUE(cache::gc(f.settings));
    EXPECT_TRUE(log.contains("Unable to perform cache GC, no cache directory set"));
}

// Only other versions of the same scope go, whatever their version is.
TEST(CacheFolders, OtherVersionsOfTheSameScopeAreStale)
{
    test_support::TempDir dir("zevrat-cache-root");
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
    auto stale = cache::other_version_folders(dir.path(), "0.9.3", "prod");
    ASSERT_TRUE(stale);
    std::set<std::string> names;
    for (auto const& path : stale.value())
        names.insert(path.filename().string());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names.count(c.name), c.stale ? 1u : 0u);
    }
    ASSERT_TRUE(cache::remove_stale_folders(stale.value()));
    for (auto const& c : cases)
        EXPECT_EQ(fs::exists(dir.path() / c.name), !c.stale) << c.name;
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

// A file where the version folder should be: the start fails and the cache
// stays off for good.
TEST_F(CacheActorTest, FailedStartLeavesTheCacheOff)
{
    std::ofstream(dir.path() / "0.9.3___prod") << "not a folder";
    runtime->block_on([](CacheActorTest* t) -> asio::awaitable<void> {
        auto handle = cache::CacheActor::spawn(co_await asio::this_coro::executor, options_in(t->dir.path()));
        co_await rt::sleep(120s);
        EXPECT_TRUE(t->log.contains("Failed to initialize cache actor: "));
        EXPECT_TRUE(t->log.contains("Failed to create tasks directory: "));
        EXPECT_EQ(t->log.count("Starting cache GC"), 0u);
        EXPECT_EQ(co_await handle->get("k"), nullptr);
        EXPECT_TRUE(t->log.contains("Unable to get cache entry, no cache directory set"));
    }(this));
}
