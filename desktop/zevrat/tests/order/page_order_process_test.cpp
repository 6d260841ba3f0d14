// The page's requests take effect in the order it sent them, through the
// real program driven from its page: takes started and stopped back to back,
// a little apart and with a second start in the middle of a take all end,
// also when a window's page stands still or dies in the middle of them;
// bursts of renames, undos and redos end as the same requests sent one by one
// do; a close then an open of a project with edits in flight leaves it open;
// quick takes with their previews on, then an idle, grow the log by a few
// lines.
// Each alone and beside a busy loop on each of the program's two cores.

#include "../main/page_steps.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/store_core/sequence.hpp>
#include <zevrat/test_support/web_processes.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <fmt/ranges.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    std::size_t count_of(std::string const& text, std::string const& part)
    {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    // What the host logged of a page's web process ending (with what the
    // page had left unanswered), and the lines that are no log record (what
    // the web engine's processes printed, the encoders' statistics left
    // out).
    std::string page_ends(std::string const& printed)
    {
        static std::regex const record(R"(^\d\d:\d\d:\d\d \[)");
        std::string out;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("went away (its web process") != std::string::npos
                || (!std::regex_search(line, record) && !line.starts_with("[libx264") && !line.empty()))
                out += "\n" + line;
        }
        return out;
    }

    // The machine's time since its boot, as the kernel stamps its messages.
    double uptime()
    {
        std::ifstream in("/proc/uptime");
        double seconds = 0;
        in >> seconds;
        return seconds;
    }

    // The kernel's lines on a process that faulted or that it killed since
    // `since` (its uptime): a web engine's thread that crashed in a driver is
    // named there, with the library, though nothing else logs it.
    std::string kernel_faults_since(double since)
    {
        auto const kernel = test_support::run_child("/usr/bin/dmesg", {}, {});
        if (kernel.status != 0)
            return "\n(the kernel's messages cannot be read: " + kernel.err + ")";
        std::string out;
        std::istringstream lines(kernel.out);
        for (std::string line; std::getline(lines, line);) {
            bool const fault = line.find("segfault at") != std::string::npos || line.find("traps:") != std::string::npos
                || line.find("Out of memory") != std::string::npos || line.find("Killed process") != std::string::npos;
            auto const open = line.find('[');
            if (fault && open != std::string::npos && std::strtod(line.c_str() + open + 1, nullptr) >= since)
                out += "\n" + line;
        }
        return out.empty() ? "\n(none)" : out;
    }

    // Reports "<step> <text>" and gives the text, once the step came.
    std::string told(Child const& main, std::string const& step)
    {
        auto const printed = main.printed();
        std::string const marker = "Received event: 'desktop.step." + step + " ";
        auto const at = printed.find(marker);
        if (at == std::string::npos)
            return {};
        auto const from = at + marker.size();
        return printed.substr(from, printed.find('\'', from) - from);
    }

    // Each run alone, then with a busy loop on each of the two cores the
    // program runs on.
    class PageOrder : public MainWithPage, public ::testing::WithParamInterface<bool> {
    protected:
        // Starts the program on two cores with `steps`; busy loops spin on
        // both from the gate "go" on when the run is the busy one.
        void run(std::string const& steps)
        {
            m_started = uptime();
            m_cpus = start_on_two_cpus(steps);
            ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();
            ASSERT_TRUE(reaches("ready", 120s));
            if (GetParam())
                m_loops.emplace(m_cpus);
            open_gate("go");
        }

        // `run` with the cycles' helper before `steps`, the project in
        // `folder` (made here).
        void run_cycles(fs::path const& folder, char const* steps);
        // The page's steps for that: the project's folder, the helper and
        // `steps`.
        static std::string cycles_script(fs::path const& folder, char const* steps);

        void TearDown() override
        {
            m_loops.reset();
            if (m_main) {
                m_main->terminate();
                (void)m_main->wait_exit(60s);
            }
        }

        std::vector<int> m_cpus;
        std::optional<BusyLoops> m_loops;
        // The machine's uptime as the run started.
        double m_started = 0;
    };

    // `cycles(scene, count, stop, stopped)`: opens the recorder on the
    // project in `projectFolder` for a take into `scene`, reports "ready" and
    // waits for the gate "go"; then `count` takes through the page, a cycle
    // each, in turn: the start and the stop back to back; a stop 0-150 ms
    // after its start; a second start 1 s into the take, then the stop 0-150
    // ms later. The stop request carries the fields of `stop`, and
    // `stopped(i, project)`, when given, runs after the i-th. Between two
    // cycles the page waits for the recorder to be ready again with no
    // active take. Gives the project.
    constexpr char const* start_stop_cycles = R"js(
let seed = 131;
const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
async function cycles(scene, count, stop = {}, stopped = null) {
  const project = await openForATake(projectFolder, scene);
  report("ready");
  await gate("go");
  for (let i = 0; i < count; ++i) {
    await until((s) => s.root.recorder.status.kind === "Ready" && !s.root.recorder.active_take);
    const shape = i % 3;
    send({ kind: "request.recorder.start_recording" });
    if (shape === 1) await pause(Math.floor(random() * 150));
    if (shape === 2) {
      await pause(1000);
      send({ kind: "request.recorder.start_recording" });
      await pause(Math.floor(random() * 150));
    }
    send({ kind: "request.recorder.stop_recording", ...stop });
    if (stopped) await stopped(i, project);
  }
  return project;
}
)js";

    std::string PageOrder::cycles_script(fs::path const& folder, char const* steps)
    {
        return fmt::format(
            "const projectFolder = \"{}\";\n{}{}{}", folder.string(), take_steps_prelude, start_stop_cycles, steps);
    }

    void PageOrder::run_cycles(fs::path const& folder, char const* steps)
    {
        fs::create_directories(folder);
        run(cycles_script(folder, steps));
    }

    // Fifty cycles. Five seconds after the last stop the page reports what
    // the store shows, and again, for the takes left, once no media is
    // written or recovered any more.
    constexpr char const* take_cycles = R"js(
steps(async () => {
  const project = await cycles("cycles", 50);
  await pause(5000);
  const s = await snapshot();
  const p = s.root.projects[project];
  const takes = Object.values(p.scenes["cycles"].takes);
  let ended = 0, recording = 0, worst = 0;
  const statuses = {};
  for (const take of takes) {
    if (take.ended_at !== null && take.ended_at !== undefined) ++ended;
    const length = (take.ended_at || 0) - take.started_at;
    for (const clip of Object.values(take.clips)) {
      const media = p.medias[clip.media];
      const status = typeof media.status === "string" ? media.status : media.status.kind;
      statuses[status] = (statuses[status] || 0) + 1;
      if (status === "Recording") ++recording;
      if (status === "Ready" && typeof media.duration === "number")
        worst = Math.max(worst, Math.abs(media.duration - length));
    }
  }
  const recorder = s.root.recorder.status.kind;
  report("figures " + JSON.stringify({ takes: takes.length, ended, recording, worst: Math.round(worst * 1000),
    statuses, recorder, active: s.root.recorder.active_take || null }));
  // A media whose file the capture cut short before it wrote a sample stays
  // `Recording` until the recovery has looked at it.
  const settled = await until((s) => {
    const medias = Object.values(s.root.projects[project].medias);
    return medias.every((m) => (typeof m.status === "string" ? m.status : m.status.kind) !== "Recording") && medias;
  });
  // The medias of the takes left: a take stopped before its start could
  // begin is removed.
  const left = await snapshot();
  const kept = new Set();
  for (const take of Object.values(left.root.projects[project].scenes["cycles"].takes))
    for (const clip of Object.values(take.clips)) kept.add(clip.media);
  const after = {};
  for (const m of settled.filter((m) => kept.has(m.id))) {
    const status = typeof m.status === "string" ? m.status : m.status.kind;
    after[status] = (after[status] || 0) + 1;
  }
  report("settled " + JSON.stringify(after));
});
)js";

    TEST_P(PageOrder, EveryTakeOfFiftyStartAndStopCyclesEnds)
    {
        auto const folder = m_home.path() / "Cycles";
        ASSERT_NO_FATAL_FAILURE(run_cycles(folder, take_cycles));
        ASSERT_TRUE(eventually([&] { return !told(*m_main, "figures").empty() || !m_main->running(); }, 900s))
            << m_main->printed();
        m_loops.reset();
        auto const figures = told(*m_main, "figures");
        // No file of the takes grows any more.
        auto sizes = [&] {
            std::map<std::string, std::uintmax_t> out;
            for (auto const& entry : fs::directory_iterator(folder / "medias"))
                out[entry.path().filename().string()] = entry.file_size();
            return out;
        };
        auto const at_report = sizes();
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(sizes(), at_report) << "a file still grows";
        ASSERT_TRUE(eventually([&] { return !told(*m_main, "settled").empty() || !m_main->running(); }, 300s))
            << m_main->printed();
        std::cout << (GetParam() ? "busy" : "alone") << ": " << figures << "; once recovered: "
                  << told(*m_main, "settled") << std::endl;
        // No take records on, every take has its end, and no file is longer
        // or shorter than its take by two seconds (the capture's start
        // included): a take that recorded on would be five seconds longer.
        // Every take left has its end: one whose stop came before its start
        // could begin is removed.
        auto const number = [&](std::string const& key) {
            auto const at = figures.find("\"" + key + "\":");
            return at == std::string::npos ? -1 : std::stoi(figures.substr(at + key.size() + 3));
        };
        EXPECT_GT(number("takes"), 0) << figures;
        EXPECT_LE(number("takes"), 50) << figures;
        EXPECT_EQ(number("ended"), number("takes")) << figures;
        EXPECT_EQ(told(*m_main, "settled").find("Error"), std::string::npos) << told(*m_main, "settled");
        EXPECT_NE(figures.find("\"active\":null"), std::string::npos) << figures;
        EXPECT_EQ(figures.find("\"recorder\":\"Recording\""), std::string::npos) << figures;
        auto const worst = figures.find("\"worst\":");
        ASSERT_NE(worst, std::string::npos) << figures;
        EXPECT_LT(std::stoi(figures.substr(worst + 8)), 2000) << figures;
        if (HasFailure()) {
            std::istringstream lines(m_main->printed());
            for (std::string line; std::getline(lines, line);)
                if (line.find("ERROR") != std::string::npos || line.find("WARN") != std::string::npos)
                    std::cout << line.substr(0, 400) << "\n";
        }
    }

    // Thirty cycles while the test stops a window's page (its web process
    // stood still, then let go) or kills it (the program reloads it), from
    // the fifth take on. Once the recorder is ready again with no active
    // take and no media is written or recovered any more (or after a
    // minute), the page reports the medias by status. The main window's
    // page, reloaded, finds its project open: it stops a take that records
    // on, as the user would, and reports the same.
    constexpr char const* cycles_past_a_page = R"js(
const kindOf = (status) => (typeof status === "string" ? status : status.kind);
async function settleAndReport(project) {
  const settled = (s) => s.root.recorder.status.kind === "Ready" && !s.root.recorder.active_take
    && Object.values(s.root.projects[project].medias).every((m) => !["Recording", "Recovering"].includes(kindOf(m.status)));
  const end = performance.now() + 60000;
  while (performance.now() < end && !settled(await snapshot())) await pause(200);
  const s = await snapshot();
  const p = s.root.projects[project];
  const statuses = {}, errors = {};
  for (const m of Object.values(p.medias))
    statuses[kindOf(m.status)] = (statuses[kindOf(m.status)] || 0) + 1;
  // Why the medias of the takes kept failed, by cause.
  for (const scene of Object.values(p.scenes))
    for (const take of Object.values(scene.takes))
      for (const clip of Object.values(take.clips)) {
        const m = p.medias[clip.media];
        if (m && kindOf(m.status) === "Error") errors[m.status.error] = (errors[m.status.error] || 0) + 1;
      }
  report("past " + JSON.stringify({ statuses, errors, recorder: s.root.recorder.status.kind,
    active: s.root.recorder.active_take || null }).replace(/'/g, "`"));
}
steps(async () => {
  const first = await snapshot();
  if (only(first)) {
    if (["Recording", "Paused"].includes(first.root.recorder.status.kind))
      send({ kind: "request.recorder.stop_recording" });
    await settleAndReport(only(first).id);
    return;
  }
  const project = await cycles("past", 30, {}, async (i) => { if (i === 4) report("burst"); });
  await settleAndReport(project);
});
)js";

    // A window's page (the recorder's or the main window's, which sends the
    // takes' requests) stood still for a while or killed in the middle of a
    // burst of quick takes: every media of the takes ends `Ready` or `Error`
    // (or goes with its take), none is left `Recording`, and the recorder
    // ends ready with no active take.
    TEST_P(PageOrder, EveryTakeEndsWhenAPageStandsStillOrDiesMidBurst)
    {
        // Ten seconds of standing still by default (ZEVRAT_TEST_PAGE_STILL_SECONDS).
        int still_seconds = 10;
        if (char const* asked = std::getenv("ZEVRAT_TEST_PAGE_STILL_SECONDS"))
            still_seconds = std::max(1, std::atoi(asked));
        struct Case {
            bool main; // else the recorder's
            int signal;
        };
        std::vector<Case> cases;
        for (bool main : { false, true })
            for (int signal : { SIGSTOP, SIGKILL })
                cases.push_back({ main, signal });
        for (auto const& c : cases) {
            auto const name = fmt::format("{} {}", c.main ? "main" : "recorder", c.signal == SIGSTOP ? "stood still" : "killed");
            SCOPED_TRACE(name);
            auto const folder = m_home.path() / ("Past " + name);
            fs::create_directories(folder);
            auto const script = cycles_script(folder, cycles_past_a_page);
            if (m_main) {
                m_loops.reset();
                m_main->terminate();
                ASSERT_NE(m_main->wait_exit(60s), -1);
                ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
                for (auto const& gate : fs::directory_iterator(bundle() / "gates"))
                    fs::remove(gate.path());
                test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + script);
                m_cpus = on_two_cpus([&] { start_again(); });
                ASSERT_TRUE(reaches("ready", 120s));
                if (GetParam())
                    m_loops.emplace(m_cpus);
                open_gate("go");
            } else {
                ASSERT_NO_FATAL_FAILURE(run(script));
            }
            ASSERT_TRUE(reaches("burst", 300s));
            // The main window's page has the web process started first, the
            // recorder's the one after it.
            std::optional<std::pair<unsigned long long, pid_t>> first, last;
            for (auto pid : test_support::web_processes_below(m_main->pid())) {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string line;
                std::getline(stat, line);
                std::istringstream fields(line.substr(line.rfind(')') + 1));
                std::string field;
                for (int i = 0; i < 20 && fields >> field; ++i) { }
                if (!fields)
                    continue;
                std::pair<unsigned long long, pid_t> const started { std::stoull(field), pid };
                if (!first || started < *first)
                    first = started;
                if (!last || started > *last)
                    last = started;
            }
            ASSERT_TRUE(first && last && first != last) << "the recorder's page has no process of its own";
            pid_t const page = c.main ? first->second : last->second;
            ASSERT_EQ(::kill(page, c.signal), 0);
            if (c.signal == SIGSTOP) {
                std::this_thread::sleep_for(std::chrono::seconds(still_seconds));
                ::kill(page, SIGCONT);
            }
            ASSERT_TRUE(eventually([&] { return !told(*m_main, "past").empty() || !m_main->running(); }, 600s))
                << m_main->printed();
            m_loops.reset();
            auto const past = nlohmann::json::parse(told(*m_main, "past"), nullptr, false);
            ASSERT_TRUE(past.is_object()) << told(*m_main, "past");
            std::cout << (GetParam() ? "busy" : "alone") << ", " << name << ": " << past.dump() << std::endl;
            EXPECT_FALSE(past["statuses"].contains("Recording")) << past.dump();
            EXPECT_FALSE(past["statuses"].contains("Recovering")) << past.dump();
            EXPECT_EQ(past["recorder"], "Ready") << past.dump();
            EXPECT_TRUE(past["active"].is_null()) << past.dump();
            if (HasFailure()) {
                std::istringstream lines(m_main->printed());
                for (std::string line; std::getline(lines, line);)
                    if (line.find("ERROR") != std::string::npos || line.find("WARN") != std::string::npos)
                        std::cout << line.substr(0, 400) << "\n";
                return;
            }
        }
    }

    // Takes stopped as they start, through the page: each start followed by
    // its stop 0-20 ms later (the rounds spread over that range), the next
    // start once the recorder is ready again with no active take. Once no
    // media is being written or recovered any more, and two seconds more for
    // a late notice, the page reports its takes: those whose every media is
    // `Ready` with a length, those with any other media, the takes removed,
    // and every notification that came meanwhile.
    constexpr char const* stopped_at_start = R"js(
const kindOf = (status) => (typeof status === "string" ? status : status.kind);
steps(async () => {
  const project = await openForATake(projectFolder, "stopped");
  report("ready");
  await gate("go");
  const before = new Set(Object.keys((await snapshot()).root.app.notifications));
  for (let i = 0; i < rounds; ++i) {
    await until((s) => s.root.recorder.status.kind === "Ready" && !s.root.recorder.active_take);
    send({ kind: "request.recorder.start_recording" });
    const apart = rounds > 1 ? Math.round((i * 20) / (rounds - 1)) : 0;
    if (apart > 0) await pause(apart);
    send({ kind: "request.recorder.stop_recording" });
  }
  await until((s) => s.root.recorder.status.kind === "Ready" && !s.root.recorder.active_take);
  await until((s) => Object.values(s.root.projects[project].medias)
    .every((m) => !["Recording", "Recovering"].includes(kindOf(m.status))));
  await pause(2000);
  const s = await snapshot();
  const p = s.root.projects[project];
  const takes = Object.values(p.scenes["stopped"].takes);
  let whole = 0;
  const broken = [];
  for (const take of takes) {
    const medias = Object.values(take.clips).map((clip) => p.medias[clip.media]);
    if (medias.every((m) => m && kindOf(m.status) === "Ready" && typeof m.duration === "number")) ++whole;
    else broken.push(medias.map((m) => (m ? kindOf(m.status) + " " + (m.status.error || "") : "none")).join(", "));
  }
  const notices = Object.entries(s.root.app.notifications).filter(([id]) => !before.has(id))
    .map(([, n]) => (n.title + ": " + (n.description || "")).replace(/'/g, "`"));
  report("stopped " + JSON.stringify({ takes: takes.length, whole, removed: rounds - takes.length, broken, notices })
    .replace(/'/g, "`"));
});
)js";

    TEST_P(PageOrder, ATakeStoppedAsItStartsEndsWholeOrIsRemovedUntold)
    {
        // Ten rounds by default; the issue's fifty with the variable.
        int rounds = 10;
        if (char const* asked = std::getenv("ZEVRAT_TEST_STOPPED_AT_START_ROUNDS"))
            rounds = std::max(1, std::atoi(asked));
        auto const folder = m_home.path() / "Stopped";
        fs::create_directories(folder);
        ASSERT_NO_FATAL_FAILURE(run(fmt::format("const projectFolder = \"{}\";\nconst rounds = {};\n{}{}",
            folder.string(), rounds, take_steps_prelude, stopped_at_start)));
        ASSERT_TRUE(eventually([&] { return !told(*m_main, "stopped").empty() || !m_main->running(); }, 600s))
            << m_main->printed();
        m_loops.reset();
        auto const figures = nlohmann::json::parse(told(*m_main, "stopped"), nullptr, false);
        ASSERT_TRUE(figures.is_object()) << told(*m_main, "stopped");
        std::cout << (GetParam() ? "busy" : "alone") << ": " << rounds << " takes stopped 0-20 ms after their start: "
                  << figures.dump() << std::endl;
        // Every take whole and `Ready`, or removed; never told as a failure.
        EXPECT_EQ(figures["whole"].get<int>() + figures["removed"].get<int>(), rounds) << figures.dump();
        EXPECT_TRUE(figures["broken"].empty()) << figures.dump();
        // A window's page whose web process ended is told apart from the
        // takes' notices, with how the host saw it end (every script
        // answered, or some unanswered for a while) and what the engine's
        // processes printed.
        std::vector<std::string> takes_told, pages_ended;
        for (auto const& notice : figures["notices"]) {
            auto text = notice.get<std::string>();
            (text.find(" stopped and was reloaded: ") != std::string::npos ? pages_ended : takes_told)
                .push_back(std::move(text));
        }
        EXPECT_TRUE(takes_told.empty()) << figures.dump();
        EXPECT_TRUE(pages_ended.empty()) << "a window's page ended during the takes: " << page_ends(m_main->printed())
                                         << "\nthe kernel's faults meanwhile:" << kernel_faults_since(m_started);
        // A failure shows the whole of what the program printed: its log and
        // its children's, the web engine's own messages among them.
        if (HasFailure())
            std::cout << m_main->printed() << std::endl;
    }

    // A project of two scenes for the edits, `<id>-a` and `<id>-b`.
    std::string project_text(std::string const& id)
    {
        store::Project project;
        project.id = id;
        project.name = "start";
        std::optional<store_core::LSeq> seq;
        for (char const* suffix : { "-a", "-b" }) {
            store::Scene scene;
            scene.id = id + suffix;
            scene.seq = store_core::between(seq, std::nullopt);
            seq = scene.seq;
            scene.name = "scene";
            project.scenes.insert_or_assign(scene.id, std::move(scene));
        }
        return store::store_to_text(project);
    }

    // Each case once one by one (every request applied before the next is
    // sent) in a fresh project and once as a burst in another, ten runs a
    // case: the project's name, its scenes' names and its undo and redo
    // depths after both. The first case is a rename, an undo and a rename;
    // the next five are bursts of 42 renames (of the project or a scene),
    // undos and redos drawn from their seeds; the last two take the undo by
    // the keyboard's chord, which the menus answer, the requests 0-10 ms
    // apart. A request is known to have
    // taken effect once a rename of the marker project, sent after it, has.
    constexpr char const* edit_bursts = R"js(
const depths = {};
window.zevrat.ipc.addMessageListener((message) => {
  if (message && message.kind === "HistoryUpdate")
    depths[message.project_id] = [message.undo, message.redo];
});
const scope = (id) => ({ kind: "Project", project_id: id });
let marks = 0;
async function settled() {
  const name = "mark-" + (++marks);
  send({ kind: "project.name.update", name }, scope("marker"));
  await until((s) => s.root.projects["marker"].name === name);
}
function drawn(seed) {
  const ops = [];
  for (let i = 0; i < 42; ++i) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const r = seed % 10;
    if (r < 4) ops.push(["name", "P" + i]);
    else if (r < 6) ops.push(["scene", (r === 4 ? "-a" : "-b"), "S" + i]);
    else if (r < 8) ops.push(["undo"]);
    else ops.push(["redo"]);
  }
  return ops;
}
function sendOp(id, op) {
  if (op[0] === "name") send({ kind: "project.name.update", name: op[1] }, scope(id));
  if (op[0] === "scene")
    send({ kind: "project.scene.name.update", name: op[2] }, { kind: "Scene", scene_id: id + op[1], project_id: id });
  if (op[0] === "undo") send({ kind: "request.undo" }, scope(id));
  if (op[0] === "redo") send({ kind: "request.redo" }, scope(id));
  // The keyboard's undo: the chord the page hands the menus.
  if (op[0] === "chord")
    window.zevrat.control.send({ type: "shortcut", ctrl: true, shift: false, meta: false, alt: false, code: "KeyZ" });
}
// The menus follow the project on screen: the chord's undo is that
// project's once the menu of the screen has reached the window's side.
async function show(id) {
  send({ kind: "app.active_screen.update", screen: { kind: "Project", id } });
  await until((s) => s.root.app.active_screen.kind === "Project" && s.root.app.active_screen.id === id);
  await pause(300);
}
let spacing = 7;
const spaced = () => { spacing = (spacing * 1103515245 + 12345) % 2147483648; return pause(spacing % 11); };
function seen(s, id) {
  const p = s.root.projects[id];
  return JSON.stringify([p.name, p.scenes[id + "-a"].name, p.scenes[id + "-b"].name, depths[id] || [0, 0]]);
}
const cases = [["rename, undo, rename", [["name", "N1"], ["undo"], ["name", "N2"]]]];
for (const seed of [1, 2, 3, 4, 5]) cases.push(["seed " + seed, drawn(seed)]);
// The keyboard's undo among the page's requests, 0-10 ms apart.
cases.push(["rename, shortcut undo, rename", [["name", "N1"], ["chord"], ["name", "N2"]], true]);
cases.push(["rename, rename, shortcut undo", [["name", "N1"], ["name", "N2"], ["chord"]], true]);
steps(async () => {
  send({ kind: "project.create", project: marker, medias: [] }, scope("marker"));
  await until((s) => s.root.projects["marker"]);
  report("ready");
  await gate("go");
  let made = 0;
  for (const [name, ops, keyboard] of cases) {
    let equal = 0, first = null;
    const differences = [];
    for (let run = 0; run < 10; ++run) {
      const pair = [];
      for (const burst of [false, true]) {
        const id = "edits-" + (++made);
        send({ kind: "project.create", project: project(id), medias: [] }, scope(id));
        await until((s) => s.root.projects[id]);
        if (keyboard) await show(id);
        for (const op of ops) {
          sendOp(id, op);
          if (!burst) await settled();
          else if (keyboard) await spaced();
        }
        await settled();
        pair.push(seen(await snapshot(), id));
      }
      if (pair[0] === pair[1]) ++equal;
      else differences.push(pair.join(" vs "));
      if (run === 0) first = pair[0];
    }
    report("case " + name + ": " + equal + " of 10" + (differences.length ? " " + differences[0] : "") + " one by one " + first);
  }
  // A tool choice on the settings screen is refused at once: the request
  // after it takes effect as soon as one sent alone does.
  send({ kind: "app.active_screen.update", screen: { kind: "Settings" } });
  await until((s) => s.root.app.active_screen.kind === "Settings");
  const alone = [], behind = [];
  for (let round = 0; round < 5; ++round) {
    for (const tool of [false, true]) {
      const began = performance.now();
      if (tool) send({ kind: "request.project.active_tool.update", tool: { kind: "Edit" } });
      await settled();
      (tool ? behind : alone).push(performance.now() - began);
    }
  }
  const median = (values) => values.sort((a, b) => a - b)[2];
  report("tool " + JSON.stringify({ alone: Math.round(median(alone)), behind: Math.round(median(behind)) }));
  report("done");
});
)js";

    TEST_P(PageOrder, BurstsOfEditsUndosAndRedosEndAsOneByOne)
    {
        // The projects as the page creates them, by a function of their id.
        // The project is written into the script as the JSON it is: its
        // scenes' random sequence keys may hold any of "`", "$" and "{",
        // which a template literal would end or interpolate at, so that the
        // whole script would fail to parse and none of its steps run.
        std::string const maker = "const projectTemplate = " + project_text("@ID@")
            + ";\nconst project = (id) => JSON.parse(JSON.stringify(projectTemplate).split(\"@ID@\").join(id));\n";
        ASSERT_NO_FATAL_FAILURE(run(fmt::format("const marker = {};\n{}{}", project_text("marker"), maker, edit_bursts)));
        ASSERT_TRUE(reaches("done", 900s));
        m_loops.reset();
        std::string const cases[] = { "rename, undo, rename", "seed 1", "seed 2", "seed 3", "seed 4", "seed 5",
            "rename, shortcut undo, rename", "rename, rename, shortcut undo" };
        for (auto const& name : cases) {
            auto const result = told(*m_main, "case " + name + ":");
            std::cout << (GetParam() ? "busy" : "alone") << ": " << name << ": " << result << std::endl;
            EXPECT_EQ(result.substr(0, 8), "10 of 10") << name << ": " << result;
        }
        // The request after a refused tool choice takes effect within 100 ms
        // of when the same request alone does (it waited 3 s behind it).
        auto const tool = nlohmann::json::parse(told(*m_main, "tool"), nullptr, false);
        ASSERT_TRUE(tool.is_object()) << told(*m_main, "tool");
        std::cout << (GetParam() ? "busy" : "alone") << ": tool " << tool.dump() << std::endl;
        EXPECT_LT(tool["behind"].get<double>(), tool["alone"].get<double>() + 100) << tool.dump();
        EXPECT_GE(count_of(m_main->printed(), "Refused the tool 'Edit': no project is on screen (the screen is Settings)"), 5u);
    }

    // Ten rounds of: three renames, a close, an open of the same folder and a
    // rename after it, sent together. Once the marker project's rename sent
    // last has taken effect, the project is open under the last name.
    constexpr char const* close_then_open = R"js(
const scope = (id) => ({ kind: "Project", project_id: id });
steps(async () => {
  send({ kind: "project.create", project: marker, medias: [] }, scope("marker"));
  send({ kind: "request.project.open", project_path: projectFolder, create_if_not_exist: true });
  const id = (await until((s) => Object.values(s.root.projects).find((p) => p.id !== "marker"))).id;
  report("ready");
  await gate("go");
  let open = 0;
  for (let round = 0; round < 10; ++round) {
    for (let i = 0; i < 3; ++i) send({ kind: "project.name.update", name: "before " + round + "." + i }, scope(id));
    send({ kind: "request.project.close" }, scope(id));
    send({ kind: "request.project.open", project_path: projectFolder, create_if_not_exist: false });
    send({ kind: "project.name.update", name: "after " + round }, scope(id));
    send({ kind: "project.name.update", name: "round " + round }, scope("marker"));
    const s = await until((s) => s.root.projects["marker"].name === "round " + round && s);
    const p = s.root.projects[id];
    if (p && p.name === "after " + round) ++open;
  }
  report("rounds " + open + " of 10 open");
});
)js";

    TEST_P(PageOrder, ACloseThenAnOpenWithEditsInFlightEndsOpen)
    {
        auto const folder = m_home.path() / "Reopened";
        ASSERT_NO_FATAL_FAILURE(run(fmt::format("const projectFolder = \"{}\";\nconst marker = {};\n{}", folder.string(),
            project_text("marker"), close_then_open)));
        ASSERT_TRUE(eventually([&] { return !told(*m_main, "rounds").empty() || !m_main->running(); }, 600s))
            << m_main->printed();
        m_loops.reset();
        auto const rounds = told(*m_main, "rounds");
        std::cout << (GetParam() ? "busy" : "alone") << ": " << rounds << std::endl;
        EXPECT_EQ(rounds, "10 of 10 open") << m_main->printed();
    }

    // Thirty cycles with the recorder's previews on, each stop opening the
    // take preview dialog, whose take the page then previews (in place of
    // the take before's, as the dialog does). Once the recorder is ready
    // again with no active take and no media is written or recovered any
    // more, the page reports "idle" and leaves the program be: its sources'
    // previews go on sending pictures and sound, the last take's preview
    // stays open.
    constexpr char const* cycles_then_idle = R"js(
const kindOf = (status) => (typeof status === "string" ? status : status.kind);
// The first value `test` gives for a fresh snapshot within `ms`, else null.
async function within(test, ms) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const found = test(await snapshot());
    if (found) return found;
    await pause(20);
  }
  return null;
}
steps(async () => {
  let previewed = null, previews = 0;
  const project = await cycles("idle", 30, { show_preview: true }, async (i, project) => {
    const dialog = await within((s) => {
      const d = s.root.projects[project].take_preview_dialog;
      return d && d.take_id !== previewed && d;
    }, 3000);
    if (!dialog) return;
    const s = await snapshot();
    const p = s.root.projects[project];
    const take = p.scenes["idle"].takes[dialog.take_id];
    if (previewed) send({ kind: "request.player.unregister", session_id: "take-" + previewed });
    previewed = dialog.take_id;
    if (!take) return;
    const medias = Object.values(take.clips).map((clip) => p.medias[clip.media]).filter((m) => m)
      .map((m) => ({ id: m.id, kind: m.kind }));
    send({ kind: "request.player.register", session_id: "take-" + take.id, autoplay: true, medias },
      { kind: "Project", project_id: project });
    ++previews;
  });
  await until((s) => s.root.recorder.status.kind === "Ready" && !s.root.recorder.active_take);
  await until((s) => Object.values(s.root.projects[project].medias)
    .every((m) => !["Recording", "Recovering"].includes(kindOf(m.status))));
  // Past the next auto-save, which writes what the cycles changed.
  await pause(6000);
  const s = await snapshot();
  report("idle " + JSON.stringify({ takes: Object.keys(s.root.projects[project].scenes["idle"].takes).length,
    previews, player: s.root.player ? kindOf(s.root.player.status) : null }));
});
)js";

    // The lines of the program's log files (its processes write into one
    // log session below the home), by file.
    std::map<fs::path, std::vector<std::string>> log_lines(fs::path const& home)
    {
        std::map<fs::path, std::vector<std::string>> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(home, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().parent_path().parent_path().filename() != "logs")
                continue;
            std::ifstream in(it->path());
            auto& lines = files[it->path()];
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        return files;
    }

    // A log record (a JSON object a line) without its time, and without the
    // count a repeated record ends with: the same record logged again reads
    // the same. A line that is no record stays as it is.
    std::string message_of(std::string const& line)
    {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object())
            return line;
        record.erase("time");
        if (auto args = record.find("args"); args != record.end() && args->is_string()) {
            auto text = args->get<std::string>();
            if (auto at = text.find(" failures in a row)"); at != std::string::npos)
                if (auto open = text.rfind(" (", at); open != std::string::npos)
                    text.erase(open, at + 19 - open);
            *args = text;
        }
        return record.dump();
    }

    // The shared-memory objects of the buffers the processes `pids` have
    // mapped, by path.
    std::set<fs::path> mapped_buffers(std::vector<pid_t> const& pids)
    {
        std::set<fs::path> objects;
        for (auto pid : pids) {
            std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
            for (std::string line; std::getline(maps, line);)
                if (auto at = line.find("/dev/shm/zevrat-shared-pool-"); at != std::string::npos)
                    objects.insert(line.substr(at, line.find(' ', at) - at));
        }
        return objects;
    }

    // Thirty quick start and stop cycles with the previews on, then the
    // program left idle (10 s, or ZEVRAT_TEST_IDLE_SECONDS) as it is, and as
    // long again once the objects of every buffer its processes have mapped
    // are removed under them (as another program's start once removed them):
    // the previews' packets then name buffers that are gone. Over each idle
    // the log files grow by a few lines, not by one a packet (the sources'
    // previews send about 45 pictures a second and more sound packets), and
    // no record comes back more often than a failure logged at doubling
    // counts does.
    TEST_P(PageOrder, StartAndStopCyclesThenIdleGrowTheLogByAFewLines)
    {
        int idle_seconds = 10;
        if (char const* asked = std::getenv("ZEVRAT_TEST_IDLE_SECONDS"))
            idle_seconds = std::max(1, std::atoi(asked));
        ASSERT_NO_FATAL_FAILURE(run_cycles(m_home.path() / "Idle", cycles_then_idle));
        ASSERT_TRUE(eventually([&] { return !told(*m_main, "idle").empty() || !m_main->running(); }, 900s))
            << m_main->printed();
        m_loops.reset();
        auto const idle = nlohmann::json::parse(told(*m_main, "idle"), nullptr, false);
        ASSERT_TRUE(idle.is_object()) << told(*m_main, "idle");
        EXPECT_GT(idle["previews"].get<int>(), 0) << idle.dump();
        std::cout << (GetParam() ? "busy" : "alone") << ": " << idle.dump() << std::endl;
        for (bool const removed : { false, true }) {
            std::size_t objects = 0;
            if (removed)
                for (auto const& object : mapped_buffers(running_copies()))
                    objects += fs::remove(object) ? 1 : 0;
            auto const before = log_lines(m_home.path());
            ASSERT_FALSE(before.empty()) << "no log file below " << m_home.path();
            std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
            ASSERT_TRUE(m_main->running());
            auto const after = log_lines(m_home.path());
            // The records written over the idle, by message.
            std::map<std::string, std::size_t> grown;
            std::size_t lines = 0, earlier = 0, gone = 0;
            for (auto const& [file, text] : after) {
                auto const found = before.find(file);
                auto const from = found == before.end() ? 0 : std::min(found->second.size(), text.size());
                earlier += from;
                for (auto at = from; at < text.size(); ++at, ++lines) {
                    auto const message = message_of(text[at]);
                    ++grown[message];
                    if (message.find("Shared buffer not found") != std::string::npos
                        || message.find("the buffer no longer exists") != std::string::npos)
                        ++gone;
                }
            }
            std::string const row = removed ? fmt::format("{} buffers removed", objects) : std::string("as it is");
            std::cout << "  idle " << row << ": " << earlier << " lines in " << after.size() << " log files before, "
                      << lines << " more over " << idle_seconds << " s, " << gone << " of them of buffers gone"
                      << std::endl;
            // The cycles themselves are in the log: the files read are the
            // ones the program writes.
            EXPECT_GT(earlier, 30u) << row;
            if (removed)
                EXPECT_GT(objects, 0u);
            // A few lines a second: the timers' records (the capture's status
            // every 3 s; the permission check every 10 s, in a task worker of
            // its own that is started and dropped, a dozen lines), the
            // failures of buffers gone at doubling counts and a handful more.
            // A record a packet would be 15 to 100 a second for each preview.
            EXPECT_LE(lines, static_cast<std::size_t>(40 + 3 * idle_seconds)) << row;
            // No record comes back more often than a failure logged at
            // doubling counts does for up to a thousand tries a second (11
            // records for its first 1024 tries, one for each 1024 after).
            for (auto const& [message, count] : grown)
                EXPECT_LE(count, static_cast<std::size_t>(11 + idle_seconds)) << row << ": " << message;
            if (HasFailure())
                for (auto const& [message, count] : grown)
                    std::cout << "    " << count << " x " << message.substr(0, 300) << "\n";
        }
    }

    INSTANTIATE_TEST_SUITE_P(
        AloneAndBusy, PageOrder, ::testing::Bool(), [](auto const& info) { return info.param ? "busy" : "alone"; });

}
}
