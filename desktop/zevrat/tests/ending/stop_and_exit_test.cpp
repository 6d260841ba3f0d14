// A take stopped and the program ended at about the same instant: the stop
// from the page, then, 0, 10 or 50 ms later, the exit by the menu (the
// page's `request.exit`) or by SIGTERM. The exit waits for the stop's files
// as it waits for those of a take it ends itself: the program exits with
// status 0 and, in the project file it leaves, every media of the take runs
// (past its clip's start offset) as long as the take, within a frame of its
// slowest source. The widest gap of each case is printed by source kind.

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
#include <vector>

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

    // The longest a file may be shorter or longer than its take: a frame of
    // the slowest source (30 a second: the camera's, and the screen's once
    // its encoder cannot keep up). Every file ends at the stop: the stop
    // waits for the sound and the pictures captured before it that are
    // still on their way, and every video ends there; what is left is how a
    // file's times fall on its own steps (a 120th of a second in a video):
    // 0.018 s seen in release over 24 rounds of each case. Under the
    // sanitizers the stop reaches the capture service later, and a frame or
    // a chunk captured after it is in its file by then (a camera's file
    // ended 0.035 s past the stop), so they get a frame more. Before, the
    // files ended where their last samples did: the camera's up to a frame
    // past the stop, the microphone's short of it by what the sound server
    // still held (0.036 s apart in all); a take whose length ran from its
    // start request, not from where its files begin, was up to 0.073 s
    // longer than its files; and a stop whose files the exit cut short lost
    // 0.3 s and more.
    constexpr double frame = 1.0 / 30;
#if defined(ZEVRAT_SANITIZE_ADDRESS) || defined(ZEVRAT_SANITIZE_THREAD)
    constexpr double sanitizer_lag = frame;
#else
    constexpr double sanitizer_lag = 0;
#endif
    constexpr double bound = frame + sanitizer_lag;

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
        for (auto const& c : cases) {
            std::map<std::string, double> widest_gaps; // by source kind, over the case's rounds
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
                // Each media's file, as long as what its clip keeps of it,
                // by its source's kind.
                std::istringstream rows(test_support::sqlite3_shell(database,
                    "SELECT m.id, m.status, coalesce(c.start_offset, 0), ps.kind FROM medias m "
                    "JOIN clips c ON c.media = m.id JOIN project_sources ps ON ps.id = m.project_source"));
                struct Kept {
                    double offset;
                    std::string kind;
                };
                std::map<std::string, Kept> clips;
                for (std::string row; std::getline(rows, row);) {
                    std::vector<std::string> fields;
                    for (std::size_t at = 0, bar = 0; bar != std::string::npos; at = bar + 1) {
                        bar = row.find('|', at);
                        fields.push_back(row.substr(at, bar == std::string::npos ? bar : bar - at));
                    }
                    ASSERT_EQ(fields.size(), 4u) << row;
                    EXPECT_NE(fields[1].find("Ready"), std::string::npos) << row;
                    auto const named = fields[3].find("\"kind\":\"");
                    ASSERT_NE(named, std::string::npos) << row;
                    auto const kind = fields[3].substr(named + 8, fields[3].find('"', named + 8) - named - 8);
                    clips[fields[0]] = { std::stod(fields[2]), kind };
                }
                ASSERT_EQ(clips.size(), 3u);
                std::cout << name << ": take of " << take << " s, files";
                for (auto const& entry : fs::directory_iterator(project / "medias")) {
                    auto const stem = entry.path().stem().string();
                    if (entry.path().extension() == ".cursor" || !clips.contains(stem))
                        continue;
                    auto const format = media_test_support::probe(entry.path(), "-show_format")["format"];
                    auto const& clip = clips[stem];
                    double const kept = std::stod(format["duration"].get<std::string>()) - clip.offset;
                    EXPECT_NEAR(kept, take, bound) << clip.kind << " " << entry.path() << "\n" << m_main->printed();
                    auto& widest = widest_gaps[clip.kind];
                    widest = std::max(widest, std::abs(kept - take));
                    std::cout << " " << clip.kind << " " << kept;
                }
                std::cout << " s\n";
            }
            std::cout << c.road << " " << c.apart_ms << " ms, " << rounds << " rounds: widest gap";
            for (auto const& [kind, gap] : widest_gaps)
                std::cout << " " << kind << " " << std::lround(gap * 1000) << " ms";
            std::cout << " (bound " << std::lround(bound * 1000) << " ms)\n";
        }
    }

}
}
