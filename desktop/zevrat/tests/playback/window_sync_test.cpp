// Picture and sound of the timeline's playback and of a take's preview (the
// player) as a user sees and hears them: `zevrat main` with its real window
// host and presenter, driven from its page as the editor drives it (the
// render target's element registered for the "playback" channel, or for the
// take's screen media in a preview; play from the start, pause, resume, a
// seek while playing), on a take of flashes and beeps of a still screen and
// of a moving one. A thread of the test grabs the render target's rectangle on
// the X server while the sink's monitor records what the program plays;
// every flash's first bright grab is paired with its beep's onset.

#include "../main/page_steps.hpp"
#include "cue_take.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/media_test_support/cues.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace zevrat::testing {
namespace {

    namespace cues = playback_cues;

    // The transport of a project as the page drives it: the editor's
    // playback of its timeline, or with `preview` the player's preview of
    // its take (the screen media "ms" shown, the microphone "mm" heard; with
    // "camera", its camera "mc" played beside them).
    // `ready` holds once the registered project can be played: the playback
    // paused at its start, the player too (once its medias are open) with the
    // take's length.
    constexpr char const* transport_steps = R"js(
const kindOf = (status) => (typeof status === "string" ? status : status && status.kind);
const transportOf = (project, preview) => {
  const scope = { kind: "Project", project_id: project.id };
  if (!preview) {
    const statusOf = (s) => {
      const p = s.root.projects[project.id];
      return p && p.playback ? kindOf(p.playback.status) : null;
    };
    return {
      channel: "playback",
      register: () => send({ kind: "request.playback.register" }, scope),
      ready: (s) => statusOf(s) === "Paused",
      play: () => send({ kind: "request.playback.play" }, scope),
      pause: () => send({ kind: "request.playback.pause" }, scope),
      seek: (time) => send({ kind: "request.playback.seek", time }, scope),
      unregister: () => send({ kind: "request.playback.unregister" }, scope),
      status: statusOf,
      time: (s) => {
        const p = s.root.projects[project.id];
        return p && p.playback ? p.playback.time : 0;
      },
    };
  }
  const session_id = "preview-" + project.id;
  const statusOf = (s) => (s.root.player ? kindOf(s.root.player.status) : null);
  return {
    channel: "ms",
    register: () => send({ kind: "request.player.register", session_id, autoplay: false,
      medias: [{ id: "ms", kind: { kind: "Video" } }, { id: "mm", kind: { kind: "Audio" } }]
        .concat(preview === "camera" ? [{ id: "mc", kind: { kind: "Video" } }] : []) }, scope),
    ready: (s) => statusOf(s) === "Paused" && s.root.player.duration > 0,
    play: () => send({ kind: "request.player.play", session_id }, scope),
    pause: () => send({ kind: "request.player.pause", session_id }, scope),
    seek: (time) => send({ kind: "request.player.seek", session_id, time }, scope),
    unregister: () => send({ kind: "request.player.unregister", session_id }, scope),
    status: statusOf,
    time: (s) => (s.root.player ? s.root.player.time : 0),
  };
};
// Creates `project`, shows its channel in the page's element `hole`, 320 x
// 240 at (200, 150) (the playback's render target), and registers it; the
// transport once it is ready (a preview's first picture given time to show).
const opened = async (project, preview, shown) => {
  const transport = transportOf(project, preview);
  const scope = { kind: "Project", project_id: project.id };
  send({ kind: "project.create", project }, scope);
  await until((s) => s.root.projects[project.id]);
  if (shown) window.zevrat.view.unregister(shown);
  window.zevrat.view.register(transport.channel, document.getElementById("hole"));
  transport.register();
  await until(transport.ready);
  if (preview) await pause(1000);
  return transport;
};
// For each project in `projects` (previews[i]: played as a take's preview):
// open it, report "ready_<name>", wait for the gate "play_<name>", `play`
// its transport (given the project too), report "ended_<name>" and wait for
// "next_<name>".
const playEach = (play) => steps(async () => {
  window.zevrat.view.unregister("test");
  let shown = null;
  for (let i = 0; i < projects.length; ++i) {
    const project = projects[i];
    const transport = await opened(project, previews[i], shown);
    shown = transport.channel;
    report("ready_" + project.name);
    await gate("play_" + project.name);
    await play(transport, project);
    report("ended_" + project.name);
    await gate("next_" + project.name);
    transport.unregister();
  }
  report("done");
});
)js";

    // For each project in `projects` (previews[i]: played as a take's
    // preview): open it, report "ready_<name>", wait for the gate
    // "play_<name>", then play from the start to about 2.4 s (flashes at
    // 0.55, 1.3, 2.05), pause for half a second, resume to about 4.15 s (2.8,
    // 3.55) and seek to 4.2 s while playing (4.3, 5.05, 5.8). The waits are
    // the page's own, so a program slow to start plays less in them, and a
    // seek cuts the sound not yet handed out while the frames went out their
    // lead ahead: a clock that lags the waits by more than the margin shows
    // the flash at 3.55 and cuts its beep. The seek comes 0.5 s after that
    // beep ends, which a sanitized program on two cores still plays. The page
    // asks for no snapshot while it plays, as the editor asks for none.
    constexpr char const* playback_steps = R"js(
playEach(async (transport) => {
  transport.play();
  await pause(2400);
  transport.pause();
  await pause(500);
  transport.play();
  await pause(1750);
  transport.seek(4.2);
  await pause(2000);
  await until((s) => transport.status(s) === "End");
});
)js";

    // The span in which a flash seen `offset` before `beep` came to the
    // screen: from the asking of the grab before the one that saw it to that
    // grab, in seconds (none where no grab saw it).
    std::optional<double> seen_span(std::vector<media_test_support::ScreenWatch::Grab> const& grabs,
        cues::SteadyClock::time_point beep, double offset)
    {
        auto const seen = beep - std::chrono::round<cues::SteadyClock::duration>(std::chrono::duration<double>(offset));
        auto const bright = std::min_element(grabs.begin(), grabs.end(),
            [&](auto const& a, auto const& b) { return std::chrono::abs(a.at - seen) < std::chrono::abs(b.at - seen); });
        if (bright == grabs.begin() || bright == grabs.end())
            return std::nullopt;
        return std::chrono::duration<double>(bright->at - std::prev(bright)->asked).count();
    }

    // That span, printed where it is 20 ms or more (a grabber starved of its
    // core sees a flash late).
    std::string unseen_span(std::vector<media_test_support::ScreenWatch::Grab> const& grabs,
        cues::SteadyClock::time_point beep, double offset)
    {
        auto const span = seen_span(grabs, beep, offset);
        return !span || *span < 0.020 ? std::string() : fmt::format("(in {:.0f})", *span * 1000);
    }

    // Whether the flash seen `offset` before `beep` came to the screen
    // together with it, within the bounds. The grab that saw it stamps it
    // when the X server answered; a flash may have come as early as the span
    // it was seen in allows, and a grab held up (its grabber starved of its
    // core, the server busy) sees it that much late: the span beyond the
    // usual one (the median of the grabs') is the test's own lateness, not
    // the picture's.
    bool together(std::vector<media_test_support::ScreenWatch::Grab> const& grabs, cues::SteadyClock::time_point beep,
        std::optional<double> offset)
    {
        if (!offset)
            return false;
        double held = 0;
        if (auto const span = seen_span(grabs, beep, *offset); span && grabs.size() > 2) {
            std::vector<double> spans;
            for (std::size_t i = 1; i < grabs.size(); ++i)
                spans.push_back(std::chrono::duration<double>(grabs[i].at - grabs[i - 1].asked).count());
            std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
            held = std::max(0.0, *span - spans[spans.size() / 2]);
        }
        return *offset <= cues::sound_late_bound && *offset + held >= -cues::sound_early_bound;
    }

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

        // The middle half of the render target's rectangle (320 x 240 at
        // (200, 150) of the one window) on the screen.
        std::optional<media_test_support::ScreenFlash::Area> watched_area() const
        {
            auto const position = window_position();
            if (!position)
                return std::nullopt;
            return media_test_support::ScreenFlash::Area { position->first + 200 + 80, position->second + 150 + 60,
                160, 120 };
        }

        void seeks_while_playing(bool preview, bool busy);
        void stood_still();

        // A still take of `seconds` at 320x240, its files named after `name`,
        // as the project `id`.
        store::Project still_take(std::string const& name, std::string const& id, double seconds) const
        {
            auto const screen = m_media.path() / (name + ".mp4");
            auto const mic = m_media.path() / (name + ".wav");
            cues::make_cue_take(screen, mic, false, seconds);
            auto project = cues::screen_project(name, screen, mic, seconds, seconds, 320, 240);
            project.id = id;
            return project;
        }

        // What the program's services told in its log files (its processes
        // write into one log session below the home) from `told` on: a
        // playback renderer of the frames it passed over, a session of its
        // picture lead. By file, in the order written.
        std::map<std::filesystem::path, std::vector<std::string>> lines_told(std::string const& told_text) const
        {
            std::map<std::filesystem::path, std::vector<std::string>> told;
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(m_home.path(), error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (!it->is_regular_file(error) || it->path().parent_path().parent_path().filename() != "logs")
                    continue;
                std::ifstream in(it->path());
                for (std::string line; std::getline(in, line);)
                    if (auto at = line.find(told_text); at != std::string::npos)
                        told[it->path()].push_back(line.substr(at, line.find('"', at) - at));
            }
            return told;
        }

        test_support::TempDir m_media { "playback-window" };
    };


    // Every flash on the screen with its beep from the sink within 45 ms
    // either way, and the median of the cues played from the start and
    // after the pause and resume within 20 ms, the program on two cores: on
    // a still screen and on a moving one, beside a busy loop on each core,
    // at a 1280x720 render target (the renderer passes over the frames it
    // cannot draw in time; the test prints what it told of them), and in a
    // take's preview. Under the sanitizers the renderer may fall behind a
    // moving screen and the session wait for it (the sound handed out ahead
    // plays on), so the offsets are printed and only what a slowed renderer
    // still shows is asserted.
    TEST_F(PlaybackAtTheWindow, EveryFlashIsOnTheScreenWithItsBeep)
    {
        struct Take {
            char const* name;
            bool moving;
            bool busy;
            std::uint32_t width;
            std::uint32_t height;
            bool preview = false;
            // The sound server stops for a moment after the seek, between
            // two flashes.
            bool stall = false;
            // The moving screen's recorded size.
            char const* recorded = "320x240";
        };
        // The takes in one program run, one after the other: each playback
        // service follows the one before, under the same names of shared
        // buffers, and its first half second's frames reach the screen all
        // the same. Two play on busy cores, two at a render target of
        // 1280x720 (shown in the same 320x240 element), which loads the two
        // cores as a full-size editor does, and a third there beside the
        // busy loops, of a screen recorded at that size, where the renderer
        // may not draw every frame in time nor the window show it: frames
        // either cannot draw or show in time are passed over, and every flash is still on the
        // screen at its time. In the last two the sound server stalls: the
        // sound it then plays late is passed over, and the flashes after are
        // with their beeps again.
        Take const takes[] = {
            { "Still", false, false, 320, 240 },
            { "Moving", true, false, 320, 240 },
            { "StillBusy", false, true, 320, 240 },
            { "MovingBusy", true, true, 320, 240 },
            { "Still720", false, false, 1280, 720 },
            { "Moving720", true, false, 1280, 720 },
            { "Moving720Busy", true, true, 1280, 720, false, false, "1280x720" },
            { "PreviewStill", false, false, 320, 240, true },
            { "PreviewMoving", true, false, 320, 240, true },
            { "PreviewStillBusy", false, true, 320, 240, true },
            { "PreviewMovingBusy", true, true, 320, 240, true },
            { "StillStall", false, false, 320, 240, false, true },
            { "PreviewStillStall", false, false, 320, 240, true, true },
        };
        std::vector<std::string> projects;
        std::vector<std::string> previews;
        std::vector<Take> played;
        for (auto const& take : takes) {
#if defined(ZEVRAT_SANITIZE_ADDRESS) || defined(ZEVRAT_SANITIZE_THREAD)
            // A sanitized renderer falls far behind a large target: its
            // figures would tell nothing.
            if (take.width > 320)
                continue;
#endif
            played.push_back(take);
            auto const screen = m_media.path() / (std::string(take.name) + ".mp4");
            auto const mic = m_media.path() / (std::string(take.name) + ".wav");
            cues::make_cue_take(screen, mic, take.moving, cues::cue_seconds, take.recorded);
            auto project = cues::screen_project(
                take.name, screen, mic, cues::cue_seconds, cues::cue_seconds, take.width, take.height);
            project.id = std::string(take.name) + "-take";
            projects.push_back(store::store_to_text(project));
            previews.push_back(take.preview ? "true" : "false");
        }
        // The program and the busy loops on two of the cores this test may use.
        auto const cpus
            = start_on_two_cpus(fmt::format("const projects = [{}];\nconst previews = [{}];\n{}{}",
                fmt::join(projects, ",\n"), fmt::join(previews, ", "), transport_steps, playback_steps));
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();

        for (auto const& take : played) {
            std::string const name = take.name;
            SCOPED_TRACE(name);
            ASSERT_TRUE(reaches("ready_" + name));
            auto const area = watched_area();
            ASSERT_TRUE(area) << "no one window on the screen";
            // The paused picture settled on the screen first.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            bool const busy = take.busy;
            cues::SinkClock sound(s_pulse->server());
            ASSERT_TRUE(sound.delivering()) << "the sink's monitor delivered nothing";
            media_test_support::ScreenWatch screen(display().name(), *area);
            std::optional<BusyLoops> loops;
            if (busy)
                loops.emplace(cpus);
            auto const passed_before = lines_told("Passed over ");
            auto const leads_before = lines_told("Frames reach the screen");
            // The seek to 4.2 s comes 4.65 s after the play, its flash 0.2 s
            // later and the next 0.75 s after that: the server stands still
            // from 0.35 s after the seek for 150 ms, and its device plays on
            // that much later.
            std::jthread staller;
            if (take.stall)
                staller = std::jthread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
                    s_pulse->stall(std::chrono::milliseconds(150));
                });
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
                within += together(grabs, beeps[i], offset);
                if (offset) {
                    shown.push_back(fmt::format("{:+.0f}{}", *offset * 1000, unseen_span(grabs, beeps[i], *offset)));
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
            // The cues played from the start and after the pause and resume.
            std::vector<double> opening;
            for (std::size_t i = 0; i < offsets.size() && i < 5; ++i)
                if (offsets[i])
                    opening.push_back(*offsets[i]);
            std::sort(opening.begin(), opening.end());
            double const median = opening.empty() ? 1.0 : opening[opening.size() / 2];
            double const worst = opening.empty() ? 1.0 : std::max(-opening.front(), opening.back());
            // What the playback's renderer told of the frames it passed over,
            // and the session's leads.
            auto const told_since = [&](std::map<std::filesystem::path, std::vector<std::string>> const& before,
                                        std::string const& text) {
                std::string said;
                for (auto const& [file, lines] : lines_told(text)) {
                    auto const earlier = before.find(file);
                    for (std::size_t i = earlier == before.end() ? 0 : earlier->second.size(); i < lines.size(); ++i)
                        said += "\n  " + lines[i];
                }
                return said;
            };
            std::string const passed = told_since(passed_before, "Passed over ");
            std::string const leads = told_since(leads_before, "Frames reach the screen");
            std::printf("%s\n%d of %zu within the bound; the first five: median %+.1f ms, largest %.1f ms%s%s\n",
                listed.c_str(), within, offsets.size(), median * 1000, worst * 1000,
                passed.empty() ? "; no frame passed over" : passed.c_str(), leads.c_str());
#if !defined(ZEVRAT_SANITIZE_ADDRESS) && !defined(ZEVRAT_SANITIZE_THREAD)
            // The grabs time the flashes to the bound asked of them; where
            // only counts are asked (below), fewer grabs a second do.
            EXPECT_GE(rate, 60.0) << listed;
            EXPECT_EQ(beeps.size(), static_cast<std::size_t>(cues::cue_count)) << listed;
            EXPECT_EQ(flashes.size(), beeps.size()) << listed;
            EXPECT_EQ(within, cues::cue_count) << listed;
            EXPECT_EQ(opening.size(), 5u) << listed;
            EXPECT_LE(std::fabs(median), 0.020) << listed;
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

    // The page of the stall tests: each project played from its start to
    // its end.
    constexpr char const* stalled_steps = R"js(
playEach(async (transport) => {
  transport.play();
  await pause(1000);
  await until((s) => transport.status(s) === "End");
});
)js";

    // Stalls of the sound server in quick succession, half a second apart,
    // from a second after the play on: three of 0.2 s, and three of 0.2 s,
    // two of 0.6 s and one of 1 s. Every flash from half a second after the
    // last stall on is on the screen with its beep within 45 ms either way,
    // and no beep of them is lost (the sound the stalls made late was
    // passed over, and nothing more), in the editor's playback and in the
    // take's preview: the sink's reckoning follows each stall, not the first
    // of a burst alone. A still take of 10 s, the program on two cores; and
    // the preview of a large take through one stall of 1 s: a moving screen
    // of 1920x1080 at 60 fps with its 60 fps camera beside and its
    // microphone at 44.1 kHz (not under the sanitizers, which cannot draw
    // it in time).
    TEST_F(PlaybackAtTheWindow, EveryFlashAfterABurstOfStallsIsWithItsBeep)
    {
        using std::chrono::milliseconds;
        struct Take {
            char const* name;
            bool preview;
            std::vector<milliseconds> stalls;
            bool large = false;
        };
        std::vector<milliseconds> const three { milliseconds(200), milliseconds(200), milliseconds(200) };
        std::vector<milliseconds> const six { milliseconds(200), milliseconds(200), milliseconds(200),
            milliseconds(600), milliseconds(600), milliseconds(1000) };
        Take const takes[] = {
            { "ThreeStalls", false, three },
            { "SixStalls", false, six },
            { "PreviewThreeStalls", true, three },
            { "PreviewSixStalls", true, six },
            { "PreviewLargeStall", true, { milliseconds(1000) }, true },
        };
        double const seconds = 10.0;
        auto const screen = m_media.path() / "Stalls.mp4";
        auto const mic = m_media.path() / "Stalls.wav";
        cues::make_cue_take(screen, mic, false, seconds);
        std::vector<std::string> projects;
        std::vector<std::string> previews;
        std::vector<Take> played;
        for (auto const& take : takes) {
#if defined(ZEVRAT_SANITIZE_ADDRESS) || defined(ZEVRAT_SANITIZE_THREAD)
            if (take.large)
                continue;
#endif
            auto project = cues::screen_project(take.name, screen, mic, seconds, seconds, 320, 240);
            if (take.large) {
                auto const large_screen = m_media.path() / "LargeStall.mp4";
                auto const large_mic = m_media.path() / "LargeStall.wav";
                auto const camera = m_media.path() / "LargeStallCamera.mp4";
                cues::make_cue_take(large_screen, large_mic, true, seconds, "1920x1080", 44100);
                cues::make_cue_take(camera, m_media.path() / "LargeStallCamera.wav", true, seconds, "1280x720");
                project
                    = cues::screen_project(take.name, large_screen, large_mic, seconds, seconds, 1920, 1080, camera);
            }
            project.id = std::string(take.name) + "-take";
            projects.push_back(store::store_to_text(project));
            previews.push_back(take.large ? "\"camera\"" : take.preview ? "true" : "false");
            played.push_back(take);
        }
        start_on_two_cpus(fmt::format("const projects = [{}];\nconst previews = [{}];\n{}{}",
            fmt::join(projects, ",\n"), fmt::join(previews, ", "), transport_steps, stalled_steps));
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();

        for (auto const& take : played) {
            std::string const name = take.name;
            SCOPED_TRACE(name);
            ASSERT_TRUE(reaches("ready_" + name));
            auto const area = watched_area();
            ASSERT_TRUE(area) << "no one window on the screen";
            std::this_thread::sleep_for(milliseconds(500));
            cues::SinkClock sound(s_pulse->server());
            ASSERT_TRUE(sound.delivering()) << "the sink's monitor delivered nothing";
            media_test_support::ScreenWatch watch(display().name(), *area);
            auto const passed_before = lines_told("Passed over ");
            // When the last stall ended.
            std::promise<cues::SteadyClock::time_point> stalled;
            auto ended = stalled.get_future();
            std::jthread staller([&stalls = take.stalls, &stalled] {
                std::this_thread::sleep_for(milliseconds(1000));
                for (std::size_t i = 0; i < stalls.size(); ++i) {
                    if (i > 0)
                        std::this_thread::sleep_for(milliseconds(500));
                    s_pulse->stall(stalls[i]);
                }
                stalled.set_value(cues::SteadyClock::now());
            });
            open_gate("play_" + name);
            ASSERT_TRUE(reaches("ended_" + name, std::chrono::seconds(90)));
            auto const flashes = watch.brightenings();
            auto const beeps = sound.onsets();
            open_gate("next_" + name);
            auto const grabs = watch.stop();
            auto const since = ended.get() + milliseconds(500);

            std::vector<std::string> shown;
            std::size_t after = 0;
            int within = 0;
            auto const offsets = cues::offsets_of(beeps, flashes);
            for (std::size_t i = 0; i < beeps.size(); ++i) {
                auto const& offset = offsets[i];
                std::string const text = offset
                    ? fmt::format("{:+.0f}{}", *offset * 1000, unseen_span(grabs, beeps[i], *offset))
                    : std::string("none");
                if (beeps[i] < since) {
                    shown.push_back("(" + text + ")");
                    continue;
                }
                shown.push_back(text);
                ++after;
                within += together(grabs, beeps[i], offset);
            }
            // And no flash after without its beep: no more sound was passed
            // over than the stalls made late (a flash just after the mark
            // may have its beep before it).
            std::size_t flashes_after = 0;
            std::size_t flashes_heard = 0;
            for (auto const flash : flashes) {
                if (flash < since + milliseconds(50))
                    continue;
                ++flashes_after;
                flashes_heard += std::ranges::any_of(beeps, [&](auto beep) {
                    return std::chrono::abs(beep - flash) <= std::chrono::duration<double>(cues::sound_late_bound);
                });
            }
            // Each run of passing over sound is told once with its length,
            // and none passes over more than the longest stall.
            std::string passed;
            double longest_passed_ms = 0;
            for (auto const& [file, lines] : lines_told("Passed over ")) {
                auto const earlier = passed_before.find(file);
                for (std::size_t i = earlier == passed_before.end() ? 0 : earlier->second.size(); i < lines.size(); ++i) {
                    passed += "\n  " + lines[i];
                    constexpr std::string_view sound = "Passed over sound ";
                    if (auto const at = lines[i].find(sound); at != std::string::npos) {
                        longest_passed_ms = std::max(
                            longest_passed_ms, std::strtod(lines[i].c_str() + at + sound.size(), nullptr));
                    }
                }
            }
            std::string const listed = fmt::format("{}: {} beeps, {} flashes; each beep less its flash (ms, in "
                                                   "brackets before half a second after the last stall): {}\n"
                                                   "{} of {} after within 45 ms, {} of {} flashes after with a beep{}",
                name, beeps.size(), flashes.size(), fmt::join(shown, " "), within, after, flashes_heard, flashes_after,
                passed);
            std::printf("%s\n", listed.c_str());
#if !defined(ZEVRAT_SANITIZE_ADDRESS) && !defined(ZEVRAT_SANITIZE_THREAD)
            // The flashes at 7.3 s and later after the longer schedule.
            EXPECT_GE(after, 4u) << listed;
            EXPECT_EQ(flashes_heard, flashes_after) << listed;
            EXPECT_EQ(within, static_cast<int>(after)) << listed;
            EXPECT_LE(longest_passed_ms, static_cast<double>(std::ranges::max(take.stalls).count())) << listed;
#else
            EXPECT_GE(beeps.size(), 1u) << listed;
#endif
        }
        ASSERT_TRUE(reaches("done"));
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(std::chrono::seconds(60)), 0) << m_main->printed();
    }

    // The page of the stand-still test: each project played from its start
    // to its end, reporting "moved_<name> <ms>" once the time it plays at has
    // moved on from the start, <ms> after the play was asked.
    constexpr char const* moving_steps = R"js(
playEach(async (transport, project) => {
  const asked = performance.now();
  transport.play();
  await until((s) => transport.time(s) > 0);
  report("moved_" + project.name + " " + Math.round(performance.now() - asked));
  await pause(1000);
  await until((s) => transport.status(s) === "End");
});
)js";

    // The playback service stands still (SIGSTOP), then goes on: 2 s into a
    // play for 5 s, or while paused at the start for 3 s with the play asked
    // as it goes on. A still take of 9 s in the editor, the program on two
    // cores. The play goes on where it stood, at once: no cue is lost, and
    // the beeps either side of the stand-still lie no further apart than
    // their period, the time it stood and half a second; a play asked after
    // it moves within half a second; the renderer passes over no frame from
    // 2 s after on (it draws every frame); and every flash from half a second
    // after on is on the screen with its beep within 45 ms either way.
    void PlaybackAtTheWindow::stood_still()
    {
        using std::chrono::milliseconds;
        struct Take {
            char const* name;
            // The stand-still comes this long after the play; none: before it.
            std::optional<milliseconds> into;
            milliseconds stood;
        };
        Take const takes[] = {
            { "StoodStillPlaying", milliseconds(2000), milliseconds(5000) },
            { "StoodStillPaused", std::nullopt, milliseconds(3000) },
        };
        double const seconds = 9.0;
        auto const cue_count = static_cast<std::size_t>((seconds - cues::first_cue - 0.1) / cues::cue_period) + 1;
        std::vector<std::string> projects;
        for (auto const& take : takes)
            projects.push_back(store::store_to_text(still_take(take.name, std::string(take.name) + "-take", seconds)));
        start_on_two_cpus(fmt::format("const projects = [{}];\nconst previews = [false, false];\n{}{}",
            fmt::join(projects, ",\n"), transport_steps, moving_steps));
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();

        // The running playback services of this test's copy (the one of the
        // take before may still be ending).
        auto const playback_services = [&] {
            std::vector<pid_t> found;
            for (auto pid : running_copies()) {
                auto const cmdline = test_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
                if (cmdline.find(std::string(1, '\0') + "playback" + std::string(1, '\0')) != std::string::npos)
                    found.push_back(pid);
            }
            return found;
        };
        auto const since = [](std::map<std::filesystem::path, std::vector<std::string>> const& before,
                               std::map<std::filesystem::path, std::vector<std::string>> const& now) {
            std::string said;
            for (auto const& [file, lines] : now) {
                auto const earlier = before.find(file);
                for (std::size_t i = earlier == before.end() ? 0 : earlier->second.size(); i < lines.size(); ++i)
                    said += "\n  " + lines[i];
            }
            return said;
        };
        for (auto const& take : takes) {
            std::string const name = take.name;
            SCOPED_TRACE(name);
            ASSERT_TRUE(reaches("ready_" + name));
            auto const area = watched_area();
            ASSERT_TRUE(area) << "no one window on the screen";
            std::this_thread::sleep_for(milliseconds(500));
            ASSERT_TRUE(eventually([&] { return playback_services().size() == 1; }, std::chrono::seconds(10)));
            auto const service = playback_services().front();
            cues::SinkClock sound(s_pulse->server());
            ASSERT_TRUE(sound.delivering()) << "the sink's monitor delivered nothing";
            media_test_support::ScreenWatch watch(display().name(), *area);
            auto const told_before = lines_told("Passed over ");
            auto const paced_before = lines_told("Video renderer ");
            cues::SteadyClock::time_point stopped;
            cues::SteadyClock::time_point went_on;
            auto const stand_still = [&] {
                stopped = cues::SteadyClock::now();
                ASSERT_EQ(::kill(service, SIGSTOP), 0);
                std::this_thread::sleep_for(take.stood);
                ASSERT_EQ(::kill(service, SIGCONT), 0);
                went_on = cues::SteadyClock::now();
            };
            if (!take.into)
                stand_still();
            open_gate("play_" + name);
            if (take.into) {
                std::this_thread::sleep_for(*take.into);
                stand_still();
            }
            std::this_thread::sleep_for(milliseconds(2000));
            auto const passed_by_then = lines_told("Passed over ");
            auto const paced_by_then = lines_told("Video renderer ");
            ASSERT_TRUE(reaches("ended_" + name, std::chrono::seconds(60)));
            auto const flashes = watch.brightenings();
            auto const beeps = sound.onsets();
            auto const printed = m_main->printed();
            open_gate("next_" + name);
            auto const grabs = watch.stop();

            std::string const passed_after = since(passed_by_then, lines_told("Passed over "));
            std::string const told_early = since(told_before, passed_by_then) + since(paced_before, paced_by_then);
            std::string const paced_after = since(paced_by_then, lines_told("Video renderer "));
            std::optional<double> moved;
            std::string const moved_text = "desktop.step.moved_" + name + " ";
            if (auto const at = printed.find(moved_text); at != std::string::npos)
                moved = std::stod(printed.substr(at + moved_text.size())) / 1000;
            auto const offsets = cues::offsets_of(beeps, flashes);
            std::vector<std::string> shown;
            std::size_t shown_after = 0;
            int within = 0;
            for (std::size_t i = 0; i < beeps.size(); ++i) {
                auto const& offset = offsets[i];
                std::string const text = offset
                    ? fmt::format("{:+.0f}{}", *offset * 1000, unseen_span(grabs, beeps[i], *offset))
                    : std::string("none");
                auto const after = std::chrono::duration<double>(beeps[i] - went_on).count();
                shown.push_back(fmt::format("{:+.2f} s: {}", after, text));
                if (after < 0.5)
                    continue;
                ++shown_after;
                within += together(grabs, beeps[i], offset);
            }
            // How much longer the beeps either side of a stand-still in the
            // play lie apart than their period and the part of the
            // stand-still between them.
            std::optional<double> resumed_late;
            auto const next = std::find_if(beeps.begin(), beeps.end(), [&](auto beep) { return beep >= went_on; });
            if (take.into && next != beeps.begin() && next != beeps.end()) {
                auto const before = *std::prev(next);
                resumed_late = std::chrono::duration<double>(*next - before).count() - cues::cue_period
                    - std::chrono::duration<double>(went_on - std::max(stopped, before)).count();
            }
            std::string const listed = fmt::format("{}: each beep from the service's going on, less its flash (ms): "
                                                   "{}\n{} beeps of {}; {} of {} from 0.5 s after within 45 ms; the "
                                                   "play moved {} after it was asked{}\ntold before 2 s after:{}\n"
                                                   "told after:{}{}",
                name, fmt::join(shown, "; "), beeps.size(), cue_count, within, shown_after,
                moved ? fmt::format("{:.3f} s", *moved) : std::string("never"),
                resumed_late ? fmt::format("; it went on {:.3f} s late", *resumed_late) : std::string(), told_early,
                passed_after, paced_after);
            std::printf("%s\n", listed.c_str());
#if !defined(ZEVRAT_SANITIZE_ADDRESS) && !defined(ZEVRAT_SANITIZE_THREAD)
            EXPECT_EQ(beeps.size(), cue_count) << listed;
            EXPECT_TRUE(moved && *moved <= 0.5) << listed;
            if (take.into)
                EXPECT_TRUE(resumed_late && *resumed_late <= 0.5) << listed;
            EXPECT_GE(shown_after, 4u) << listed;
            EXPECT_EQ(within, static_cast<int>(shown_after)) << listed;
            EXPECT_EQ(passed_after.find("frames"), std::string::npos) << listed;
#else
            EXPECT_GE(beeps.size(), 1u) << listed;
#endif
        }
        ASSERT_TRUE(reaches("done"));
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(std::chrono::seconds(60)), 0) << m_main->printed();
    }

    TEST_F(PlaybackAtTheWindow, APlayWhoseServiceStoodStillGoesOnAtOnceDrawingEveryFrame)
    {
        stood_still();
    }

    // The page of the seek test: open the project (with `preview`, as a
    // take's preview), play from the start for a second (the flash at 0.55),
    // seek while playing to each of `targets`, reporting "seek_<i>" as it
    // asks and waiting `waits[i]` ms after, then to `last` ("last") and play
    // to the end.
    constexpr char const* seek_steps = R"js(
steps(async () => {
  window.zevrat.view.unregister("test");
  const transport = await opened(project, preview, null);
  report("ready");
  await gate("play");
  transport.play();
  await pause(1000);
  for (let i = 0; i < targets.length; ++i) {
    transport.seek(targets[i]);
    report("seek_" + i);
    await pause(waits[i]);
  }
  transport.seek(last);
  report("last");
  await until((s) => transport.status(s) === "End");
  report("ended");
  await gate("next");
  transport.unregister();
  report("done");
});
)js";

    // Seeks while playing to 0.05, 0.1 and 0.3 s before a flash (each three
    // times): the flash after each seek is on the screen with its beep
    // within 45 ms either way; and over the 10 s played after the last seek,
    // the offsets' median is within 20 ms and none beyond 45. A still take
    // of 12 s, the program on two cores, in the editor's playback or in the
    // take's preview, with `busy` beside a busy loop on each core. Under the
    // sanitizers the offsets are printed only.
    void PlaybackAtTheWindow::seeks_while_playing(bool preview, bool busy)
    {
        double const seconds = 12.0;
        auto const project = still_take("Seeks", "seeks-take", seconds);
        // The flashes at 1.3 s to 7.3 s, 0.05, 0.1 and 0.3 s before each in
        // turn; each wait leaves the next seek between two flashes.
        std::vector<double> befores;
        std::vector<double> targets;
        std::vector<int> waits;
        for (int i = 0; i < 9; ++i) {
            double const before = std::array { 0.05, 0.1, 0.3 }[i % 3];
            befores.push_back(before);
            targets.push_back(cues::first_cue + (i + 1) * cues::cue_period - before);
            waits.push_back(static_cast<int>((before + 0.65) * 1000));
        }
        double const last = cues::first_cue + cues::cue_period - 0.05;
        auto const cpus = start_on_two_cpus(fmt::format("const project = {};\nconst preview = {};\n"
                                                        "const targets = [{}];\nconst waits = [{}];\n"
                                                        "const last = {};\n{}{}",
            store::store_to_text(project), preview, fmt::join(targets, ", "), fmt::join(waits, ", "), last,
            transport_steps, seek_steps));
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();
        ASSERT_TRUE(reaches("ready"));
        auto const area = watched_area();
        ASSERT_TRUE(area) << "no one window on the screen";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cues::SinkClock sound(s_pulse->server());
        ASSERT_TRUE(sound.delivering()) << "the sink's monitor delivered nothing";
        media_test_support::ScreenWatch watch(display().name(), *area);
        std::optional<BusyLoops> loops;
        if (busy)
            loops.emplace(cpus);
        open_gate("play");
        // When the test saw each seek asked (a report's way to the log is
        // short beside the time the seek's flash comes after it).
        std::vector<cues::SteadyClock::time_point> asked;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            ASSERT_TRUE(reaches("seek_" + std::to_string(i), std::chrono::seconds(30)));
            asked.push_back(cues::SteadyClock::now());
        }
        ASSERT_TRUE(reaches("last", std::chrono::seconds(30)));
        asked.push_back(cues::SteadyClock::now());
        ASSERT_TRUE(reaches("ended", std::chrono::seconds(60)));
        loops.reset();
        auto const flashes = watch.brightenings();
        auto const beeps = sound.onsets();
        open_gate("next");
        auto const offsets = cues::offsets_of(beeps, flashes);

        auto const grabs = watch.stop();
        auto text = [&](std::size_t beep) {
            auto const offset = offsets[beep];
            return offset ? fmt::format("{:+.0f}{}", *offset * 1000, unseen_span(grabs, beeps[beep], *offset))
                          : std::string("none");
        };
        // Each seek's flash: the first beep after it was asked.
        std::vector<std::string> sought;
        int sought_within = 0;
        for (std::size_t i = 0; i + 1 < asked.size(); ++i) {
            auto const first = std::find_if(beeps.begin(), beeps.end(), [&](auto beep) { return beep > asked[i]; });
            std::optional<double> offset;
            bool const heard = first != beeps.end() && *first < asked[i + 1];
            if (heard)
                offset = offsets[static_cast<std::size_t>(first - beeps.begin())];
            sought_within += heard && together(grabs, *first, offset);
            sought.push_back(fmt::format("{:.2f} s before: {}", befores[i],
                heard ? text(static_cast<std::size_t>(first - beeps.begin())) : "no beep"));
        }
        // The 10 s after the last seek.
        std::vector<double> after;
        std::vector<std::string> listed;
        [[maybe_unused]] int after_shown = 0;
        for (std::size_t i = 0; i < beeps.size(); ++i) {
            if (beeps[i] <= asked.back())
                continue;
            listed.push_back(text(i));
            if (offsets[i]) {
                after.push_back(*offsets[i]);
                ++after_shown;
            }
        }
        std::vector<double> sorted = after;
        std::sort(sorted.begin(), sorted.end());
        double const median = sorted.empty() ? 1.0 : sorted[sorted.size() / 2];
        double const worst = sorted.empty() ? 1.0 : std::max(-sorted.front(), sorted.back());
        std::string const report = fmt::format("after each seek while playing (ms): {}\n"
                                               "{} of {} within 45 ms\n"
                                               "the {} beeps after the last seek, each less its flash (ms): {}\n"
                                               "median {:+.1f} ms, largest {:.1f} ms",
            fmt::join(sought, "; "), sought_within, sought.size(), listed.size(), fmt::join(listed, " "),
            median * 1000, worst * 1000);
        std::string leads;
        for (auto const& [file, lines] : lines_told("Frames reach the screen"))
            for (auto const& line : lines)
                leads += "\n  " + line;
        std::printf("%s%s\n", report.c_str(), leads.c_str());
#if !defined(ZEVRAT_SANITIZE_ADDRESS) && !defined(ZEVRAT_SANITIZE_THREAD)
        EXPECT_EQ(sought_within, static_cast<int>(sought.size())) << report;
        // The flashes from 1.3 s to the end at 12 s.
        EXPECT_EQ(listed.size(), 15u) << report;
        EXPECT_EQ(after_shown, static_cast<int>(listed.size())) << report;
        EXPECT_LE(std::fabs(median), 0.020) << report;
        EXPECT_LE(worst, 0.045) << report;
#else
        EXPECT_GE(beeps.size(), 9u) << report;
#endif
        ASSERT_TRUE(reaches("done"));
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(std::chrono::seconds(60)), 0) << m_main->printed();
    }

    TEST_F(PlaybackAtTheWindow, TheFlashAfterASeekWhilePlayingIsOnTheScreenWithItsBeep)
    {
        seeks_while_playing(false, false);
    }

    TEST_F(PlaybackAtTheWindow, TheFlashAfterASeekInAPreviewIsOnTheScreenWithItsBeep)
    {
        seeks_while_playing(true, false);
    }

    TEST_F(PlaybackAtTheWindow, TheFlashAfterASeekInAPreviewBesideBusyLoopsIsOnTheScreenWithItsBeep)
    {
        seeks_while_playing(true, true);
    }

}
}
