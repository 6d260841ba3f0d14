// The launcher does not wait for what it opens: with no desktop `xdg-open`
// runs the browser in the foreground, for as long as the user keeps it.

#include "process/main/runtime/actors/launcher/launcher.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The text of `path` once it exists and ends with a line, at most 20 s.
    std::string wait_for_line(fs::path const& path)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            auto text = test_support::read_file(path);
            if (!text.empty() && text.back() == '\n')
                return text;
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }

    // An `xdg-open` whose handler stays 5 s, as a browser would until it is
    // closed: each of the three openers returns while it still runs, on a
    // runtime with one blocking thread that then runs another job at once.
    // The opener runs in a session of its own, so it and its handler are no
    // part of this process's group, and ending that session ends both.
    TEST(LauncherDetached, ReturnsWhileTheOpenedProgramRuns)
    {
        test_support::TempDir dir("zevrat-aux-browser");
        test_support::write_file(dir / "xdg-open",
            "#!/bin/sh\n"
            "exec >/dev/null 2>&1\n"
            "name=$(basename \"$1\")\n"
            "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > \"$ZEVRAT_TEST_OUT/started-$name\"\n"
            "sleep 5\n"
            "echo closed > \"$ZEVRAT_TEST_OUT/closed-$name\"\n");
        ::chmod((dir / "xdg-open").c_str(), 0755);
        test_support::ScopedEnvironment environment;
        char const* path = std::getenv("PATH");
        environment.set("PATH", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        environment.set("ZEVRAT_TEST_OUT", dir.path().string());
        environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
        auto folder = dir / "opened";
        fs::create_directories(folder);
        auto shown = dir / "shown";
        test_support::write_file(shown / "take.mp4", "");
        auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = 2, .blocking_threads = 1 }).value();

        struct Case {
            char const* name;
            std::function<asio::awaitable<Result<void>>()> open;
            std::string argument; // the opener's one argument
        };
        Case const cases[] = {
            { "a link", [] { return launcher::open_url_task("https://zevrat.invalid"); }, "https://zevrat.invalid" },
            { "a folder", [folder] { return launcher::open_folder_task(folder); }, folder.string() },
            { "a file in its folder", [shown] { return launcher::open_file_in_folder_task(shown / "take.mp4"); },
                fs::canonical(shown).string() },
        };
        std::vector<pid_t> sessions;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto tag = fs::path(c.argument).filename().string();
            auto closed = dir / ("closed-" + tag);
            auto outcome = runtime->block_on([](Case c, fs::path closed) -> asio::awaitable<Result<void>> {
                auto opening = c.open();
                auto opened = co_await std::move(opening);
                if (opened.is_error())
                    co_return opened;
                // The pool's one thread is free again: the next job runs while
                // the handler still does, not once it has closed.
                auto look = [closed] { return fs::exists(closed); };
                bool const ran_after_close = co_await rt::spawn_blocking(std::move(look));
                EXPECT_FALSE(ran_after_close) << "the blocking thread was held until the handler ended";
                co_return Result<void> {};
            }(c, closed));
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            // Started, not finished: its handler still runs.
            auto started = wait_for_line(dir / ("started-" + tag));
            ASSERT_FALSE(started.empty()) << "the opener never ran";
            EXPECT_FALSE(fs::exists(closed));
            pid_t pid = 0;
            pid_t sid = 0;
            ASSERT_EQ(std::sscanf(started.c_str(), "%d %d", &pid, &sid), 2) << started;
            sessions.push_back(sid);
            EXPECT_NE(::getsid(0), sid) << "the opener is in a session of its own";
        }
        // The handlers are ended here rather than left for 5 s.
        for (auto sid : sessions)
            ::kill(-sid, SIGKILL);
    }

}
}
