// Picture and sound of the timeline's playback as a user sees and hears
// them: `zevrat main` with its real window host and presenter, driven from
// its page as the editor drives it (the render target's element registered
// for the "playback" channel, play from the start, pause, resume, a seek
// while playing), on a take of flashes and beeps of a still screen and of a
// moving one. A thread of the test grabs the render target's rectangle on
// the X server while the sink's monitor records what the program plays;
// every flash's first bright grab is paired with its beep's onset.

#include "../main/page_steps.hpp"
#include "cue_take.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/media_test_support/cues.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace zevrat::testing {
namespace {

    namespace cues = playback_cues;

    // For each project in `projects`: create it, register it for playback
    // (the page's element `hole`, 320 x 240 at (200, 150), is its render
    // target), report "ready_<name>" once it is paused, wait for the gate
    // "play_<name>", then play from the start to about 2.4 s (flashes at
    // 0.55, 1.3, 2.05), pause for half a second, resume to about 3.9 s (2.8,
    // 3.55) and seek to 4.2 s while playing (4.3, 5.05, 5.8). The page asks
    // for no snapshot while it plays, as the editor asks for none.
    constexpr char const* playback_steps = R"js(
const statusOf = (s, id) => {
  const p = s.root.projects[id];
  if (!p || !p.playback) return null;
  const status = p.playback.status;
  return typeof status === "string" ? status : status.kind;
};
steps(async () => {
  window.zevrat.view.unregister("test");
  window.zevrat.view.register("playback", document.getElementById("hole"));
  for (const project of projects) {
    const scope = { kind: "Project", project_id: project.id };
    send({ kind: "project.create", project }, scope);
    await until((s) => s.root.projects[project.id]);
    send({ kind: "request.playback.register" }, scope);
    await until((s) => statusOf(s, project.id) === "Paused");
    report("ready_" + project.name);
    await gate("play_" + project.name);
    send({ kind: "request.playback.play" }, scope);
    await pause(2400);
    send({ kind: "request.playback.pause" }, scope);
    await pause(500);
    send({ kind: "request.playback.play" }, scope);
    await pause(1500);
    send({ kind: "request.playback.seek", time: 4.2 }, scope);
    await pause(2000);
    await until((s) => statusOf(s, project.id) === "End");
    report("ended_" + project.name);
    await gate("next_" + project.name);
    send({ kind: "request.playback.unregister" }, scope);
  }
  report("done");
});
)js";

    class PlaybackAtTheWindow : public MainWithPage {
    protected:
        // The root-window position of the program's one visible window.
        std::optional<std::pair<int, int>> window_position() const
        {
            auto windows = visible_windows();
            if (windows.size() != 1)
                return std::nullopt;
            auto geometry = geometry_of(windows.front());
            if (geometry["X"] == "?" || geometry["Y"] == "?")
                return std::nullopt;
            return std::pair { std::stoi(geometry["X"]), std::stoi(geometry["Y"]) };
        }

        test_support::TempDir m_media { "playback-window" };
    };

    // Spins on each of `cpus` until it ends: a machine whose every core is
    // busy.
    class BusyLoops {
    public:
        explicit BusyLoops(std::vector<int> const& cpus)
        {
            for (int cpu : cpus)
                m_threads.emplace_back([this, cpu] {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    CPU_SET(cpu, &set);
                    (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                    while (!m_stop.load(std::memory_order_relaxed)) {
                    }
                });
        }
        ~BusyLoops()
        {
            m_stop = true;
            for (auto& thread : m_threads)
                thread.join();
        }

    private:
        std::atomic<bool> m_stop { false };
        std::vector<std::thread> m_threads;
    };

    // Every flash on the screen with its beep from the sink: the sound no
    // more than 45 ms early and no more than a render frame and 45 ms late,
    // on a still screen and on a moving one, the program on two cores; and
    // with a busy loop on each of them, every flash shown and every beep
    // within 80 ms of it either way (the session's lead follows the frames'
    // longer way to the screen). Under the sanitizers the renderer may fall
    // behind a moving screen and the session wait for it (the sound handed
    // out ahead plays on), so the offsets are printed and only what a slowed
    // renderer still shows is asserted.
    TEST_F(PlaybackAtTheWindow, EveryFlashIsOnTheScreenWithItsBeep)
    {
        // The program and the busy loops on two of the cores this test may
        // use: the program inherits them from the test, whose own threads
        // (the grabs, the sink's recording) then go back to every core.
        cpu_set_t allowed;
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu : cpus)
            CPU_SET(cpu, &two);
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);

        std::vector<std::string> projects;
        std::vector<std::string> names;
        // The takes in one program run, one after the other: each playback
        // service follows the one before, under the same names of shared
        // buffers, and its first half second's frames reach the screen all
        // the same. The last two play on busy cores.
        for (int pass = 0; pass < 4; ++pass) {
            bool const moving = pass % 2 == 1;
            std::string const name = std::string(moving ? "Moving" : "Still") + (pass >= 2 ? "Busy" : "");
            auto const screen = m_media.path() / (name + ".mp4");
            auto const mic = m_media.path() / (name + ".wav");
            cues::make_cue_take(screen, mic, moving);
            auto project
                = cues::screen_project(name, screen, mic, cues::cue_seconds, cues::cue_seconds, 320, 240);
            project.id = name + "-take";
            projects.push_back(store::store_to_text(project));
            names.push_back(name);
        }
        start(fmt::format("const projects = [{}];\n{}", fmt::join(projects, ",\n"), playback_steps));
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();

        for (auto const& name : names) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(reaches("ready_" + name));
            auto const position = window_position();
            ASSERT_TRUE(position) << "no one window on the screen";
            // The middle half of the render target's rectangle.
            media_test_support::ScreenFlash::Area const area { position->first + 200 + 80,
                position->second + 150 + 60, 160, 120 };
            // The paused picture settled on the screen first.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            bool const busy = name.ends_with("Busy");
            cues::SinkClock sound(s_pulse->server());
            ASSERT_TRUE(sound.delivering()) << "the sink's monitor delivered nothing";
            media_test_support::ScreenWatch screen(display().name(), area);
            std::optional<BusyLoops> loops;
            if (busy)
                loops.emplace(cpus);
            open_gate("play_" + name);
            ASSERT_TRUE(reaches("ended_" + name, std::chrono::seconds(90)));
            loops.reset();
            auto const flashes = screen.brightenings();
            auto const beeps = sound.onsets();
            open_gate("next_" + name);

            auto const offsets = cues::offsets_of(beeps, flashes);
            auto const grabs = screen.stop();
            std::vector<std::string> shown;
            int within = 0;
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                auto const& offset = offsets[i];
                double const early = busy ? 0.080 : cues::sound_early_bound;
                double const late = busy ? 0.080 : cues::sound_late_bound;
                within += offset && *offset >= -early && *offset <= late;
                if (offset) {
                    shown.push_back(fmt::format("{:+.0f}", *offset * 1000));
                    continue;
                }
                // A flash that never showed: the brightest grab near its beep.
                double brightest = 0;
                for (auto const& grab : grabs)
                    if (std::chrono::abs(grab.at - beeps[i]) < std::chrono::milliseconds(250))
                        brightest = std::max(brightest, grab.level);
                shown.push_back(fmt::format("none (brightest {:.0f})", brightest));
            }
            double const rate = grabs.size() < 2
                ? 0.0
                : static_cast<double>(grabs.size() - 1)
                    / std::chrono::duration<double>(grabs.back().at - grabs.front().at).count();
            std::string const listed = fmt::format("{}: {} beeps, {} flashes on the screen ({:.0f} grabs a second); "
                                                   "each beep less its flash (ms): {}",
                name, beeps.size(), flashes.size(), rate, fmt::join(shown, " "));
            std::printf("%s\n%d of %zu within the bound\n", listed.c_str(), within, offsets.size());
            EXPECT_GE(rate, 60.0) << listed;
#if !defined(ZEVRAT_SANITIZE_ADDRESS) && !defined(ZEVRAT_SANITIZE_THREAD)
            EXPECT_EQ(beeps.size(), static_cast<std::size_t>(cues::cue_count)) << listed;
            EXPECT_EQ(flashes.size(), beeps.size()) << listed;
            EXPECT_EQ(within, cues::cue_count) << listed;
#else
            // A service slowed this much on two CPUs may leave the sink short
            // inside a beep, which then starts twice, and its renderer may
            // miss most flashes (3 of 8 seen): the window shows the playback.
            EXPECT_GE(beeps.size(), static_cast<std::size_t>(cues::cue_count)) << listed;
            EXPECT_GE(flashes.size(), 1u) << listed;
#endif
        }
        ASSERT_TRUE(reaches("done"));
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(std::chrono::seconds(60)), 0) << m_main->printed();
    }

}
}
