// A take stopped and the program ended at about the same instant: the stop
// from the page, then, 0, 10 or 50 ms later, the exit by the menu (the
// page's `request.exit`) or by SIGTERM. The exit waits for the stop's files
// as it waits for those of a take it ends itself: the program exits with
// status 0 and, in the project file it leaves, every media of the take runs
// (past its clip's start offset) as long as the take, within the frames a
// capture may be late by at each end.

#include "../main/page_steps.hpp"

#include <zevrat/media_test_support/media.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // Records a take, reports "recording" and, once the test opens the gate
    // "stop" (its text the road, "menu" or "signal", and the milliseconds
    // between the stop and the exit), stops it and reports "stopping"; on
    // the menu's road it then asks for the exit itself.
    constexpr char const* stop_and_exit_steps = R"js(
const projectPath = %PROJECT%;
const takeScene = "7a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
steps(async () => {
  await startTake(projectPath, takeScene);
  await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
  report("recording");
  await gate("stop");
  const [road, apart] = (await (await fetch("gates/stop", { cache: "no-store" })).text()).split(" ");
  send({ kind: "request.recorder.stop_recording", close_recorder: true, show_preview: true });
  if (road === "menu") {
    if (Number(apart) > 0) await pause(Number(apart));
    send({ kind: "request.exit" });
  }
  report("stopping");
});
)js";

    struct StopAndExitCase {
        char const* road; // "menu" or "signal"
        int apart_ms;
    };

    // The longest a file may be shorter or longer than its take: frames of
    // the slowest source (30 a second: the camera's, and the screen's when
    // its encoder cannot keep up), the first coming up to one after the
    // start, the last up to one before the stop and, on a loaded machine or
    // under a sanitizer, a frame or two late (0.065 s seen in release, 0.093 s
    // under the address sanitizer). A stop whose files the exit cut short lost
    // 0.3 s and more.
    constexpr double frames = 0.15;

    class StopAndExit : public MainWithPage { };

    TEST_F(StopAndExit, EveryFileOfTheTakeIsAsLongAsTheTake)
    {
        StopAndExitCase const cases[] = {
            { "menu", 0 },
            { "menu", 10 },
            { "menu", 50 },
            { "signal", 0 },
            { "signal", 10 },
            { "signal", 50 },
        };
        int rounds = 1;
        if (char const* asked = std::getenv("ZEVRAT_TEST_STOP_AND_EXIT_ROUNDS"))
            rounds = std::max(1, std::atoi(asked));
        for (auto const& c : cases)
            for (int round = 0; round < rounds; ++round) {
                auto const name = std::string(c.road) + " " + std::to_string(c.apart_ms) + " ms after the stop, round "
                    + std::to_string(round + 1);
                SCOPED_TRACE(name);
                test_support::TempDir place("stop-and-exit");
                auto const project = place.path() / "project";
                fs::remove(bundle() / "gates" / "stop");
                start_on(std::string(take_steps_prelude) + stop_and_exit_steps, project);
                ASSERT_TRUE(reaches("recording", 120s));
                std::this_thread::sleep_for(1500ms);
                test_support::write_file(bundle() / "gates" / "stop", std::string(c.road) + " " + std::to_string(c.apart_ms));
                if (std::string(c.road) == "signal") {
                    ASSERT_TRUE(reaches("stopping", 30s));
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.apart_ms));
                    ASSERT_EQ(::kill(m_main->pid(), SIGTERM), 0);
                }
                int const status = m_main->wait_exit(60s);
                ASSERT_NE(status, -1) << "still running a minute after the exit";
                EXPECT_EQ(status, 0) << m_main->printed();
                ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));

                auto const database = project / "project.zvproj";
                auto const take = std::stod(
                    test_support::sqlite3_shell(database, "SELECT ended_at - started_at FROM takes WHERE ended_at IS NOT NULL"));
                // Each media's file, as long as what its clip keeps of it.
                std::istringstream rows(test_support::sqlite3_shell(database,
                    "SELECT m.id, m.status, coalesce(c.start_offset, 0) FROM medias m JOIN clips c ON c.media = m.id"));
                std::map<std::string, double> offsets;
                for (std::string row; std::getline(rows, row);) {
                    auto first = row.find('|');
                    auto second = row.find('|', first + 1);
                    EXPECT_NE(row.find("Ready"), std::string::npos) << row;
                    offsets[row.substr(0, first)] = std::stod(row.substr(second + 1));
                }
                ASSERT_EQ(offsets.size(), 3u);
                std::cout << name << ": take of " << take << " s, files";
                for (auto const& entry : fs::directory_iterator(project / "medias")) {
                    auto const stem = entry.path().stem().string();
                    if (entry.path().extension() == ".cursor" || !offsets.contains(stem))
                        continue;
                    auto const format = media_test_support::probe(entry.path(), "-show_format")["format"];
                    double const kept = std::stod(format["duration"].get<std::string>()) - offsets[stem];
                    EXPECT_NEAR(kept, take, frames) << entry.path() << "\n" << m_main->printed();
                    std::cout << " " << kept;
                }
                std::cout << " s\n";
            }
    }

}
}
