// The web engine's process behind a window's page ended from outside, as a
// crash, the out-of-memory killer or a kill ends it, with the program and
// its pages as a user runs them: the page comes back with the open project
// and the running take, which records on and is stopped from the reloaded
// page with its files whole. A page that keeps dying is not reloaded in a
// loop: a box tells the user and the program exits as its menu's exit does,
// the take kept. The main window's close button ends the program whatever
// its page's state. Sends to a page that is gone leave a bounded trace in the
// log, not a line each.

#include "close_request.hpp"
#include "page_steps.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/web_processes.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;

    // Every window's page tells what it was first given after each load (the
    // project it shows, the recorder's status); the main window's page opens
    // a project for a take (with `%TAKE%`, records one), reports "ready",
    // and, once reloaded, "back". A take is stopped from the main window's
    // page when the gate "stop" opens, or from a recorder's page reloaded
    // during it when "stop-recorder" does; the main window's page reports
    // its medias once Ready. The main window's page opens the teleprompter
    // when the gate "teleprompter" opens.
    constexpr char const* steps = R"js(
const projectPath = %PROJECT%;
const withTake = %TAKE%;
const takeScene = "5b0e2f6a-3c1d-4e8f-9a7b-6c5d4e3f2a1b";
const shown = (s) => {
  const p = only(s);
  const notices = Object.values(s.root.app.notifications).filter((n) => n.title.endsWith("stopped and was reloaded"));
  return (p ? p.id : "none") + " " + s.root.recorder.status.kind + " " + notices.length;
};
if (window.zevrat.root !== "main") {
  let told = false;
  window.zevrat.ipc.addMessageListener(async (message) => {
    if (told || !message || message.kind !== "StoreSnapshot")
      return;
    told = true;
    const s = message.snapshot;
    send({ kind: "request.event.track", name: "step.page " + window.zevrat.root + " " + shown(s) });
    // Reloaded during a take: the take is stopped from here.
    if (withTake && s.root.recorder.status.kind === "Recording" && shown(s).endsWith(" 1")) {
      await gate("stop-recorder");
      send({ kind: "request.recorder.stop_recording" });
    }
  });
  // The host's first snapshot may have come before this listener.
  window.zevrat.control.send({ type: "stale-snapshot" });
}
// Stops the take once the gate "stop" opens, unless another page stopped it.
async function stopAndReport() {
  const stoppedElsewhere = until((s) => s.root.recorder.status.kind !== "Recording");
  if (await Promise.race([gate("stop").then(() => true), stoppedElsewhere.then(() => false)]))
    send({ kind: "request.recorder.stop_recording" });
  const medias = await until((s) => {
    const all = Object.values(only(s).medias);
    return all.length === 3 && all.every((m) => m.status.kind === "Ready" && m.duration > 0) ? all : null;
  });
  report("stopped " + medias.map((m) => m.id + "=" + m.duration.toFixed(2)).sort().join(","));
}
steps(async () => {
  const first = await snapshot();
  if (only(first)) {
    report("back " + shown(first));
    if (withTake && first.root.recorder.status.kind === "Recording")
      await stopAndReport();
    return;
  }
  report("loaded");
  await openForATake(projectPath, takeScene);
  if (withTake) {
    send({ kind: "request.recorder.start_recording" });
    await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
  }
  // The teleprompter opens once the gate "teleprompter" does.
  gate("teleprompter").then(() => send({ kind: "request.teleprompter_window.open" }));
  report("ready " + shown(await snapshot()));
  if (withTake)
    await stopAndReport();
});
)js";

    // The engine's web processes among the descendants of `root`.
    std::set<pid_t> web_processes(pid_t root)
    {
        auto found = test_support::web_processes_below(root);
        return { found.begin(), found.end() };
    }

    // The main window's web process: of the engine's web processes below
    // `root`, the one started first, since the main window loads before any
    // other window of ours opens (the recorder's, which a take opens, may
    // already have its own by the time the main page says it has loaded).
    std::set<pid_t> main_web_process(pid_t root)
    {
        std::optional<std::pair<unsigned long long, pid_t>> first;
        for (auto pid : web_processes(root)) {
            std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
            std::string line;
            std::getline(stat, line);
            auto const after_name = line.rfind(')');
            if (after_name == std::string::npos)
                continue;
            // The start time is the 22nd field, the 20th after the name.
            std::istringstream fields(line.substr(after_name + 1));
            std::string field;
            for (int i = 0; i < 20 && fields >> field; ++i) { }
            if (!fields)
                continue;
            auto const started = std::stoull(field);
            if (!first || started < first->first)
                first = { started, pid };
        }
        if (!first)
            return {};
        return { first->second };
    }

    // Lines of `printed` that hold `text`.
    std::size_t lines_with(std::string const& printed, std::string const& text)
    {
        std::size_t count = 0;
        for (auto at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
            ++count;
        return count;
    }

    class PageProcess : public MainWithPage {
    protected:
        // Starts main with the steps for `project`, a take with `take`.
        void start_with(fs::path const& project, bool take)
        {
            std::string text = std::string(take_steps_prelude) + steps;
            text.replace(text.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
            text.replace(text.find("%TAKE%"), 6, take ? "true" : "false");
            if (!m_main) {
                start(text);
                return;
            }
            for (auto const& gate : fs::directory_iterator(bundle() / "gates"))
                fs::remove(gate.path());
            test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + text);
            start_again();
        }

        // The text after "<step> " of the `nth` report (counting from 1) of
        // `step`, once it came; nothing after `limit`.
        std::optional<std::string> report_text(std::string const& step, int nth, std::chrono::milliseconds limit)
        {
            std::string const told = "Received event: 'desktop.step." + step + " ";
            std::optional<std::string> text;
            eventually(
                [&] {
                    auto printed = m_main->printed();
                    std::size_t at = 0;
                    for (int seen = 0; seen < nth; ++seen) {
                        at = printed.find(told, seen == 0 ? 0 : at + 1);
                        if (at == std::string::npos)
                            return !m_main->running();
                    }
                    auto from = at + told.size();
                    text = printed.substr(from, printed.find('\'', from) - from);
                    return true;
                },
                limit);
            return text;
        }

        // The web process that is new since `before`, once there is one.
        std::optional<pid_t> new_web_process(std::set<pid_t> const& before)
        {
            std::optional<pid_t> found;
            eventually(
                [&] {
                    for (auto pid : web_processes(m_main->pid()))
                        if (!before.contains(pid))
                            found = pid;
                    return found.has_value();
                },
                30s);
            return found;
        }

        // The X id of the main window (1200 x 800 at its start), shown or not.
        std::string main_window() const
        {
            auto found = test_support::run_child("/usr/bin/xdotool", { "search", "--name", "^Zevrat$" }, tools());
            std::istringstream lines(found.out);
            for (std::string id; lines >> id;)
                if (size_of(id) == "1200x800")
                    return id;
            return {};
        }

        // The take's files in `project` and how long each plays.
        static std::map<std::string, double> file_seconds(fs::path const& project)
        {
            std::map<std::string, double> seconds;
            for (auto const& file : fs::directory_iterator(project / "medias")) {
                auto extension = file.path().extension();
                if (extension == ".wav")
                    seconds[file.path().filename().string()] = media_test_support::sound_seconds(file.path());
                else if (extension == ".mp4" || extension == ".mov")
                    seconds[file.path().filename().string()]
                        = std::stod(media_test_support::probe(file.path())["format"]["duration"].get<std::string>());
            }
            return seconds;
        }

        // Each file plays for the take's length, from its start to its stop
        // (within a second: the capture's start and the stop's last sample).
        static void expect_whole_take(fs::path const& project, double take_seconds)
        {
            auto seconds = file_seconds(project);
            EXPECT_EQ(seconds.size(), 3u) << "a screen, a camera and a microphone";
            for (auto const& [file, length] : seconds) {
                EXPECT_GT(length, take_seconds - 1.0) << file;
                EXPECT_LT(length, take_seconds + 3.0) << file;
            }
        }
    };

    // The main window's or the recorder's web process killed by SIGKILL or
    // SIGTERM, idle or 3 s into a screen and microphone take: within 10 s the
    // page answers again and shows the open project (and the take still
    // recording), with one notice of the reload; the take is stopped from
    // the main window's page, its medias Ready and its files as long as the
    // take.
    TEST_F(PageProcess, APageWhoseProcessEndsIsReloadedWithTheStateAsItWas)
    {
        struct Case {
            bool main; // else the recorder
            int signal;
            bool take;
        };
        std::vector<Case> cases;
        for (bool main : { true, false })
            for (int signal : { SIGKILL, SIGTERM })
                for (bool take : { false, true })
                    cases.push_back({ main, signal, take });
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} {} {}", c.main ? "main" : "recorder", c.signal == SIGKILL ? "KILL" : "TERM",
                c.take ? "take" : "idle"));
            test_support::TempDir place("page-process");
            auto const project = place.path() / "project";
            start_with(project, c.take);
            ASSERT_TRUE(reaches("loaded", 120s));
            auto const main_pages = main_web_process(m_main->pid());
            ASSERT_EQ(main_pages.size(), 1u);
            auto ready = report_text("ready", 1, 120s);
            ASSERT_TRUE(ready) << m_main->printed();
            auto const recording_since = Clock::now();
            auto const project_id = ready->substr(0, ready->find(' '));
            EXPECT_EQ(*ready, project_id + (c.take ? " Recording 0" : " Ready 0"));
            auto recorder_page = new_web_process(main_pages);
            ASSERT_TRUE(recorder_page) << "the recorder's page has no process of its own";
            auto const first_recorder_report = report_text("page", 1, 30s);
            ASSERT_TRUE(first_recorder_report) << m_main->printed();
            if (c.take)
                std::this_thread::sleep_for(3s);

            auto const before = web_processes(m_main->pid());
            auto const killed_at = Clock::now();
            ASSERT_EQ(::kill(c.main ? *main_pages.begin() : *recorder_page, c.signal), 0);
            auto const status = c.take ? "Recording" : "Ready";
            if (c.main) {
                auto back = report_text("back", 1, 10s);
                ASSERT_TRUE(back) << m_main->printed();
                EXPECT_EQ(*back, fmt::format("{} {} 1", project_id, status));
            } else {
                auto back = report_text("page", 2, 10s);
                ASSERT_TRUE(back) << m_main->printed();
                EXPECT_TRUE(back->ends_with(fmt::format(" {} {} 1", project_id, status))) << *back;
            }
            auto const back_in = std::chrono::duration<double>(Clock::now() - killed_at).count();
            EXPECT_LT(back_in, 10.0);
            std::printf("%s %s %s: the page answered again %.2f s after the kill\n", c.main ? "main" : "recorder",
                c.signal == SIGKILL ? "KILL" : "TERM", c.take ? "take" : "idle", back_in);
            EXPECT_TRUE(new_web_process(before));
            if (c.take) {
                // From the reloaded page: the main window's, or the recorder's.
                open_gate(c.main ? "stop" : "stop-recorder");
                auto const take_seconds = std::chrono::duration<double>(Clock::now() - recording_since).count();
                auto stopped = report_text("stopped", 1, 60s);
                ASSERT_TRUE(stopped) << m_main->printed();
                std::printf("  take of %.2f s stopped from the reloaded page: medias %s\n", take_seconds, stopped->c_str());
                expect_whole_take(project, take_seconds);
            }
            EXPECT_LE(lines_with(m_main->printed(), "Unable to send"), 1u) << m_main->printed();
            m_main->terminate();
            EXPECT_EQ(m_main->wait_exit(), 0);
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        }
    }

    // A page's process killed, then the one that replaces it killed 0.02,
    // 0.05 or 0.1 s after it shows, before it may have told the web engine
    // who it is: the main window's idle, the recorder's and the
    // teleprompter's mid-take; and the teleprompter's very first process
    // killed as it shows. Main lives on, the page answering again within
    // 10 s and the take stopped whole from the main window's or the
    // recorder's page; or, where the web engine ends main on its own fatal
    // error (it aborts when a page process it starts dies before reporting
    // itself), the next start tells the user what ended it and keeps the
    // take's medias. ZEVRAT_TEST_PAGE_AGAIN_ROUNDS runs each row that many
    // times (once by default).
    TEST_F(PageProcess, APageKilledAgainAsItComesBackLeavesMainRunningOrTellsItsEnd)
    {
        enum class Window { main, recorder, teleprompter };
        struct Case {
            Window window;
            std::chrono::milliseconds after;
            // The window's first process killed as it shows, not the
            // successor of one killed once the page answered.
            bool first = false;
        };
        std::vector<Case> cases;
        for (auto window : { Window::main, Window::recorder, Window::teleprompter })
            for (auto after : { 20ms, 50ms, 100ms })
                cases.push_back({ window, after });
        for (auto after : { 20ms, 50ms, 100ms })
            cases.push_back({ Window::teleprompter, after, true });
        int rounds = 1;
        if (char const* asked = std::getenv("ZEVRAT_TEST_PAGE_AGAIN_ROUNDS"))
            rounds = std::max(1, std::atoi(asked));
        auto const window_name = [](Window window) {
            return window == Window::main    ? "main idle"
                : window == Window::recorder ? "recorder mid-take"
                                             : "teleprompter mid-take";
        };
        for (auto const& c : cases)
            for (int round = 1; round <= rounds; ++round) {
                auto const name = fmt::format("{}{} at {} ms, round {}", window_name(c.window),
                    c.first ? ", its first process," : "", c.after.count(), round);
                SCOPED_TRACE(name);
                bool const take = c.window != Window::main;
                test_support::TempDir place("page-again");
                auto const project = place.path() / "project";
                start_with(project, take);
                ASSERT_TRUE(reaches("loaded", 120s));
                auto const main_pages = main_web_process(m_main->pid());
                ASSERT_EQ(main_pages.size(), 1u);
                ASSERT_TRUE(report_text("ready", 1, 120s)) << m_main->printed();
                auto const recording_since = Clock::now();
                auto recorder_page = new_web_process(main_pages);
                ASSERT_TRUE(recorder_page);
                ASSERT_TRUE(report_text("page", 1, 30s)) << m_main->printed();

                // The web process that is new since `before`, polled closely.
                auto const appearing = [&](std::set<pid_t> const& before) {
                    std::optional<pid_t> found;
                    for (auto until = Clock::now() + 10s; !found && Clock::now() < until;) {
                        for (auto pid : web_processes(m_main->pid()))
                            if (!before.contains(pid))
                                found = pid;
                        if (!found)
                            std::this_thread::sleep_for(2ms);
                    }
                    return found;
                };
                // How many times the teleprompter's page had answered before
                // the last kill.
                int teleprompter_answers = 0;
                if (c.window == Window::teleprompter) {
                    std::this_thread::sleep_for(1s);
                    auto const before = web_processes(m_main->pid());
                    open_gate("teleprompter");
                    auto const shown = appearing(before);
                    ASSERT_TRUE(shown) << "the teleprompter's page has no process of its own\n" << m_main->printed();
                    if (c.first) {
                        std::this_thread::sleep_for(c.after);
                        ::kill(*shown, SIGKILL);
                    } else {
                        ASSERT_TRUE(report_text("page teleprompter", 1, 30s)) << m_main->printed();
                        teleprompter_answers = 1;
                    }
                } else if (take) {
                    std::this_thread::sleep_for(2s);
                }
                if (!c.first) {
                    auto const before = web_processes(m_main->pid());
                    pid_t const killed = c.window == Window::main ? *main_pages.begin()
                        : c.window == Window::recorder            ? *recorder_page
                                                                  : 0;
                    if (killed != 0) {
                        ASSERT_EQ(::kill(killed, SIGKILL), 0);
                    } else {
                        // The teleprompter's: the one that is neither the
                        // main window's nor the recorder's.
                        std::optional<pid_t> teleprompter;
                        for (auto pid : before)
                            if (!main_pages.contains(pid) && pid != *recorder_page)
                                teleprompter = pid;
                        ASSERT_TRUE(teleprompter);
                        ASSERT_EQ(::kill(*teleprompter, SIGKILL), 0);
                    }
                    auto const successor = appearing(before);
                    ASSERT_TRUE(successor) << m_main->printed();
                    std::this_thread::sleep_for(c.after);
                    ::kill(*successor, SIGKILL);
                }

                bool const ended = eventually([&] { return !m_main->running(); }, 10s);
                if (!ended) {
                    if (c.window == Window::main) {
                        ASSERT_TRUE(report_text("back", 1, 10s)) << m_main->printed();
                    } else if (c.window == Window::teleprompter) {
                        ASSERT_TRUE(report_text("page teleprompter", teleprompter_answers + 1, 10s))
                            << m_main->printed();
                    }
                    if (take) {
                        // The recorder's page, reloaded, stops the take;
                        // else the main window's.
                        open_gate(c.window == Window::recorder ? "stop-recorder" : "stop");
                        auto const take_seconds = std::chrono::duration<double>(Clock::now() - recording_since).count();
                        ASSERT_TRUE(report_text("stopped", 1, 60s)) << m_main->printed();
                        expect_whole_take(project, take_seconds);
                    }
                    std::printf("%s: main lives on, its page answering\n", name.c_str());
                    m_main->terminate();
                    EXPECT_EQ(m_main->wait_exit(), 0);
                    ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
                    continue;
                }
                auto const status = m_main->wait_exit();
                auto const printed = m_main->printed();
                std::printf("%s: main ended with status %d\n", name.c_str(), status);
                EXPECT_EQ(status, 128 + SIGTRAP) << printed;
                EXPECT_NE(printed.find("stopped by signal"), std::string::npos) << printed;
                ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
                // The next start tells what ended the last one, once.
                start_with(project, false);
                ASSERT_TRUE(m_main->wait_for("The last run ended on a fault: Zevrat main stopped by signal", 60s))
                    << m_main->printed();
                ASSERT_TRUE(report_text("ready", 1, 120s)) << m_main->printed();
                m_main->terminate();
                EXPECT_EQ(m_main->wait_exit(), 0);
                ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
                if (take)
                    EXPECT_EQ(
                        test_support::sqlite3_shell(project / "project.zvproj", "SELECT count(*) FROM medias"), "3\n");
            }
    }

    // The main window's web process killed four times within a minute, a
    // take recording: three times the page comes back, told once; the fourth end shows
    // the box and leaves the page gone while it waits (10 s here, through
    // which the log gains no line for what the page is sent); once answered
    // the program exits 0 with the take stopped and whole.
    TEST_F(PageProcess, APageThatKeepsDyingEndsTheApplicationWithTheTakeKept)
    {
        test_support::TempDir place("page-dying");
        auto const project = place.path() / "project";
        start_with(project, true);
        ASSERT_TRUE(reaches("loaded", 120s));
        auto page = main_web_process(m_main->pid());
        ASSERT_EQ(page.size(), 1u);
        ASSERT_TRUE(report_text("ready", 1, 120s)) << m_main->printed();
        auto const recording_since = Clock::now();
        auto const began = Clock::now();
        for (int end = 1; end <= 3; ++end) {
            SCOPED_TRACE(end);
            auto const before = web_processes(m_main->pid());
            ASSERT_EQ(::kill(*page.begin(), SIGKILL), 0);
            auto back = report_text("back", end, 10s);
            ASSERT_TRUE(back) << m_main->printed();
            // Each end within 10 s of the one before: one notice for them.
            EXPECT_TRUE(back->ends_with(" Recording 1")) << *back;
            auto reloaded = new_web_process(before);
            ASSERT_TRUE(reloaded);
            page = { *reloaded };
        }
        ASSERT_EQ(::kill(*page.begin(), SIGKILL), 0);
        EXPECT_LT(Clock::now() - began, 60s);
        ASSERT_TRUE(m_main->wait_for("not reloading it again", 10s)) << m_main->printed();
        // Its two outputs grow apart: lines are counted, not cut out.
        auto const before = m_main->printed();
        std::this_thread::sleep_for(10s);
        auto const after = m_main->printed();
        for (auto text : { "Unable to send", "page of window" })
            EXPECT_EQ(lines_with(after, text), lines_with(before, text)) << text << "\n" << after;
        EXPECT_TRUE(m_main->running());

        ASSERT_TRUE(confirm(tools(), "^Zevrat stopped working$")) << m_main->printed();
        auto const take_seconds = std::chrono::duration<double>(Clock::now() - recording_since).count();
        auto const answered = Clock::now();
        EXPECT_EQ(m_main->wait_exit(30s), 0) << m_main->printed();
        std::printf("main exited %.2f s after the box was answered, a take of %.2f s kept\n",
            std::chrono::duration<double>(Clock::now() - answered).count(), take_seconds);
        auto const printed = m_main->printed();
        EXPECT_NE(printed.find("Ending the take being recorded"), std::string::npos);
        // One line for what each end dropped (the last at the exit), and at
        // most the first failure of the scripts on their way at each end.
        EXPECT_EQ(lines_with(printed, "Dropped "), 4u) << printed;
        EXPECT_LE(lines_with(printed, "Unable to send"), 4u) << printed;
        expect_whole_take(project, take_seconds);
        auto const database = project / "project.zvproj";
        EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM takes"), "1\n");
        EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM medias"), "3\n");
    }

    // The main window's close button (WM_DELETE_WINDOW) right after its web
    // process was killed, idle and during a take, and while the box of a
    // page that kept dying is up: main exits 0 within 6 s, a take stopped
    // and kept first.
    TEST_F(PageProcess, TheCloseButtonEndsTheApplicationWithItsPageGone)
    {
        struct Case {
            char const* name;
            bool take;
            bool box; // the page killed until the box shows
        } const cases[] = { { "idle", false, false }, { "take", true, false }, { "box up", false, true } };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            bool const take = c.take;
            test_support::TempDir place("page-close");
            auto const project = place.path() / "project";
            start_with(project, take);
            ASSERT_TRUE(reaches("loaded", 120s));
            auto page = main_web_process(m_main->pid());
            ASSERT_EQ(page.size(), 1u);
            ASSERT_TRUE(report_text("ready", 1, 120s)) << m_main->printed();
            auto const recording_since = Clock::now();
            if (take)
                std::this_thread::sleep_for(3s);
            auto const window = main_window();
            ASSERT_FALSE(window.empty());
            for (int end = 1; c.box && end <= 3; ++end) {
                auto const before = web_processes(m_main->pid());
                ASSERT_EQ(::kill(*page.begin(), SIGKILL), 0);
                ASSERT_TRUE(report_text("back", end, 10s)) << m_main->printed();
                auto reloaded = new_web_process(before);
                ASSERT_TRUE(reloaded);
                page = { *reloaded };
            }
            ASSERT_EQ(::kill(*page.begin(), SIGKILL), 0);
            ASSERT_TRUE(m_main->wait_for("went away", 10s)) << m_main->printed();
            if (c.box) {
                ASSERT_TRUE(eventually([&] {
                    return !test_support::run_child("/usr/bin/xdotool",
                        { "search", "--onlyvisible", "--name", "^Zevrat stopped working$" }, tools())
                                .out.empty();
                }, 10s)) << m_main->printed();
            }
            auto const closed_at = Clock::now();
            ASSERT_TRUE(send_close_request(display().name(), window));
            auto const status = m_main->wait_exit(30s);
            auto const took = Clock::now() - closed_at;
            EXPECT_EQ(status, 0) << m_main->printed();
            EXPECT_LT(took, 6s) << m_main->printed();
            std::printf("%s: main exited %.2f s after the close request\n", c.name,
                std::chrono::duration<double>(took).count());
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
            if (take) {
                expect_whole_take(project, std::chrono::duration<double>(closed_at - recording_since).count());
                auto const database = project / "project.zvproj";
                EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM medias"), "3\n");
            }
        }
    }

}
}
