#include <zevrat/log/gc.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/log/session_lock.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/helper_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace zevrat::log::gc {
namespace {

    using test_support::CapturedLog;
    using test_support::TempDir;

    std::vector<std::string> entries(std::filesystem::path const& dir)
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void make_sessions(TempDir const& logs, std::initializer_list<char const*> names)
    {
        for (auto name : names) {
            std::filesystem::create_directory(logs / name);
            test_support::write_file(logs / name / "1-0.log", "{}\n");
        }
    }

    std::size_t count_starting(std::vector<test_support::CapturedRecord> const& records, std::string_view prefix)
    {
        return std::count_if(
            records.begin(), records.end(), [&](auto const& r) { return r.message.starts_with(prefix); });
    }

    TEST(LogGc, KeepsTheFiveNewest)
    {
        TempDir logs;
        make_sessions(logs, { "1", "2", "3", "4", "5", "6", "7" });
        CapturedLog capture;
        run(logs.path(), 5);
        EXPECT_EQ(entries(logs.path()), (std::vector<std::string> { "3", "4", "5", "6", "7" }));
        EXPECT_TRUE(capture.records().empty());
    }

    // A session still locked stays, and the next-newer one is not removed in its place.
    TEST(LogGc, NeverRemovesASessionInUse)
    {
        TempDir logs;
        make_sessions(logs, { "1", "2", "3", "4", "5", "6", "7" });
        auto in_use = SessionLock::shared(logs / "2").value();
        CapturedLog capture;
        run(logs.path(), 5);
        EXPECT_EQ(entries(logs.path()), (std::vector<std::string> { "2", "3", "4", "5", "6", "7" }));
        auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, Level::Error);
        EXPECT_EQ(records[0].target, "zevrat_log::logger::gc");
        EXPECT_TRUE(records[0].message.starts_with("Failed to acquire lock for log session directory GC: "));
    }

    TEST(LogGc, OddEntries)
    {
        TempDir logs;
        // A folder without a lock file gets one and goes; a plain numeric file
        // is a candidate whose lock cannot be opened, so it stays; "+5" and
        // "0005" are numbers too.
        make_sessions(logs, { "1", "+5", "0005", "6", "7" });
        std::filesystem::remove(logs / "1" / "lock");
        test_support::write_file(logs / "3", "not a folder");
        test_support::write_file(logs / "notes.txt", "");
        CapturedLog capture;
        run(logs.path(), 4);
        auto left = entries(logs.path());
        EXPECT_EQ(left, (std::vector<std::string> { "+5", "0005", "3", "6", "7", "notes.txt" }));
        auto records = capture.records();
        EXPECT_EQ(count_starting(records, "Skipping invalid session directory GC: \"notes.txt\""), 1u);
        EXPECT_EQ(count_starting(records, "Failed to acquire lock for log session directory GC: "), 1u);
        EXPECT_EQ(records.size(), 2u);
    }

    // Links, a FIFO and a subfolder among the sessions: a session that is a
    // link goes as a link with no lock file made where it points; a session
    // whose lock file is a link or a FIFO cannot be locked, stays (one error)
    // and the pass goes on; a session's subfolder goes with it, a link inside
    // it as a link. Nothing outside the log folder changes.
    TEST(LogGc, LinksAreNeverFollowed)
    {
        namespace fs = std::filesystem;
        TempDir logs;
        TempDir outside;
        fs::create_directories(outside / "folder");
        test_support::write_file(outside / "folder" / "kept", "outside");
        test_support::write_file(outside / "file", "outside");
        make_sessions(logs, { "1", "2", "3", "4", "5", "6", "7", "8" });
        fs::create_symlink(outside / "folder", logs / "0");
        fs::create_symlink(outside / "lock-target", logs / "1" / "lock");
        ASSERT_EQ(::mkfifo((logs / "2" / "lock").c_str(), 0600), 0);
        fs::create_directories(logs / "3" / "sub");
        fs::create_symlink(outside / "folder", logs / "3" / "sub" / "to-folder");
        fs::create_symlink(outside / "file", logs / "3" / "to-file");
        ASSERT_EQ(::mkfifo((logs / "4" / "fifo").c_str(), 0600), 0);
        fs::create_symlink(outside / "missing", logs / "4" / "dangling");

        CapturedLog capture;
        run(logs.path(), 4);
        EXPECT_EQ(entries(logs.path()), (std::vector<std::string> { "1", "2", "5", "6", "7", "8" }));
        auto records = capture.records();
        EXPECT_EQ(count_starting(records, "Failed to acquire lock for log session directory GC: "), 2u);
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(entries(outside.path()), (std::vector<std::string> { "file", "folder" }));
        EXPECT_EQ(entries(outside / "folder"), (std::vector<std::string> { "kept" }));
        EXPECT_EQ(test_support::read_file(outside / "file"), "outside");
        EXPECT_TRUE(fs::is_symlink(logs / "1" / "lock"));
    }

    TEST(LogGc, NothingToDo)
    {
        TempDir logs;
        make_sessions(logs, { "1", "2", "3", "4", "5" });
        CapturedLog capture;
        run(logs.path(), 5);
        run(logs / "absent", 5);
        EXPECT_EQ(entries(logs.path()).size(), 5u);
        EXPECT_TRUE(capture.records().empty());
    }


    std::size_t threads_of_this_process()
    {
        return static_cast<std::size_t>(std::distance(
            std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
    }

    // The helper: a main process's logger start in the log folder it is
    // given, then the collection of its old sessions once asked for.
    TEST(LogGcHelper, Role)
    {
        if (test_support::helper_role() != "master")
            GTEST_SKIP() << "runs only as a helper process";
        std::filesystem::path const logs = test_support::helper_args().at(0);
        auto const before = threads_of_this_process();
        logger::LoggerConfig config;
        config.process_name = "main";
        config.log_dir = logs;
        auto started = logger::init_master(std::move(config));
        auto const after = threads_of_this_process();
        auto const sessions = entries(logs).size();
        logger::collect_old_sessions();
        logger::collect_old_sessions();
        // The bound only catches a collection that hangs.
        for (int i = 0; i < 1200 && entries(logs).size() > 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        test_support::helper_say(fmt::format("result {}, {} more threads, {} sessions, then {}",
            started ? "started" : started.error().to_string(), after - before, sessions, entries(logs).size()));
    }

    // The main process's logger starts no thread, so that the process may
    // still set its environment; the old sessions go once it asks, the five
    // newest (its own among them) stay.
    TEST(LogGc, TheMasterCollectsOldSessionsOnlyWhenAsked)
    {
        TempDir logs;
        make_sessions(logs, { "100", "200", "300", "400", "500", "600" });
        test_support::HelperProcess master("LogGcHelper.Role", "master", { logs.path().string() });
        auto said = master.wait_for_line("result ", std::chrono::seconds(120));
        ASSERT_TRUE(said) << master.output();
        EXPECT_EQ(*said, "result started, 0 more threads, 7 sessions, then 5") << master.output();
        (void)master.wait();
        auto const left = entries(logs.path());
        auto kept = [&](std::string const& name) { return std::find(left.begin(), left.end(), name) != left.end(); };
        EXPECT_EQ(left.size(), 5u);
        for (auto name : { "300", "400", "500", "600" })
            EXPECT_TRUE(kept(name)) << name;
        for (auto name : { "100", "200" })
            EXPECT_FALSE(kept(name)) << name;
    }

}
}
