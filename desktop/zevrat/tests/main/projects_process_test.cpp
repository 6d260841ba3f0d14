// A project's life through the real program, driven from the page: created
// from a template with the quick-recording intent, renamed, undone and redone,
// duplicated, recorded into and stopped, its folder moved by the user, the
// take exported from there as a video with noise
// cancelling asked for and no model files, its medias and its copy (while a
// take is recorded into it, which ends) deleted once the user confirms in the
// native box (and kept when the box is dismissed),
// and every open project saved with its last name when SIGTERM asks the
// application to exit.

#include "page_steps.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/shell.hpp>

#include <fmt/format.h>

#include <map>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    constexpr char const* project_steps = R"js(
// What reaches the page after a command, patches and history alike.
const seen = [];
const seenWaiting = [];
if (stepsActive) {
  window.zevrat.ipc.addMessageListener((message) => {
    if (message && (message.kind === "StorePatch" || message.kind === "HistoryUpdate")) {
      seen.push(message);
      for (const resolve of seenWaiting.splice(0)) resolve();
    }
  });
}
// Sends `command` and waits for the project's next history update and a
// store patch holding `text`; tells which came first, and the two counts.
async function historyAfter(projectId, command, text) {
  seen.length = 0;
  window.zevrat.ipc.send(command);
  for (;;) {
    const history = seen.findIndex((m) => m.kind === "HistoryUpdate" && m.project_id === projectId);
    const patch = seen.findIndex((m) => m.kind === "StorePatch" && JSON.stringify(m.records).includes(text));
    if (history >= 0 && patch >= 0) {
      const counts = seen[history].undo + "/" + seen[history].redo;
      return (patch < history ? "patch then history " : "history then patch ") + counts;
    }
    await new Promise((resolve) => seenWaiting.push(resolve));
  }
}
const projectScope = (id) => ({ kind: "Project", project_id: id });
const rename = (id, name, interaction) =>
  ({ kind: { kind: "project.name.update", name }, scope: projectScope(id), interaction });
async function created(known) {
  return until((s) => Object.values(s.root.projects).find((p) => !known.includes(p.id)));
}

steps(async () => {
  // A quick recording opens on the recorder tool; a plain creation beside it.
  send({ kind: "request.project.create", template: "empty", intent: { kind: "QuickRecording" } });
  const first = await created([]);
  await until((s) => s.root.projects[first.id].active_tool.kind === "Record");
  report("record_tool");
  send({ kind: "request.project.create" });
  const second = await created([first.id]);
  report("second_created");

  // One interaction: its rename, undone and redone.
  const original = first.name;
  const bound = await until((s) => {
    const sources = Object.values(s.root.projects[first.id].sources);
    return sources.length === 3 && sources.every((source) => source.binded_source) ? sources : null;
  });
  report("renamed " + await historyAfter(first.id, rename(first.id, "Renamed", 7), "Renamed"));
  await until((s) => s.root.projects[first.id].name === "Renamed");
  report("undone " + await historyAfter(first.id, { kind: { kind: "request.undo" }, scope: projectScope(first.id) }, original));
  await until((s) => s.root.projects[first.id].name === original);
  report("redone " + await historyAfter(first.id, { kind: { kind: "request.redo" }, scope: projectScope(first.id) }, "Renamed"));
  await until((s) => s.root.projects[first.id].name === "Renamed");
  await gate("saved");

  send({ kind: "request.project.duplicate", project_id: first.id });
  const copy = await created([first.id, second.id]);
  report("duplicated");

  // A recording into a scene of the first project, with the recorder open.
  const scene = "5c0e2d0a-8f1b-4b8e-9d6a-3f2b1c0d9e8f";
  send({ kind: "project.scene.create",
    scene: { id: scene, seq: bound[0].seq, takes: {}, timeline: { segments: {} } } }, projectScope(first.id));
  await until((s) => s.root.projects[first.id].scenes[scene]);
  send({ kind: "settings.preferred_video_encoder.update", preferred_video_encoder: { kind: "Hardware" } });
  await until((s) => s.root.settings.preferred_video_encoder.kind === "Hardware");
  send({ kind: "request.recorder.open",
    target: { project_id: first.id, scene_id: scene, sources: bound.map((source) => source.id) } });
  const previewed = await recorderPreviews(first.id);
  send({ kind: "request.recorder.start_recording" });
  const take = await until((s) => {
    const p = s.root.projects[first.id];
    const takes = Object.values(p.scenes[scene].takes);
    const medias = Object.values(p.medias);
    return takes.length === 1 && medias.length === 3 && medias.every((media) => media.status.kind === "Recording")
      ? takes[0] : null;
  });
  report("recording");
  await gate("recording_seen");

  send({ kind: "request.recorder.stop_recording", close_recorder: true, show_preview: true });
  await until((s) => {
    const p = s.root.projects[first.id];
    return !s.root.recorder.active_take && p.scenes[scene].takes[take.id].ended_at
      && p.take_preview_dialog && p.take_preview_dialog.take_id === take.id
      && s.root.recorder.status.kind === "Ready"
      && Object.values(p.medias).every((media) => media.status.kind !== "Recording");
  });
  unpreview(previewed);
  report("stopped");

  // The user moves the project's folder: the take recorded before the move
  // is found at the new place, and the recent projects name it, with no
  // reopen.
  await gate("moved");
  await until((s) => Object.values(s.root.projects[first.id].medias)
      .every((media) => media.location && media.location.includes("/Moved first/medias/"))
    && s.root.app.activity.recent_projects[first.id].path.endsWith("/Moved first"));
  report("followed");

  // The take on the scene's timeline, its microphone clip asking for the
  // deep filter at full strength, which this build has no model files for:
  // exported as a video, unfiltered.
  await until((s) => Object.values(s.root.projects[first.id].medias)
    .every((media) => media.status.kind === "Ready" && media.duration));
  send({ kind: "project.timeline.take.add_to_scene", take_scene_id: scene, take_id: take.id, replace_matching: false },
    { kind: "Scene", scene_id: scene, project_id: first.id });
  const voice = await until((s) => Object.values(s.root.projects[first.id].scenes[scene].timeline.segments)
    .find((segment) => segment.kind.kind === "AudioClip"));
  const selection = [{ scene_id: scene, segment_id: voice.id }];
  send({ kind: "project.timeline.audio.noise_cancelling.mode.update", mode: { kind: "Quality" }, selection },
    projectScope(first.id));
  send({ kind: "project.timeline.audio.noise_cancelling.strength.update", strength: 1, selection },
    projectScope(first.id));
  await until((s) => {
    const kind = s.root.projects[first.id].scenes[scene].timeline.segments[voice.id].kind;
    return kind.noise_cancelling_filter === 1 && kind.noise_cancelling_mode && kind.noise_cancelling_mode.kind === "Quality";
  });
  send({ kind: "request.project.export_video" }, projectScope(first.id));
  report("export_asked");
  const exported = await until((s) => Object.values(s.root.app.notifications)
    .find((n) => n.title.startsWith("Export") && n.kind.kind !== "Info"));
  report("export " + exported.title + (exported.description ? ": " + exported.description : ""));

  // Each deletion twice: the box dismissed first, then confirmed.
  for (const answer of ["dismissed", "confirmed"]) {
    await gate("contents_" + answer);
    send({ kind: "request.project.contents.delete", delete_medias: true, delete_takes: false }, projectScope(first.id));
    report("contents_asked_" + answer);
  }
  await until((s) => Object.keys(s.root.projects[first.id].medias).length === 0);
  report("medias_gone");
  // A take being recorded into the copy when it is deleted.
  const copyScene = "6d1f3e1b-9a2c-4c9f-8e7b-4a3c2d1e0f9a";
  const copySources = Object.values((await until((s) => s.root.projects[copy.id])).sources);
  send({ kind: "project.scene.create",
    scene: { id: copyScene, seq: copySources[0].seq, takes: {}, timeline: { segments: {} } } }, projectScope(copy.id));
  await until((s) => s.root.projects[copy.id].scenes[copyScene]);
  send({ kind: "request.recorder.open",
    target: { project_id: copy.id, scene_id: copyScene, sources: copySources.map((source) => source.id) } });
  await until((s) => s.root.recorder.active_target && s.root.recorder.active_target.project_id === copy.id
    && Object.values(s.root.projects[copy.id].sources).every((source) => source.binded_source));
  const copyPreviewed = await recorderPreviews(copy.id);
  send({ kind: "request.recorder.start_recording" });
  await until((s) => Object.values(s.root.projects[copy.id].scenes[copyScene].takes).length === 1
    && s.root.recorder.status.kind === "Recording");
  report("copy_recording");
  for (const answer of ["dismissed", "confirmed"]) {
    await gate("delete_" + answer);
    send({ kind: "request.project.delete", project_id: copy.id });
    report("delete_asked_" + answer);
  }
  await until((s) => !s.root.projects[copy.id]);
  report("copy_gone");
  // Its take ended with the deletion, and the user was told.
  await until((s) => !s.root.recorder.active_take && s.root.recorder.status.kind !== "Recording"
    && Object.values(s.root.app.notifications).some((n) => n.title === "Recording ended"));
  unpreview(copyPreviewed);
  report("copy_take_ended");

  // Last names, not yet saved when the application is asked to exit.
  send({ kind: "project.name.update", name: "Last first" }, projectScope(first.id));
  send({ kind: "project.name.update", name: "Last second" }, projectScope(second.id));
  await until((s) => s.root.projects[first.id].name === "Last first" && s.root.projects[second.id].name === "Last second");
  report("last_names");
});
)js";

    class ProjectsProcess : public MainWithPage {
    protected:
        fs::path projects() const { return m_home.path() / "Zevrat Projects"; }

        static std::string query(fs::path const& folder, std::string const& sql)
        {
            return test_support::sqlite3_shell(folder / "project.zvproj", sql);
        }

        // The folders that hold a project file.
        std::vector<fs::path> folders() const
        {
            std::vector<fs::path> found;
            if (fs::exists(projects()))
                for (auto const& entry : fs::directory_iterator(projects()))
                    if (fs::exists(entry.path() / "project.zvproj"))
                        found.push_back(entry.path());
            return found;
        }

        // Each project folder by the name its file holds.
        std::map<std::string, fs::path> by_name() const
        {
            std::map<std::string, fs::path> found;
            for (auto const& folder : folders()) {
                auto name = query(folder, "SELECT name FROM projects");
                if (!name.empty() && name.back() == '\n')
                    name.pop_back();
                found[name] = folder;
            }
            return found;
        }

        bool saved_as(std::string const& name) const
        {
            return eventually([&] { return by_name().contains(name); }, 30s);
        }

        // The X id of the visible window named `title`, or nothing.
        std::string window_named(std::string const& title) const
        {
            auto found = test_support::run_child(
                "/usr/bin/xdotool", { "search", "--onlyvisible", "--name", title }, tools());
            return found.out.substr(0, found.out.find('\n'));
        }

        // Presses `key` in the confirmation box named `title`, which takes
        // the keyboard under the pointer (no window manager runs).
        ::testing::AssertionResult answer(std::string const& title, std::string const& key) const
        {
            std::string box;
            if (!eventually([&] { return !(box = window_named(title)).empty(); }))
                return ::testing::AssertionFailure() << "no box " << title << "\n" << m_main->printed();
            if (shell(fmt::format("xdotool mousemove --window {0} 20 20 windowfocus --sync {0} key {1}", box, key), tools()) != 0)
                return ::testing::AssertionFailure() << "xdotool failed";
            if (!eventually([&] { return window_named(title).empty(); }))
                return ::testing::AssertionFailure() << "the box stayed after " << key;
            return ::testing::AssertionSuccess();
        }

        static std::size_t entries_in(fs::path const& folder)
        {
            if (!fs::exists(folder))
                return 0;
            return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        }
    };

    TEST_F(ProjectsProcess, CreateEditRecordDeleteAndExit)
    {
        // The export dialog starts in the user's Videos folder.
        fs::create_directories(m_home.path() / "Videos");
        // GTK's file chooser, once shown, leaves one 16 KiB block that GLib
        // allocated and nothing points to at exit (also when the dialog is
        // cancelled). The system's GLib has no frame pointers, so the leak
        // check sees no caller beyond GLib's allocator: only GLib can be
        // named, for this test's processes alone.
        auto const suppressions = m_home.path() / "lsan.supp";
        test_support::write_file(suppressions, "leak:libglib-2.0.so\n");
        start(project_steps, { { "LSAN_OPTIONS", "suppressions=" + suppressions.string() } });
        ASSERT_TRUE(m_main->wait_for("Received event: 'desktop.test_page_ready'")) << m_main->printed();
        auto main_window = visible_windows();
        ASSERT_EQ(main_window.size(), 1u) << m_main->printed();

        // Both new projects are folders of their own under the home folder's
        // projects folder, each with a project file sqlite3 reads.
        ASSERT_TRUE(reaches("record_tool"));
        ASSERT_TRUE(reaches("second_created"));
        ASSERT_TRUE(eventually([&] { return folders().size() == 2u; }, 30s)) << m_main->printed();
        for (auto const& folder : folders())
            EXPECT_EQ(query(folder, "SELECT count(*) FROM project_sources"), "3\n") << folder;

        // The rename, its undo and its redo each reach the page as a patch
        // and the history's counts: the new depth comes with a recorded
        // command, a replay's records before the counts they leave. One
        // interaction is one step back.
        ASSERT_TRUE(reaches("renamed history then patch 1/0"));
        ASSERT_TRUE(reaches("undone patch then history 0/1"));
        ASSERT_TRUE(reaches("redone patch then history 1/0"));
        ASSERT_TRUE(saved_as("Renamed")) << m_main->printed();
        auto const first = by_name().at("Renamed");
        open_gate("saved");

        // The copy is a new folder whose file names it after the source.
        ASSERT_TRUE(reaches("duplicated"));
        ASSERT_TRUE(saved_as("Copy of Renamed")) << m_main->printed();
        auto const copy = by_name().at("Copy of Renamed");
        EXPECT_NE(copy, first);

        // Recording with the recorder shown; the stop closes it and the take's
        // end reaches the file.
        ASSERT_TRUE(reaches("recording"));
        ASSERT_TRUE(eventually([&] {
            auto now = visible_windows();
            return now.size() == 1u && now != main_window;
        })) << m_main->printed();
        auto medias = first / "medias";
        auto written = [&] {
            if (entries_in(medias) != 4u)
                return false;
            for (auto const& file : fs::directory_iterator(medias))
                if (fs::file_size(file.path()) == 0)
                    return false;
            return true;
        };
        ASSERT_TRUE(eventually(written, 30s)) << m_main->printed();
        open_gate("recording_seen");
        ASSERT_TRUE(reaches("stopped"));
        EXPECT_TRUE(eventually([&] { return visible_windows() == main_window; })) << m_main->printed();
        EXPECT_TRUE(eventually([&] { return query(first, "SELECT count(*) FROM takes WHERE ended_at > started_at") == "1\n"; }, 30s))
            << query(first, "SELECT started_at, ended_at FROM takes");

        // Moved while open: followed within a tick, and everything after
        // acts on the new place.
        auto const moved = projects() / "Moved first";
        fs::rename(first, moved);
        medias = moved / "medias";
        open_gate("moved");
        ASSERT_TRUE(reaches("followed", 60s)) << m_main->printed();

        // The take exported with its microphone clip asking for noise
        // cancelling and no model files beside the program: Save in the
        // dialog (which takes it once its folder has loaded), then a
        // complete file with both streams, and the clip named once.
        ASSERT_TRUE(reaches("export_asked"));
        std::string const export_box = "^Export Video$";
        std::string dialog;
        ASSERT_TRUE(eventually([&] { return !(dialog = window_named(export_box)).empty(); })) << m_main->printed();
        auto saved = [&] {
            shell(fmt::format("xdotool mousemove --window {0} 20 20 windowfocus --sync {0} key Return", dialog), tools());
            return eventually([&] { return window_named(export_box).empty(); }, 1s);
        };
        ASSERT_TRUE(eventually(saved, 20s)) << "the save dialog stayed";
        ASSERT_TRUE(reaches("export Export complete", 180s));
        auto const film = m_home.path() / "Videos" / "Renamed.mp4";
        ASSERT_TRUE(fs::exists(film)) << m_main->printed();
        std::map<std::string, double> lengths;
        auto const probed = media_test_support::probe(film);
        for (auto const& stream : probed["streams"])
            lengths[stream["codec_type"].get<std::string>()] = std::stod(stream["duration"].get<std::string>());
        ASSERT_EQ(lengths.size(), 2u);
        EXPECT_GT(lengths["video"], 0.0);
        EXPECT_NEAR(lengths["audio"], lengths["video"], 0.1);
        auto const printed = m_main->printed();
        EXPECT_EQ(printed.find("Encoder has not been initialized"), std::string::npos);
        auto const unfiltered = printed.find("asks for noise cancelling; it is exported unfiltered");
        EXPECT_NE(unfiltered, std::string::npos) << printed;
        EXPECT_EQ(printed.find("asks for noise cancelling; it is exported unfiltered", unfiltered + 1), std::string::npos);

        // Escape keeps the medias; OK removes every file of `medias/`.
        std::string const contents_box = "^Delete ALL medias\\?$";
        open_gate("contents_dismissed");
        ASSERT_TRUE(reaches("contents_asked_dismissed"));
        ASSERT_TRUE(answer(contents_box, "Escape"));
        EXPECT_GT(entries_in(medias), 0u);
        open_gate("contents_confirmed");
        ASSERT_TRUE(reaches("contents_asked_confirmed"));
        ASSERT_TRUE(answer(contents_box, "Return"));
        ASSERT_TRUE(reaches("medias_gone"));
        // The project is saved without its medias before their files go, so
        // the page may hear of it before the last removal.
        EXPECT_TRUE(eventually([&] { return entries_in(medias) == 0u; })) << entries_in(medias) << " files left";
        EXPECT_TRUE(fs::exists(copy / "project.zvproj"));

        // The same for the copy itself, while a take is recorded into it:
        // the take ends, and the user is told.
        ASSERT_TRUE(reaches("copy_recording")) << m_main->printed();
        std::string const delete_box = "^Delete project\\?$";
        open_gate("delete_dismissed");
        ASSERT_TRUE(reaches("delete_asked_dismissed"));
        ASSERT_TRUE(answer(delete_box, "Escape"));
        EXPECT_TRUE(fs::exists(copy / "project.zvproj"));
        open_gate("delete_confirmed");
        ASSERT_TRUE(reaches("delete_asked_confirmed"));
        ASSERT_TRUE(answer(delete_box, "Return"));
        ASSERT_TRUE(reaches("copy_gone"));
        ASSERT_TRUE(reaches("copy_take_ended")) << m_main->printed();
        EXPECT_TRUE(eventually([&] { return !fs::exists(copy); })) << m_main->printed();
        EXPECT_TRUE(fs::exists(moved / "project.zvproj"));

        // SIGTERM right after the renames: closing saves both before the exit.
        ASSERT_TRUE(reaches("last_names"));
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(), 0) << m_main->printed();
        auto last = by_name();
        EXPECT_EQ(last.size(), 2u);
        EXPECT_EQ(last["Last first"], moved);
        EXPECT_TRUE(last.contains("Last second")) << m_main->printed();
    }

}
}
