// The watch over a playing session's files: what a failed file is found to
// be (which decides whether a preview pauses at once or reads on to where
// the file ends), and two watches at once, each over its own files, one of
// them stopped while its look blocks.

#include "process/main/runtime/actors/playback/play_watch.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace zevrat::process::main::runtime::actors::playback {
namespace {

    using namespace std::chrono_literals;
    namespace fs = std::filesystem;

    // The healthy file goes in first and the four failing ones follow in row order, so the test
    // holds only if failures come back in the order of their files: failed[i] is matched with
    // rows[i].
    TEST(PlayWatchTest, AFailedFileIsFoundAbsentOrStillOpening)
    {
        test_support::TempDir dir("play-watch");
        std::ofstream(dir / "cut.mp4") << "what is left of it";
        fs::create_directory(dir / "folder.mp4");
        // A fifo exists under its name but is no regular file; its row expects Absent, as for the
        // folder.
        ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
        std::ofstream(dir / "whole.mp4") << "the recording";
        // The answer rests on the file name alone and every failure reads the same, so the
        // difference between Absent and NotTheRecording cannot come from this check: failed_files
        // has to find it from the path itself.
        RecordingCheck const check = [](fs::path const& path, tasks::RecordingExpectation const&) -> Result<void> {
            if (path.filename() == "whole.mp4")
                return {};
            return Error("Recording " + path.string() + " failed");
        };
        struct Row {
            char const* name;
            FailedFile::Found found;
        };
        Row const rows[] = {
            { "missing.mp4", FailedFile::Found::Absent },
            { "folder.mp4", FailedFile::Found::Absent },
            { "fifo.mp4", FailedFile::Found::Absent },
            { "cut.mp4", FailedFile::Found::NotTheRecording },
        };
        std::vector<WatchedFile> files { { "whole", path_bytes_to_text((dir / "whole.mp4").string()), {} } };
        for (auto const& row : rows)
            files.push_back({ row.name, path_bytes_to_text((dir / row.name).string()), {} });
        auto const failed = failed_files(files, check);
        // This has to end the test on a mismatch, since the loop below indexes rows by the size of
        // failed and a fifth entry would read past the array.
        ASSERT_EQ(failed.size(), std::size(rows)) << "a whole file failed, or a failing one passed";
        for (std::size_t i = 0; i < failed.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            EXPECT_EQ(failed[i].media_id, rows[i].name);
            EXPECT_EQ(failed[i].found, rows[i].found);
            EXPECT_EQ(failed[i].why, "Recording " + (dir / rows[i].name).string() + " failed");
        }
    }

    // Two sessions play at once (the editor's playback and the take
    // preview): each watch looks at its own files and posts only their
    // failures, and one stopped while its look blocks ends there, its answer
    // dropped, while the other looks on.
    TEST(PlayWatchTest, TwoWatchesEachLookAtTheirOwnFilesAndAStoppedOneEndsWhileItsLookBlocks)
    {
        // The mutex guards every field, as the checks and posts run beside the test's own reads.
        // The closures share ownership, so a look that is still blocked keeps the state alive.
        struct Seen {
            std::mutex mutex;
            std::condition_variable changed;
            bool held = false;
            std::map<std::string, std::size_t> looks; // by file
            std::map<std::string, std::vector<std::string>> posted; // by watch, the failed media ids
        };
        auto seen = std::make_shared<Seen>();
        RecordingCheck const check = [seen](fs::path const& path, tasks::RecordingExpectation const&) -> Result<void> {
            std::unique_lock lock(seen->mutex);
            // The look is counted before it can block, which lets the test see that the held look
            // has begun while it is still waiting.
            ++seen->looks[path.string()];
            seen->changed.notify_all();
            // The wait gives up the mutex, so the other watch's checks and the test's reads go on
            // meanwhile. The notifications of other looks wake it too, and the predicate sends it
            // back to waiting until held is cleared.
            if (path.string() == "/medias/held.mp4")
                seen->changed.wait(lock, [&] { return !seen->held; });
            if (path.string() == "/medias/whole.mp4")
                return {};
            return Error("Recording " + path.string() + " failed");
        };
        auto files_of = [](std::vector<WatchedFile> files) -> PlayWatch::Files {
            // The list is captured by value and copied out on each call, so every look gets the
            // same files.
            return [files]() -> asio::awaitable<std::vector<WatchedFile>> { co_return files; };
        };
        auto post_to = [seen](std::string watch) -> PlayWatch::Post {
            return [seen, watch](std::vector<FailedFile> failed) {
                std::lock_guard lock(seen->mutex);
                for (auto const& file : failed)
                    seen->posted[watch].push_back(file.media_id);
                return true;
            };
        };
        auto looks = [&](std::string const& path) {
            std::lock_guard lock(seen->mutex);
            return seen->looks[path];
        };
        auto posted = [&](std::string const& watch) {
            std::lock_guard lock(seen->mutex);
            return seen->posted[watch];
        };
        // Polls every 5 ms for at most 10 s, then reads the count once more, so a look that lands
        // at the deadline still counts. The lock is taken per read and never kept through the
        // sleep, which would stall the checks.
        auto reach = [&](std::string const& path, std::size_t count) {
            auto const until = std::chrono::steady_clock::now() + 10s;
            while (looks(path) < count && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            return looks(path) >= count;
        };
        auto const runtime = test_support::multi_thread(2);
        {
            // Set before either watch starts; otherwise the first look at held.mp4 could pass
            // without blocking.
            std::lock_guard lock(seen->mutex);
            seen->held = true;
        }
        auto playback = PlayWatch::start(runtime->executor(), 20ms, check,
            files_of({ { "whole", "/medias/whole.mp4", {} }, { "gone", "/medias/gone.mp4", {} } }), post_to("playback"));
        auto preview = PlayWatch::start(runtime->executor(), 20ms, check,
            files_of({ { "held", "/medias/held.mp4", {} } }), post_to("preview"));
        ASSERT_TRUE(reach("/medias/held.mp4", 1));
        ASSERT_TRUE(reach("/medias/gone.mp4", 3)) << "a blocked look of one watch holds the other";
        // Still one after the other watch has looked three times: the blocked look has not
        // returned, and no second one was started beside it.
        EXPECT_EQ(looks("/medias/held.mp4"), 1u);
        EXPECT_TRUE(posted("preview").empty());

        // The stop has to come before held is cleared, or the look could finish and post its
        // failure as a running watch would.
        preview.stop();
        EXPECT_FALSE(preview.running());
        {
            std::lock_guard lock(seen->mutex);
            seen->held = false;
            seen->changed.notify_all();
        }
        // Five more looks at a 20 ms period, such as from 7 to 12, show that the other watch runs
        // on and also give the released look time to post, if it were going to.
        auto const gone = looks("/medias/gone.mp4");
        ASSERT_TRUE(reach("/medias/gone.mp4", gone + 5)) << "the other watch stopped too";
        EXPECT_EQ(looks("/medias/held.mp4"), 1u) << "a stopped watch looked again";
        EXPECT_TRUE(posted("preview").empty()) << "a stopped watch posted its blocked look";
        auto const playback_posts = posted("playback");
        ASSERT_FALSE(playback_posts.empty());
        // The same id may be posted again and again, so the ids are checked rather than their
        // number; "whole" or "held" here would be a wrong post.
        for (auto const& id : playback_posts)
            EXPECT_EQ(id, "gone");
        EXPECT_TRUE(playback.running());
        // Assigning an empty watch releases the running one without a call to stop. The 200 ms
        // that follow are ten periods, and the one extra look allowed is for one already under way
        // when the count was read.
        playback = PlayWatch {};
        auto const last = looks("/medias/gone.mp4");
        std::this_thread::sleep_for(200ms);
        EXPECT_LE(looks("/medias/gone.mp4"), last + 1) << "a released watch went on looking";
    }

    // A session's reports as they come: the first that says it plays
    // starts the watch, the ones after it leave it running without asking
    // for its files again, any other report stops it, and a play after that
    // starts a new one.
    TEST(PlayWatchTest, FollowStartsTheWatchOnceWhileItPlaysAndStopsItOnAnyOtherReport)
    {
        auto const runtime = test_support::multi_thread(1);
        auto asked = std::make_shared<std::atomic<int>>(0);
        auto looks = std::make_shared<std::atomic<int>>(0);
        RecordingCheck const check = [](fs::path const&, tasks::RecordingExpectation const&) -> Result<void> { return {}; };
        // Called by follow only when it starts a watch, so asked counts starts. The inner
        // coroutine takes looks by value because it runs later on the runtime's thread.
        auto watched = [&]() -> PlayWatch::Watched {
            ++*asked;
            auto files = [looks]() -> asio::awaitable<std::vector<WatchedFile>> {
                // Looks are counted here and not in the check, which an empty list of files never
                // reaches.
                ++*looks;
                co_return std::vector<WatchedFile> {};
            };
            return { files, [](std::vector<FailedFile>) { return true; } };
        };
        struct Report {
            bool playing;
            int asked; // how many watches were started by then
            bool running;
        };
        // The asked column adds up: it stays 1 through the repeated play and both stops, and
        // becomes 2 with the last play.
        Report const reports[] = { { true, 1, true }, { true, 1, true }, { false, 1, false }, { false, 1, false },
            { true, 2, true } };
        PlayWatch watch;
        int stopped_at = 0;
        for (std::size_t i = 0; i < std::size(reports); ++i) {
            SCOPED_TRACE(i);
            // Read before each stopping report, so the value kept is from the second one, when the
            // first watch had already been stopped.
            if (!reports[i].playing)
                stopped_at = *looks;
            watch.follow(reports[i].playing, runtime->executor(), 10ms, check, watched);
            EXPECT_EQ(*asked, reports[i].asked);
            EXPECT_EQ(watch.running(), reports[i].running);
        }
        auto const until = std::chrono::steady_clock::now() + 10s;
        // Two looks beyond stopped_at are asked for, such as 3 after 1, so a single late one from
        // the first watch would not pass for the new watch's work.
        while (*looks < stopped_at + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(*looks, stopped_at + 2) << "the watch started again does not look";
        watch.stop();
    }

}
}
