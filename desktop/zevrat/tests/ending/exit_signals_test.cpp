// `zevrat main` asked to end by signals as desktops and terminals send them:
// one in the first moments of a start, before the runtime runs, and a second
// one while the exit the first asked for is under way (an impatient Ctrl-C
// Ctrl-C, a session manager that asks twice). Every run ends with status 0,
// and what the user did is kept: an edit of the open project, a take ended
// with its medias. ZEVRAT_SIGNAL_RUNS sets how many runs each case gets
// (2 unless set).

#include "../main/page_steps.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <signal.h>

namespace zevrat::testing {
namespace exit_signals {

    namespace fs = std::filesystem;

    int runs()
    {
        char const* asked = std::getenv("ZEVRAT_SIGNAL_RUNS");
        return asked && std::atoi(asked) > 0 ? std::atoi(asked) : 2;
    }

    // A signal as soon as the program's own code runs (its first log line)
    // and 0.3 s later, while the start goes on: the process ends by itself,
    // with status 0. (Started directly, as here, the program runs no code of
    // its own before the dynamic loader has loaded its libraries, and a
    // signal then takes its default action; users start it through
    // `bin/zevrat`, which the next test covers.)
    TEST(EarlyExitSignal, EndsTheStartWithStatusZero)
    {
        for (bool at_first_line : { true, false }) {
            for (int signal : { SIGTERM, SIGINT }) {
                SCOPED_TRACE(::testing::Message()
                    << "signal " << signal << (at_first_line ? " at the first log line" : " 0.3 s after it"));
                test_support::TempHome home;
                Child main({ "main" }, home.environment());
                ASSERT_TRUE(main.wait_for("Using execution scope: ", 30s)) << main.printed();
                if (!at_first_line)
                    std::this_thread::sleep_for(300ms);
                ASSERT_EQ(::kill(main.pid(), signal), 0);
                EXPECT_EQ(main.wait_exit(60s), 0) << main.printed();
            }
        }
    }

    // Whether the process had its own handler of `signal` in place.
    bool catches(pid_t pid, int signal)
    {
        auto const status = test_support::read_file("/proc/" + std::to_string(pid) + "/status");
        auto const at = status.find("SigCgt:");
        if (at == std::string::npos)
            return false;
        auto const caught = std::stoull(status.substr(at + 7), nullptr, 16);
        return (caught >> (signal - 1)) & 1;
    }

    // The program as users start it, through `bin/zevrat`, sent a signal at
    // fixed times after the start: at 0.05 s the dynamic loader is still at
    // work on a loaded machine, before any code of the program runs. Every
    // start ends with status 0, and a later start in the same home (its
    // locks and runtime folder as the signalled ones left them) runs as
    // usual and ends cleanly when asked.
    TEST(EarlyExitSignal, EndsAStartThroughTheStarterWithStatusZero)
    {
        struct Case {
            char const* name;
            int signal;
            std::chrono::milliseconds after;
        };
        Case const cases[] = {
            { "TERM 0.05 s after the start", SIGTERM, 50ms },
            { "TERM 0.3 s after the start", SIGTERM, 300ms },
            { "INT 0.05 s after the start", SIGINT, 50ms },
            { "HUP 0.05 s after the start", SIGHUP, 50ms },
        };
        auto const starter = test_support::zevrat_binary().parent_path() / "bin" / "zevrat";
        int const count = runs();
        for (auto const& c : cases) {
            test_support::TempHome home;
            int before_the_handler = 0;
            int clean = 0;
            for (int run = 0; run < count; ++run) {
                SCOPED_TRACE(::testing::Message() << c.name << ", run " << run);
                Child main({ "main" }, home.environment(), starter);
                std::this_thread::sleep_for(c.after);
                before_the_handler += catches(main.pid(), c.signal) ? 0 : 1;
                ASSERT_EQ(::kill(main.pid(), c.signal), 0);
                int const status = main.wait_exit(60s);
                EXPECT_EQ(status, 0) << main.printed();
                clean += status == 0 ? 1 : 0;
            }
            std::cout << c.name << ": " << clean << " of " << count << " runs ended with status 0, "
                      << before_the_handler << " signalled before the program's handler was in place\n";
            SCOPED_TRACE(::testing::Message() << c.name << ", the later start");
            Child later({ "main" }, home.environment(), starter);
            ASSERT_TRUE(later.wait_for(listening, 60s)) << later.printed();
            later.terminate();
            EXPECT_EQ(later.wait_exit(60s), 0) << later.printed();
        }
    }

    // Idle, the page renames its project and reports "edited" once the name
    // is in the store; taking, it reports "recording" once the take runs.
    constexpr char const* steps = R"js(
const projectPath = %PROJECT%;
const takeScene = "5e1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b";
steps(async () => {
  let take = false;
  try { take = (await fetch("gates/take", { cache: "no-store" })).ok; } catch (error) {}
  if (take) {
    await startTake(projectPath, takeScene);
    await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
    report("recording");
    return;
  }
  send({ kind: "request.project.open", project_path: projectPath, create_if_not_exist: true });
  const p = await until((s) => { const p = only(s); return p && Object.values(p.sources).length === 3 ? p : null; });
  send({ kind: "project.name.update", name: "edited before the signals" }, { kind: "Project", project_id: p.id });
  await until((s) => only(s).name === "edited before the signals");
  report("edited");
});
)js";

    class SecondExitSignal : public MainWithPage { };

    TEST_F(SecondExitSignal, LetsTheExitFinishWithStatusZero)
    {
        struct Case {
            char const* name;
            int first;
            int second;
            std::chrono::milliseconds between;
        };
        Case const cases[] = {
            { "TERM, TERM 0.05 s later", SIGTERM, SIGTERM, 50ms },
            { "TERM, TERM 0.2 s later", SIGTERM, SIGTERM, 200ms },
            { "INT, INT 0.05 s later", SIGINT, SIGINT, 50ms },
            { "HUP, HUP 0.05 s later", SIGHUP, SIGHUP, 50ms },
        };
        int const count = runs();
        for (bool taking : { false, true }) {
            for (auto const& c : cases) {
                for (int run = 0; run < count; ++run) {
                    SCOPED_TRACE(::testing::Message() << c.name << (taking ? ", mid-take" : ", idle") << ", run " << run);
                    test_support::TempDir place("second-signal");
                    auto const project = place.path() / "project";
                    // The idle runs come first: the first of them makes the bundle.
                    if (taking)
                        open_gate("take");
                    start_on(std::string(take_steps_prelude) + steps, project);
                    ASSERT_TRUE(reaches(taking ? "recording" : "edited", 120s));
                    if (taking)
                        std::this_thread::sleep_for(1s);
                    ASSERT_EQ(::kill(m_main->pid(), c.first), 0);
                    std::this_thread::sleep_for(c.between);
                    ASSERT_EQ(::kill(m_main->pid(), c.second), 0);
                    EXPECT_EQ(m_main->wait_exit(60s), 0) << m_main->printed();
                    ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
                    auto const database = project / "project.zvproj";
                    if (taking) {
                        EXPECT_EQ(test_support::sqlite3_shell(
                                      database, "SELECT count(*) FROM takes WHERE ended_at > started_at"),
                            "1\n");
                        EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM medias"), "3\n");
                    } else {
                        EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT name FROM projects"),
                            "edited before the signals\n");
                    }
                }
            }
        }
    }

}
}
