// The effect commands a page sends, through the real program: a project
// opened from the page, the recorder window opened and closed, a recording
// started from the page landing in the project's file and `medias/` folder,
// a region picked with the screen picker bound to the project's screen, a
// 100 MB page message refused without holding up the take's stop, a clean
// exit on SIGTERM, and screen pickers that end with the program.

#include "page_steps.hpp"

#include <zevrat/test_support/shell.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // The steps of one session: each waits for what the last one changed in
    // the store, reports it, and the test looks before it opens the next gate.
    constexpr char const* recording_steps = R"js(
const kindOf = (source) => source.kind.kind;
steps(async () => {
  send({ kind: "request.project.open", project_path: projectFolder, create_if_not_exist: true });
  const project = await until((s) => Object.values(s.root.projects)[0]);
  report("project_seen");

  // The detected monitor, camera and microphone, each bound to the new
  // project's source of its kind.
  const bound = await until((s) => {
    const p = s.root.projects[project.id];
    const sources = Object.values(p.sources);
    if (sources.length !== 3 || !sources.every((source) => source.binded_source)) return null;
    return sources;
  });
  const screen = bound.find((source) => kindOf(source) === "Screen");
  report("sources_bound");

  // A new project has no scene yet: the page adds the one it records into.
  const scene = "5c0e2d0a-8f1b-4b8e-9d6a-3f2b1c0d9e8f";
  send({ kind: "project.scene.create",
    scene: { id: scene, seq: bound[0].seq, takes: {}, timeline: { segments: {} } } },
    { kind: "Project", project_id: project.id });
  await until((s) => s.root.projects[project.id].scenes[scene]);

  // Video files in the container of the `Hardware` encoder.
  send({ kind: "settings.preferred_video_encoder.update", preferred_video_encoder: { kind: "Hardware" } });
  await until((s) => s.root.settings.preferred_video_encoder.kind === "Hardware");

  const target = { project_id: project.id, scene_id: scene, sources: bound.map((source) => source.id) };
  send({ kind: "request.recorder.open", target });
  let previewed = await recorderPreviews(project.id);
  report("recorder_opened");
  await gate("recorder_seen");

  // Closed while Ready: closing during a recording asks the user first and
  // stops the recording instead.
  send({ kind: "request.recorder.close", focus_window: true });
  unpreview(previewed);
  report("recorder_closed");
  await gate("main_seen");

  // The take starts from the main window, with the recorder's target kept:
  // its sources previewed again, for the session that gets ready.
  previewed = await recorderPreviews(project.id);
  send({ kind: "request.recorder.start_recording" });
  await until((s) => {
    const p = s.root.projects[project.id];
    const takes = Object.values(p.scenes[scene].takes);
    const medias = Object.values(p.medias);
    return takes.length === 1 && Object.keys(takes[0].clips).length === 3 && medias.length === 3
      && medias.every((media) => media.status.kind === "Recording");
  });
  report("take_seen");

  send({ kind: "request.project.source.select_region_with_screen_picker" },
    { kind: "ProjectSource", project_id: project.id, project_source_id: screen.id });
  await until((s) => {
    const configuration = s.root.projects[project.id].sources[screen.id].preferred_source_configuration;
    return configuration && configuration.region;
  });
  report("region_bound");

  // A message far above what the page may send, then the stop at once.
  await gate("stop");
  const name = "n".repeat(100 * 1024 * 1024);
  send({ kind: "project.name.update", name }, { kind: "Project", project_id: project.id });
  const sent = Date.now();
  send({ kind: "request.recorder.stop_recording" });
  await until((s) => Object.values(s.root.projects[project.id].scenes[scene].takes)[0].ended_at);
  unpreview(previewed);
  report("stopped after " + (Date.now() - sent) + " ms");
});
)js";

    // Screen pickers asked for four times (once after the gate "kill"), and
    // the project renamed while they are open.
    constexpr char const* picker_steps = R"js(
const only = (s) => Object.values(s.root.projects)[0];
steps(async () => {
  let once = false;
  try { once = (await fetch("gates/kill", { cache: "no-store" })).ok; } catch (error) {}
  send({ kind: "request.project.open", project_path: projectFolder, create_if_not_exist: true });
  const screen = await until((s) => {
    const p = only(s);
    return p && Object.values(p.sources).find((source) => source.kind.kind === "Screen");
  });
  const project = only(await snapshot()).id;
  for (let i = 0; i < (once ? 1 : 4); ++i)
    send({ kind: "request.project.source.select_region_with_screen_picker" },
      { kind: "ProjectSource", project_id: project, project_source_id: screen.id });
  send({ kind: "project.name.update", name: "Renamed beside the pickers" }, { kind: "Project", project_id: project });
  await until((s) => only(s).name === "Renamed beside the pickers");
  report("asked");
});
)js";

    // Whether the process `pid` runs (a zombie left for its new parent to
    // reap has ended).
    bool alive(pid_t pid)
    {
        auto stat = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
        auto state = stat.rfind(") ");
        return state != std::string::npos && stat.size() > state + 2 && stat[state + 2] != 'Z';
    }

    // The live processes whose parent is `pid`.
    std::vector<pid_t> children_of(pid_t pid)
    {
        std::vector<pid_t> found;
        for (auto const& entry : fs::directory_iterator("/proc")) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            auto stat = test_support::read_file(entry.path() / "stat");
            auto after = stat.rfind(") ");
            if (after == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(after + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == pid && state != "Z")
                found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return found;
    }

    class EffectsProcess : public MainWithPage {
    protected:
        std::string query(std::string const& sql) const
        {
            return test_support::sqlite3_shell(m_project / "project.zvproj", sql);
        }

        // The live screen pickers the test's copy of the program runs.
        std::vector<pid_t> pickers() const
        {
            std::vector<pid_t> found;
            for (auto pid : running_copies()) {
                auto command = test_support::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
                if (command.find("screen-picker") != std::string::npos && alive(pid))
                    found.push_back(pid);
            }
            return found;
        }

        fs::path m_project = m_home.path() / "Recording project";
    };

    std::vector<std::string> lines_of(std::string const& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TEST_F(EffectsProcess, RecordingFromThePage)
    {
        fs::create_directories(m_project);
        start(fmt::format("const projectFolder = \"{}\";\n{}", m_project.string(), recording_steps));
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();
        auto windows = visible_windows();
        ASSERT_EQ(windows.size(), 1u) << m_main->printed();
        auto main_window = windows.front();

        // The project opened from the page is in the store the page gets.
        ASSERT_TRUE(reaches("project_seen"));
        ASSERT_TRUE(reaches("sources_bound"));

        // The recorder of a target with a screen is the floating one; the
        // main window hides while it shows.
        ASSERT_TRUE(reaches("recorder_opened"));
        auto recorder_only = [&] {
            auto now = visible_windows();
            return now.size() == 1u && now.front() != main_window;
        };
        ASSERT_TRUE(eventually(recorder_only)) << m_main->printed();
        EXPECT_EQ(size_of(visible_windows().front()), "250x300");
        open_gate("recorder_seen");

        // Closed with `focus_window`: the main window is back, alone.
        ASSERT_TRUE(reaches("recorder_closed"));
        EXPECT_TRUE(eventually([&] { return visible_windows() == std::vector<std::string> { main_window }; }))
            << m_main->printed();
        open_gate("main_seen");

        // A take with one clip and one media per source, each media being
        // recorded, reaches the project file with the next auto-save; the
        // files named by the medias' ids are written in `medias/`.
        ASSERT_TRUE(reaches("take_seen"));
        ASSERT_TRUE(eventually([&] { return query("SELECT count(*) FROM takes") == "1\n"; }, 30s))
            << m_main->printed();
        ASSERT_TRUE(eventually([&] { return query("SELECT count(*) FROM medias") == "3\n"; }, 30s));
        EXPECT_EQ(query("SELECT count(*) FROM clips JOIN takes ON clips.take_id = takes.id"), "3\n");
        auto medias = lines_of(query("SELECT medias.id, project_sources.name, medias.kind, medias.status FROM medias "
                                     "JOIN project_sources ON medias.project_source = project_sources.id "
                                     "ORDER BY project_sources.name"));
        ASSERT_EQ(medias.size(), 3u);
        struct Expected {
            char const* source;
            char const* kind;
            std::vector<char const*> files;
        };
        Expected const expected[] = {
            { "Camera", "Video", { ".mov" } },
            { "Microphone", "Audio", { ".wav" } },
            { "Screen", "Video", { ".mov", ".cursor" } },
        };
        auto const media_folder = m_project / "medias";
        for (std::size_t i = 0; i < medias.size(); ++i) {
            SCOPED_TRACE(expected[i].source);
            auto const& row = medias[i];
            auto id = row.substr(0, row.find('|'));
            EXPECT_NE(row.find(fmt::format("|{}|", expected[i].source)), std::string::npos) << row;
            EXPECT_NE(row.find(expected[i].kind), std::string::npos) << row;
            EXPECT_NE(row.find("Recording"), std::string::npos) << row;
            for (auto const* extension : expected[i].files) {
                auto file = media_folder / (id + extension);
                EXPECT_TRUE(eventually([&] { return fs::exists(file) && fs::file_size(file) > 0; }, 30s))
                    << file << "\n" << m_main->printed();
            }
        }
        std::size_t files = std::distance(fs::directory_iterator(media_folder), fs::directory_iterator());
        EXPECT_EQ(files, 4u);

        // The screen picker, started by the process over a hidden main
        // window: a drag and Return bind the screen source to the physical
        // rectangle, which the next auto-save writes.
        auto picker = [&] {
            auto found = test_support::run_child(
                "/usr/bin/xdotool", { "search", "--onlyvisible", "--name", "Zevrat Screen Picker" }, tools());
            return found.out.substr(0, found.out.find('\n'));
        };
        ASSERT_TRUE(eventually([&] { return !picker().empty(); })) << m_main->printed();
        EXPECT_TRUE(visible_windows().empty());
        // The picker's page shows its guide before it takes a drag.
        ASSERT_TRUE(eventually([&] {
            return shell("import -silent -window root -crop 400x780+760+150 -depth 8 txt:- | grep -q '#FFFFFF'", tools())
                == 0;
        }));
        ASSERT_EQ(shell("xdotool mousemove 100 100 mousedown 1 mousemove 300 250 mousemove 500 400 mouseup 1", tools()), 0);
        ASSERT_TRUE(eventually([&] {
            return shell("import -silent -window root -crop 400x80+100+400 -depth 8 txt:- | grep -q '#FFFFFF'", tools())
                == 0;
        }));
        ASSERT_EQ(shell("xdotool windowfocus --sync " + picker() + " key Return", tools()), 0);
        ASSERT_TRUE(reaches("region_bound"));
        auto configuration = [&] {
            return query("SELECT preferred_source_configuration FROM project_sources WHERE name = 'Screen'");
        };
        EXPECT_TRUE(eventually([&] { return configuration().find("\"region\"") != std::string::npos; }, 30s));
        EXPECT_NE(configuration().find(R"("x":100,"y":100,"width":400,"height":300)"), std::string::npos)
            << configuration();
        EXPECT_TRUE(eventually([&] { return visible_windows() == std::vector<std::string> { main_window }; }));

        // A 100 MB message during the take is refused unread, once, and the
        // stop sent right after it still lands: the take ends and the name
        // stays.
        open_gate("stop");
        std::string const stopped = "Received event: 'desktop.step.stopped after ";
        ASSERT_TRUE(eventually([&] { return m_main->printed().find(stopped) != std::string::npos; }))
            << m_main->printed();
        auto const printed = m_main->printed();
        auto const after = printed.substr(printed.find(stopped) + stopped.size());
        std::string const refused = "Refused an IPC message of ";
        auto const refusal = printed.find(refused);
        ASSERT_NE(refusal, std::string::npos) << printed;
        // Parsed, such a message held the stop for seconds; refused unread
        // it costs the engine's own copying (about 0.6 s in the dev build).
        // The bound is the fault's, not a timing: a loaded machine stays
        // well within it.
        auto const stop_ms = std::stol(after);
        ::testing::Test::RecordProperty("stop_ms", static_cast<int>(stop_ms));
        EXPECT_LT(stop_ms, 5000) << printed.substr(refusal, 20000);
        EXPECT_EQ(printed.find(refused, refusal + 1), std::string::npos);
        EXPECT_GT(std::stoull(printed.substr(refusal + refused.size())), 100ull * 1024 * 1024);
        EXPECT_TRUE(eventually([&] { return query("SELECT count(*) FROM takes WHERE ended_at IS NOT NULL") == "1\n"; }, 30s));
        EXPECT_LT(std::stoul(query("SELECT length(name) FROM projects")), 1000u);

        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(), 0) << m_main->printed();
    }

    // Four pickers asked for, then the project renamed: one picker shows,
    // the program saves the name and exits at SIGTERM in its time, and no
    // picker (nor a web process of its pages) stays. Killed, the program
    // takes its one open picker with it.
    TEST_F(EffectsProcess, PickersEndWithTheProgram)
    {
        fs::create_directories(m_project);
        start(fmt::format("const projectFolder = \"{}\";\n{}", m_project.string(), picker_steps));
        ASSERT_TRUE(reaches("asked"));
        ASSERT_TRUE(eventually([&] { return pickers().size() == 1; })) << m_main->printed();
        auto const picker = pickers().front();
        auto const pages = children_of(picker);
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(), 0) << m_main->printed();
        auto const printed = m_main->printed();
        // The runtime ended within the 5 s limit, polled every 100 ms.
        std::size_t waits = 0;
        for (auto at = printed.find("Waiting for runtime to shutdown..."); at != std::string::npos;
             at = printed.find("Waiting for runtime to shutdown...", at + 1))
            ++waits;
        EXPECT_LT(waits, 50u) << printed;
        EXPECT_EQ(query("SELECT name FROM projects"), "Renamed beside the pickers\n");
        EXPECT_TRUE(eventually([&] { return pickers().empty() && !alive(picker); }, 3s));
        for (auto page : pages)
            EXPECT_TRUE(eventually([&] { return !alive(page); }, 3s)) << page;
        ASSERT_TRUE(eventually([&] { return running_copies().empty(); }));

        open_gate("kill");
        start_again();
        ASSERT_TRUE(reaches("asked"));
        ASSERT_TRUE(eventually([&] { return pickers().size() == 1; })) << m_main->printed();
        auto const killed_with = pickers().front();
        m_main->kill();
        ASSERT_NE(m_main->wait_exit(), -1);
        EXPECT_TRUE(eventually([&] { return !alive(killed_with); }, 3s));
        ASSERT_TRUE(eventually([&] { return running_copies().empty(); }));
    }

}
}
