// `zevrat main` ended mid-take as a desktop ends it (SIGTERM at a logout or
// a service manager's stop, SIGHUP when its terminal goes) or as a crash does
// (kill -9), then started again on the same project. Signalled, it ends the
// take as the stop does before it exits (status 0): the project file holds
// the take's end, and every media is whole, as long as what was recorded up
// to the signal but for the last second. Killed, the take gets its end once
// its medias are recovered: no earlier than where its longest media ends,
// less a second. A capture service signalled on its own ends the take
// where its files end.

#include "../main/page_steps.hpp"

#include <zevrat/media_test_support/media.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // The first start records a take into a new project and reports
    // "recording"; a later one (gate "again" open) opens it and, once every
    // media has settled and the take has an end (or 10 s later), reports
    // "reopened <end less start, or open> <status:duration>,...".
    constexpr char const* steps = R"js(
const projectPath = %PROJECT%;
const takeScene = "5e1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b";
const settled = (s) => {
  const p = only(s);
  const medias = p ? Object.values(p.medias) : [];
  return p && medias.length && medias.every((m) => m.status.kind === "Ready" || m.status.kind === "Error") ? p : null;
};
const takesOf = (p) => Object.values(p.scenes).flatMap((scene) => Object.values(scene.takes));
steps(async () => {
  let again = false;
  try { again = (await fetch("gates/again", { cache: "no-store" })).ok; } catch (error) {}
  if (!again) {
    await startTake(projectPath, takeScene);
    await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
    report("recording");
    return;
  }
  send({ kind: "request.project.open", project_path: projectPath, create_if_not_exist: false });
  let p = await until(settled);
  for (let i = 0; i < 100 && takesOf(p).some((t) => t.ended_at == null); ++i) {
    await pause(100);
    p = settled(await snapshot());
  }
  const ends = takesOf(p).map((t) => t.ended_at == null ? "open" : (t.ended_at - t.started_at).toFixed(3));
  const medias = Object.values(p.medias).map((m) => m.status.kind + ":" + (m.duration || 0).toFixed(3));
  report("reopened " + ends.join(",") + " " + medias.join(","));
});
)js";

    struct Reopened {
        std::string end; // seconds after the start, or "open"
        std::vector<std::pair<std::string, double>> medias; // status, duration
    };

    Reopened parse(std::string const& line)
    {
        std::istringstream words(line);
        Reopened out;
        std::string medias;
        words >> out.end >> medias;
        std::istringstream each(medias);
        for (std::string media; std::getline(each, media, ',');) {
            auto colon = media.find(':');
            out.medias.emplace_back(media.substr(0, colon), std::stod(media.substr(colon + 1)));
        }
        return out;
    }

    // The durations of the files in the project's `medias` as ffprobe reads
    // them, the cursor tracks left out.
    std::vector<double> file_durations(fs::path const& project)
    {
        std::vector<double> durations;
        for (auto const& entry : fs::directory_iterator(project / "medias")) {
            if (entry.path().extension() == ".cursor")
                continue;
            auto const format = media_test_support::probe(entry.path(), "-show_format")["format"];
            durations.push_back(std::stod(format["duration"].get<std::string>()));
        }
        return durations;
    }

    struct Case {
        char const* name;
        int signal;
        std::chrono::milliseconds after; // the page saw the take recording
        bool busy = false; // main and its services on two CPUs, each spun on by a busy loop
        std::chrono::milliseconds still = std::chrono::seconds(3); // how long the capture service stands still
    };

    class EndedMain : public MainWithPage {
    protected:
        // Starts main on a new project in `place` and returns the project's
        // folder `after` the take began recording; nothing (a failure
        // added) when it did not.
        fs::path record_in(test_support::TempDir const& place, std::chrono::milliseconds after, bool busy = false)
        {
            auto const project = place.path() / "project";
            if (busy) {
                // Main and every service it starts inherit two CPUs, each
                // spun on by a busy loop until `m_loops` is reset.
                m_loops.emplace(on_two_cpus([&] { start_on(std::string(take_steps_prelude) + steps, project); }));
            } else {
                start_on(std::string(take_steps_prelude) + steps, project);
            }
            auto const recording = reaches("recording", 120s);
            if (!recording) {
                ADD_FAILURE() << recording.message();
                return {};
            }
            std::this_thread::sleep_for(after);
            return project;
        }

        // Runs `take` on each of `cases` in turn, each in a new project of
        // its own whose take has been recording for the case's `after` (on
        // busy CPUs where it asks), given the project's folder. A fatal
        // failure ends the test: the cases after it do not run.
        template<typename Take> void each_case(std::span<Case const> cases, char const* place_name, Take take)
        {
            for (auto const& c : cases) {
                SCOPED_TRACE(c.name);
                test_support::TempDir place(place_name);
                auto const project = record_in(place, c.after, c.busy);
                ASSERT_FALSE(project.empty());
                take(c, project);
                if (HasFatalFailure())
                    return;
            }
        }

        std::optional<BusyLoops> m_loops; // on the CPUs of a busy start, from the start to the exit

        std::optional<Reopened> reopened()
        {
            auto line = report_of_next_start("reopened");
            if (!line)
                return std::nullopt;
            return parse(*line);
        }
    };

    TEST_F(EndedMain, ATakeEndedWithMainKeepsItsMediasAndGetsItsEnd)
    {
        Case const cases[] = {
            { "SIGTERM at 0.5 s", SIGTERM, 500ms },
            { "SIGTERM at 3 s", SIGTERM, 3000ms },
            { "SIGHUP at 3 s", SIGHUP, 3000ms },
            { "kill -9 at 2 s", SIGKILL, 2000ms },
        };
        each_case(cases, "ended-take", [&](Case const& c, fs::path const& project) {
            ASSERT_EQ(::kill(m_main->pid(), c.signal), 0);
            int const status = m_main->wait_exit(60s);
            ASSERT_NE(status, -1) << "still running a minute after the signal";
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
            double const signalled = std::chrono::duration<double>(c.after).count();
            auto const database = project / "project.zvproj";
            if (c.signal != SIGKILL) {
                EXPECT_EQ(status, 0) << m_main->printed();
                // Ended before the exit, not by the next start.
                EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM takes WHERE ended_at IS NOT NULL"),
                    "1\n");
            }

            auto const line = reopened();
            ASSERT_TRUE(line);
            ASSERT_NE(line->end, "open");
            ASSERT_EQ(line->medias.size(), 3u);
            double longest = 0;
            for (auto const& [media_status, duration] : line->medias) {
                if (c.signal != SIGKILL) {
                    EXPECT_EQ(media_status, "Ready");
                    EXPECT_GT(duration, 0.0);
                    EXPECT_GE(duration, signalled - 1.0);
                }
                if (media_status == "Ready")
                    longest = std::max(longest, duration);
            }
            EXPECT_GE(std::stod(line->end), longest - 1.0);
            std::cout << c.name << ": take of " << line->end << " s, longest media " << longest << " s\n";
        });
    }

    // The capture service signalled mid-take (TERM at a logout or a service
    // manager's stop, INT, HUP), main left alone: the service finishes the
    // take's files and ends, and the take ends where its files end, never
    // after the longest of them (but for its last frame), though main learns
    // of the service's end only later.
    TEST_F(EndedMain, ATakeWhoseCaptureServiceIsSignalledEndsWhereItsFilesEnd)
    {
        Case const cases[] = {
            { "service SIGTERM at 2 s", SIGTERM, 2000ms },
            { "service SIGINT at 2 s", SIGINT, 2000ms },
            { "service SIGHUP at 2 s", SIGHUP, 2000ms },
        };
        each_case(cases, "signalled-service", [&](Case const& c, fs::path const& project) {
            auto const service = service_pid("local_capture");
            ASSERT_NE(service, 0);
            ASSERT_EQ(::kill(service, c.signal), 0);
            // Gone, and main told of each file.
            ASSERT_TRUE(eventually(
                [&] {
                    auto const copies = running_copies();
                    std::size_t durations = 0;
                    auto const printed = m_main->printed();
                    for (auto at = printed.find("Received media duration"); at != std::string::npos;
                         at = printed.find("Received media duration", at + 1))
                        ++durations;
                    return std::find(copies.begin(), copies.end(), service) == copies.end() && durations >= 3;
                },
                30s))
                << m_main->printed();
            // Main takes the service's end in: the stop that follows it.
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(m_main->running());
            m_main->terminate();
            EXPECT_EQ(m_main->wait_exit(60s), 0) << m_main->printed();
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
            auto const printed = m_main->printed();

            auto const line = reopened();
            ASSERT_TRUE(line);
            ASSERT_NE(line->end, "open");
            double const take = std::stod(line->end);
            double longest = 0;
            for (double const file : file_durations(project))
                longest = std::max(longest, file);
            std::cout << c.name << ": take of " << take << " s, longest file " << longest << " s, stored";
            for (auto const& [media_status, duration] : line->medias) {
                EXPECT_EQ(media_status, "Ready");
                std::cout << " " << duration;
            }
            std::cout << " s\n";
            // The take's end is its longest file's reported end: the screen's
            // is its last capture time, its file ends at its last whole
            // frame, so on a loaded machine they part by a little more than
            // a frame (1/30 s). A take stamped when main learnt of the
            // service's end ran 0.25 s past its files.
            EXPECT_LE(take, longest + 2.0 / 30) << printed;
            EXPECT_GE(take, longest - 1.0) << printed;
        });
    }

    // The capture service stands still (SIGSTOP) when main is asked to end,
    // and goes on a while later, while main waits for the take's files: every
    // media ends where the take ends, none with a held picture or silence
    // for the time the service stood still, and the store's durations are
    // those of the files.
    TEST_F(EndedMain, ATakeEndedWhileTheCaptureStandsStillKeepsItsLength)
    {
        Case const cases[] = {
            { "SIGTERM at 3 s", SIGTERM, 3000ms },
            { "SIGINT at 0.5 s", SIGINT, 500ms },
            { "SIGINT at 0.5 s beside busy loops", SIGINT, 500ms, true },
            // Shorter than a stall the service reports, and as long as a
            // camera's held frames and a microphone's buffered sound run.
            { "SIGTERM at 2 s, standing still 1 s", SIGTERM, 2000ms, false, 1000ms },
        };
        each_case(cases, "stood-still", [&](Case const& c, fs::path const& project) {
            auto const service = service_pid("local_capture");
            ASSERT_NE(service, 0);
            ASSERT_EQ(::kill(service, SIGSTOP), 0);
            ASSERT_EQ(::kill(m_main->pid(), c.signal), 0);
            std::this_thread::sleep_for(c.still);
            ASSERT_EQ(::kill(service, SIGCONT), 0);
            EXPECT_EQ(m_main->wait_exit(60s), 0) << m_main->printed();
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
            m_loops.reset();
            auto const printed = m_main->printed();

            auto const line = reopened();
            ASSERT_TRUE(line);
            ASSERT_NE(line->end, "open");
            double const take = std::stod(line->end);
            ASSERT_EQ(line->medias.size(), 3u);
            auto files = file_durations(project);
            std::sort(files.begin(), files.end());
            std::vector<double> stored;
            for (auto const& [media_status, duration] : line->medias) {
                EXPECT_EQ(media_status, "Ready");
                stored.push_back(duration);
            }
            std::sort(stored.begin(), stored.end());
            ASSERT_EQ(files.size(), stored.size());
            std::cout << c.name << ": take of " << take << " s, medias";
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_NEAR(files[i], stored[i], 0.05);
                std::cout << " " << files[i] << " (stored " << stored[i] << ")";
            }
            // A source that started before the last one to start has its
            // head cut by its clip's start offset; what is left of each runs
            // from the last start to the take's end.
            std::istringstream rows(test_support::sqlite3_shell(project / "project.zvproj",
                "SELECT m.duration - coalesce(c.start_offset, 0) FROM medias m JOIN clips c ON c.media = m.id"));
            std::vector<double> kept;
            for (std::string row; std::getline(rows, row);)
                kept.push_back(std::stod(row));
            ASSERT_EQ(kept.size(), stored.size());
            std::sort(kept.begin(), kept.end());
            std::cout << ", from the last start";
            for (double length : kept) {
                EXPECT_LE(length, take + 0.05) << printed;
                EXPECT_NEAR(length, kept.back(), 0.05) << printed;
                std::cout << " " << length;
            }
            std::cout << " s\n";
        });
    }

}
}
