// `zevrat main` killed in the first second of a take, as a crash or a power
// cut would end it, then started again on the same project: the take, its
// medias and the scene made just before are in the project file, and each
// media is recovered from what its file holds (a screen the capture had not
// yet written a byte of is told as such). The first start makes the
// project's folder, parents included, as `create_if_not_exist` asks. Killed
// as "Delete ALL medias" removes its first file, or right after a take that
// its project refuses (`medias` a file) starts, the next open lists no media
// whose file went and none as `Recording`. A video export killed with main
// leaves no partial; one whose task worker is stuck in a read ends, once
// cancelled from its notification, within seconds, with no partial either.

#include "../main/page_steps.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // What both scripts below start with (after the preludes, whose
    // openForATake makes the project and opens the recorder on it):
    //   again()        whether this is a later start (gate "again" open);
    //   reopen(empty)  opens the project again and reports its scenes, takes
    //                  and medias once every media has settled (and, unless
    //                  `empty`, once it has medias), or "failed: <error>"
    //                  when the open fails (with " (told: Project deleted)"
    //                  when the user was told a cut-short deletion ended).
    constexpr char const* take_common = R"js(
const projectPath = %PROJECT%;
const takeScene = "8d3c1f0e-6a2b-4c5d-9e8f-7a6b5c4d3e2f";
async function again() {
  try { return (await fetch("gates/again", { cache: "no-store" })).ok; } catch (error) { return false; }
}
async function reopen(empty) {
  send({ kind: "request.project.open", project_path: projectPath, create_if_not_exist: false });
  const p = await until((s) => {
    const failed = Object.values(s.root.project_loading_sessions).find((l) => l.status.kind === "Error");
    if (failed) {
      const told = Object.values(s.root.app.notifications).some((n) => n.title === "Project deleted");
      return { failed: failed.status.error + (told ? " (told: Project deleted)" : "") };
    }
    const p = only(s);
    const medias = p ? Object.values(p.medias) : [];
    return p && (empty || medias.length) && medias.every((m) => m.status.kind === "Ready" || m.status.kind === "Error")
      ? p : null;
  });
  if (p.failed)
    return report("reopened failed: " + p.failed);
  const scenes = Object.values(p.scenes);
  const takes = scenes.flatMap((scene) => Object.values(scene.takes));
  const medias = Object.values(p.medias).map((m) => m.id + ":" + m.status.kind + (m.duration > 0 ? "+" : "")
    + (m.status.kind === "Error" ? "(" + m.status.error + ")" : "")).sort();
  report("reopened " + scenes.length + " " + takes.length + " " + medias.join(","));
}
)js";

    // The first start records into a new project; a later one reopens it.
    constexpr char const* take_steps = R"js(
steps(async () => {
  if (await again())
    return reopen(false);
  await startTake(projectPath, takeScene);
  await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
  report("recording");
});
)js";

    // A take into a new project, then, by `%CASE%`: "delete" stops it once
    // it records, waits for its medias to be Ready and asks to delete all
    // medias, "delete_project" the same but asks to delete the project, and
    // "export" puts the take on its scene's timeline and asks to export the
    // project as a video ("export_asked"); "export_cancelled" does the same
    // with a take of 4 s, then, at the gate "cancel", presses the export
    // notification's Cancel and reports the notification's end ("export
    // <title>"); "refused" starts it once the test has made `medias` a file
    // (gate "refuse"). A later start reopens the project, which may then
    // have no media, or be gone.
    constexpr char const* interrupted_steps = R"js(
const kind = %CASE%;
steps(async () => {
  if (await again())
    return reopen(true);
  const project = await openForATake(projectPath, takeScene);
  if (kind === "refused") {
    report("bound");
    await gate("refuse");
    send({ kind: "request.recorder.start_recording" });
    await until((s) => Object.values(only(s).medias).length === 3);
    report("started");
    return;
  }
  send({ kind: "request.recorder.start_recording" });
  await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
  await pause(kind === "export_cancelled" ? 4000 : 1500);
  send({ kind: "request.recorder.stop_recording" });
  await until((s) => Object.values(only(s).medias).every((m) => m.status.kind === "Ready" && m.duration > 0));
  report("ready");
  if (kind === "delete_project") {
    send({ kind: "request.project.delete", project_id: project });
  } else if (kind === "export" || kind === "export_cancelled") {
    const take = Object.values(only(await snapshot()).scenes[takeScene].takes)[0];
    send({ kind: "project.timeline.take.add_to_scene", take_scene_id: takeScene, take_id: take.id, replace_matching: false },
      { kind: "Scene", scene_id: takeScene, project_id: project });
    await until((s) => Object.values(only(s).scenes[takeScene].timeline.segments).length > 0);
    send({ kind: "request.project.export_video" }, { kind: "Project", project_id: project });
    report("export_asked");
    if (kind === "export_cancelled") {
      const cancel = await until((s) => Object.values(s.root.app.notifications)
        .filter((n) => n.title === "Exporting video...")
        .flatMap((n) => n.actions.filter((action) => action.label === "Cancel"))[0]);
      await gate("cancel");
      window.zevrat.ipc.send(cancel.command);
      // The progress notification becomes the export's end: a cancel is
      // told as Info, a failure as one.
      const ended = await until((s) => Object.values(s.root.app.notifications)
        .find((n) => n.title === "Export cancelled" || n.title === "Export failed"));
      report("export " + ended.title);
    }
  } else {
    send({ kind: "request.project.contents.delete", delete_medias: true, delete_takes: false },
      { kind: "Project", project_id: project });
  }
});
)js";

    class KilledMain : public MainWithPage {
    protected:
        // What the steps of the next start reported of the reopened project.
        std::optional<std::string> reopened_report() { return report_of_next_start("reopened"); }

        // Saves in the file dialog "Export Video", which takes it once its
        // folder has loaded; false when the dialog stayed.
        bool saved_in_export_dialog()
        {
            auto saved = [&] {
                if (!confirm(tools(), "^Export Video$"))
                    return false;
                std::this_thread::sleep_for(1s);
                auto listed = test_support::run_child(
                    "/usr/bin/xdotool", { "search", "--onlyvisible", "--name", "^Export Video$" }, tools());
                return listed.out.empty();
            };
            return eventually(saved, 30s);
        }
    };

    // Whether a take's file got any of its samples before the kill: a sound
    // file past its header, a video with a fragment (its headers come first).
    bool holds_samples(fs::path const& file)
    {
        if (file.extension() == ".wav")
            return fs::file_size(file) > 44;
        return test_support::read_file(file).find("moof") != std::string::npos;
    }

    // Whether the program has saved its project since it told it would save
    // it at once for a new take.
    bool saved_for_the_take(std::string const& printed)
    {
        auto const asked = printed.find("A take was added, saving the project at once");
        return asked != std::string::npos && printed.find("Project saved.", asked) != std::string::npos;
    }

    // Killed 0.5 s and 1 s after the capture reported the take recording,
    // before the 5 s auto-save could have run. The count starts once the
    // save the take's start asked for is done: on a busy machine it may end
    // well after the capture has started.
    TEST_F(KilledMain, ATakeKilledInItsFirstSecondIsRecovered)
    {
        for (auto killed_after : { std::chrono::milliseconds(500), std::chrono::milliseconds(1000) }) {
            SCOPED_TRACE(killed_after.count());
            test_support::TempDir place("killed-take");
            auto const project = place.path() / "made" / "for the take" / "project";
            std::string steps = std::string(take_steps_prelude) + take_common + take_steps;
            steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
            if (!m_main) {
                start(steps);
            } else {
                fs::remove(bundle() / "gates" / "again");
                test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + steps);
                start_again();
            }
            ASSERT_TRUE(reaches("recording", 120s));
            ASSERT_TRUE(eventually([&] { return saved_for_the_take(m_main->printed()); }))
                << "the take's start was not saved:\n"
                << m_main->printed();
            std::this_thread::sleep_for(killed_after);
            m_main->kill();
            ASSERT_NE(m_main->wait_exit(), -1);
            // Its services end with it; nothing writes the files any more.
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
            auto const medias = project / "medias";
            ASSERT_TRUE(fs::is_directory(medias));

            // The file holds the scene, the take and its three medias.
            auto const database = project / "project.zvproj";
            EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM scenes"), "1\n");
            EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM takes"), "1\n");
            EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM medias"), "3\n");

            // Each media with what its file holds: all of it repaired, or,
            // when the capture was cut short before writing anything, an
            // error that says so.
            std::map<std::string, std::string> outcomes;
            for (auto const& file : fs::directory_iterator(medias)) {
                if (file.path().extension() == ".cursor")
                    continue;
                outcomes[file.path().stem().string()] = holds_samples(file.path())
                    ? "Ready+"
                    : "Error(Nothing of the recording was written before it was cut short)";
            }
            ASSERT_EQ(outcomes.size(), 3u);
            std::string expected;
            for (auto const& [id, outcome] : outcomes)
                expected += (expected.empty() ? "" : ",") + id + ":" + outcome;

            auto const line = reopened_report();
            ASSERT_TRUE(line);
            EXPECT_EQ(*line, "1 1 " + expected);
        }
    }

    // Killed as "Delete ALL medias" removes its first file: the project was
    // saved without the medias before any went, and the next open removes
    // the rest, so no media is listed whose file is gone and `medias` holds
    // no file of theirs. Killed 0, 0.1 and 0.3 s after "Delete project" is
    // confirmed (its removals slowed, so that the kill falls among them): at
    // the next open the project is gone whole, or whole with its files.
    // Killed right after a take its project refuses starts: at the next
    // open (`medias` still a file) every media of the take is Error saying
    // why, none `Recording`.
    TEST_F(KilledMain, AnInterruptedDeletionOrRefusedTakeEndsReadable)
    {
        struct Case {
            std::string steps; // "delete" or "refused"
            std::string name;
            // What the test does once the steps reported `ready` or `bound`,
            // up to the kill.
            std::function<void(fs::path const& project)> until_kill;
            std::function<void(fs::path const& project, std::string const& reopened)> check;
        };
        // Makes the take's sound file in `project` a large one, 288 MiB
        // written out (its removal frees that much of the disk), and gives
        // its name. What follows the sound in it is no part of it.
        auto make_large = [](fs::path const& project) {
            std::string name;
            for (auto const& file : fs::directory_iterator(project / "medias"))
                if (file.path().extension() == ".wav")
                    name = file.path().filename().string();
            EXPECT_FALSE(name.empty());
            std::ofstream out(project / "medias" / name, std::ios::binary | std::ios::app);
            std::string const block(1 << 20, '\0');
            for (int i = 0; i < 288 && out; ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            out.close();
            EXPECT_TRUE(out) << "could not write " << name;
            return name;
        };
        // Kills main as soon as the entry `name` of `folder` (any entry when
        // empty) is removed, once the deletion (of the medias, or with
        // `project` of the project) is confirmed. With `large`, the take's
        // sound file is made large first, and an empty `name` of `medias`
        // waits for that file's removal.
        auto kill_at_removal = [&](fs::path const& folder, std::string name, bool project = false, bool large = false) {
            ASSERT_TRUE(reaches("ready", 120s));
            if (large) {
                auto const big = make_large(folder.filename() == "medias" ? folder.parent_path() : folder);
                if (name.empty())
                    name = big;
            }
            int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_DELETE), 0);
            ASSERT_TRUE(confirm(tools(), project ? "^Delete project\\?$" : "^Delete ALL medias\\?$"));
            bool seen = false;
            alignas(inotify_event) char buffer[1 << 14];
            for (auto until = std::chrono::steady_clock::now() + 60s; !seen && std::chrono::steady_clock::now() < until;) {
                pollfd ready { watch, POLLIN, 0 };
                if (::poll(&ready, 1, 100) != 1)
                    continue;
                auto got = ::read(watch, buffer, sizeof buffer);
                for (char* at = buffer; got > 0 && at < buffer + got;) {
                    auto const* event = reinterpret_cast<inotify_event const*>(at);
                    seen = seen || name.empty() || (event->len > 0 && name == event->name);
                    at += sizeof(inotify_event) + event->len;
                }
            }
            m_main->kill();
            ::close(watch);
            ASSERT_TRUE(seen) << "nothing was removed\n" << m_main->printed();
        };
        // Whole or undone: no media, and no file left in `medias`; or every
        // media Ready, each with its file, and no other file there.
        auto whole_or_undone = [](fs::path const& project, std::string const& reopened) {
            ASSERT_EQ(reopened.substr(0, 4), "1 1 ") << reopened;
            std::set<std::string> listed;
            for (std::size_t from = 4; from < reopened.size();) {
                auto end = std::min(reopened.find(',', from), reopened.size());
                auto media = reopened.substr(from, end - from);
                EXPECT_TRUE(media.ends_with(":Ready+")) << reopened;
                listed.insert(media.substr(0, media.find(':')));
                from = end + 1;
            }
            EXPECT_TRUE(listed.empty() || listed.size() == 3u) << reopened;
            std::set<std::string> owners;
            for (auto const& file : fs::directory_iterator(project / "medias")) {
                auto name = file.path().filename().string();
                owners.insert(name.substr(0, name.find('.')));
                EXPECT_TRUE(listed.contains(name.substr(0, name.find('.')))) << "left: " << name;
            }
            EXPECT_EQ(owners, listed);
            EXPECT_FALSE(fs::exists(project / "project.zvproj.removing"));
        };
        // Kills main `after` the user confirmed "Delete project?" (with
        // `large` of a project whose sound file was made large).
        auto kill_after_confirmation = [&](fs::path const& project, std::chrono::milliseconds after, bool large = false) {
            ASSERT_TRUE(reaches("ready", 120s));
            if (large)
                make_large(project);
            ASSERT_TRUE(confirm(tools(), "^Delete project\\?$"));
            std::this_thread::sleep_for(after);
            m_main->kill();
        };
        // Whether the project's folder was still there when main had been
        // killed.
        bool left_at_kill = false;
        // Gone whole, or whole with its files: never open without them. A
        // deletion the kill cut short is finished by the next open, which
        // tells the user so.
        auto gone_or_whole = [&](fs::path const& project, std::string const& reopened) {
            if (reopened.starts_with("failed: ")) {
                EXPECT_FALSE(fs::exists(project)) << reopened;
                if (left_at_kill)
                    EXPECT_NE(reopened.find("(told: Project deleted)"), std::string::npos) << reopened;
                return;
            }
            EXPECT_NE(reopened.find(":Ready+"), std::string::npos) << reopened;
            whole_or_undone(project, reopened);
        };
        std::vector<Case> cases {
            { "delete", "as the save without the medias ends",
                [&](fs::path const& project) { kill_at_removal(project, "project.zvproj-journal"); }, whole_or_undone },
            { "delete", "as the first file goes",
                [&](fs::path const& project) { kill_at_removal(project / "medias", ""); }, whole_or_undone },
            { "refused", "right after the start",
                [&](fs::path const& project) {
                    ASSERT_TRUE(reaches("bound", 120s));
                    fs::rename(project / "medias", project / "medias-away");
                    test_support::write_file(project / "medias", "not a folder");
                    open_gate("refuse");
                    ASSERT_TRUE(reaches("started", 60s));
                    // Killed once the take's start is saved: a kill before
                    // that leaves the file as the last save had it, before
                    // the scene.
                    auto const database = project / "project.zvproj";
                    ASSERT_TRUE(eventually(
                        [&] { return test_support::sqlite3_shell(database, "SELECT count(*) FROM medias") == "3\n"; }))
                        << m_main->printed();
                    m_main->kill();
                },
                [](fs::path const& project, std::string const& reopened) {
                    std::string const failed = ":Error(Medias folder not found in path: ";
                    EXPECT_NE(reopened.find((project / "medias").string()), std::string::npos) << reopened;
                    EXPECT_EQ(reopened.substr(0, 4), "1 1 ") << reopened;
                    std::size_t listed = 0;
                    for (std::size_t from = 4; from < reopened.size(); ++listed) {
                        auto end = std::min(reopened.find(',', from), reopened.size());
                        EXPECT_NE(reopened.substr(from, end - from).find(failed), std::string::npos) << reopened;
                        from = end + 1;
                    }
                    EXPECT_EQ(listed, 3u) << reopened;
                } },
        };
        for (auto after : { 0ms, 100ms, 300ms })
            cases.push_back({ "delete_project", fmt::format("{} ms after the confirmation", after.count()),
                [&, after](fs::path const& project) { kill_after_confirmation(project, after); }, gone_or_whole });
        // At each removal in the project folder, the record's (its last
        // entry, before the folder itself goes) included; and so with a
        // large file, killed also as that file goes and 50 ms after the
        // confirmation.
        for (bool large : { false, true }) {
            std::string const with = large ? " with a large file" : "";
            for (std::string entry : { "project.zvproj", ".zvproj.lock", "project.zvproj.deleting" })
                cases.push_back({ "delete_project", "as " + entry + " goes" + with,
                    [&, entry, large](fs::path const& project) { kill_at_removal(project, entry, true, large); },
                    gone_or_whole });
        }
        cases.push_back({ "delete_project", "as the large file goes",
            [&](fs::path const& project) { kill_at_removal(project / "medias", "", true, true); }, gone_or_whole });
        cases.push_back({ "delete_project", "50 ms after the confirmation with a large file",
            [&](fs::path const& project) { kill_after_confirmation(project, 50ms, true); }, gone_or_whole });
        for (auto const& c : cases) {
            SCOPED_TRACE(c.steps + " " + c.name);
            test_support::TempDir place("interrupted");
            auto const project = place.path() / "project";
            std::string steps = std::string(take_steps_prelude) + take_common + interrupted_steps;
            steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
            steps.replace(steps.find("%CASE%"), 6, "\"" + c.steps + "\"");
            if (!m_main) {
                // Each removal in a `medias` waits a second: the kill falls
                // where it is aimed, not after the removals that follow.
                std::string preload = std::string(ZEVRAT_FAKE_CAMERA_LIBRARY) + ":" + ZEVRAT_SLOW_UNLINK_LIBRARY;
                if (char const* previous = std::getenv("LD_PRELOAD"))
                    preload += std::string(":") + previous;
                start(steps, { { "LD_PRELOAD", preload }, { "ZEVRAT_SLOW_UNLINK", "/medias" } });
            } else {
                fs::remove(bundle() / "gates" / "again");
                fs::remove(bundle() / "gates" / "refuse");
                test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + steps);
                start_again();
            }
            c.until_kill(project);
            if (HasFatalFailure()) {
                m_main->kill();
                return;
            }
            ASSERT_NE(m_main->wait_exit(), -1);
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
            left_at_kill = fs::exists(project);

            auto const line = reopened_report();
            ASSERT_TRUE(line);
            std::cout << c.steps << " " << c.name << (left_at_kill ? ", the folder left" : "") << ": "
                      << line->substr(0, 200) << std::endl;
            c.check(project, *line);
        }
    }

    // The hidden partials of exports in `folder`.
    std::vector<std::string> partials_in(fs::path const& folder)
    {
        std::vector<std::string> found;
        for (auto const& entry : fs::directory_iterator(folder)) {
            auto const name = entry.path().filename().string();
            if (name.starts_with(".") && name.find(".part") != std::string::npos)
                found.push_back(name);
        }
        return found;
    }

    // Killed while the export of a take renders: its task worker ends with
    // it, removing its partial, and what a worker could not remove is gone
    // after the next start.
    TEST_F(KilledMain, AKilledExportEndsItsWorkerAndLeavesNoPartial)
    {
        test_support::TempDir place("killed-export");
        auto const project = place.path() / "project";
        auto const videos = m_home.path() / "Videos";
        fs::create_directories(videos);
        std::string steps = std::string(take_steps_prelude) + take_common + interrupted_steps;
        steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
        steps.replace(steps.find("%CASE%"), 6, "\"export\"");
        start(steps);
        ASSERT_TRUE(reaches("export_asked", 180s));
        ASSERT_TRUE(saved_in_export_dialog()) << "the save dialog stayed";
        ASSERT_TRUE(eventually([&] { return !partials_in(videos).empty(); }, 120s)) << m_main->printed();
        m_main->kill();
        ASSERT_NE(m_main->wait_exit(), -1);
        // The worker cancels its export at once and is given 2 s in all;
        // 5 s are reached only by one that renders on after main's end.
        EXPECT_TRUE(eventually([&] { return running_copies().empty(); }, 5s));
        ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));

        auto const line = reopened_report();
        ASSERT_TRUE(line);
        // Nothing at all: no partial, and the export did not end before the kill.
        EXPECT_TRUE(fs::is_empty(videos)) << partials_in(videos).size();
    }

    // The video export of a take whose worker is stuck in a read of the
    // take's microphone (as on a disk gone bad; the read stalled by a
    // preloaded library once the export's partial is there), cancelled from
    // its notification: the notification says "Export cancelled" within 5 s
    // of the Cancel, no partial is left, and the stuck worker is gone.
    TEST_F(KilledMain, ACancelledExportWhoseWorkerIsStuckEndsWithinSeconds)
    {
        test_support::TempDir place("stuck-export");
        auto const project = place.path() / "project";
        auto const videos = m_home.path() / "Videos";
        fs::create_directories(videos);
        auto const stall = place.path() / "stall";
        std::string steps = std::string(take_steps_prelude) + take_common + interrupted_steps;
        steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
        steps.replace(steps.find("%CASE%"), 6, "\"export_cancelled\"");
        std::string preload = std::string(ZEVRAT_FAKE_CAMERA_LIBRARY) + ":" + ZEVRAT_STALLED_READ_LIBRARY;
        if (char const* previous = std::getenv("LD_PRELOAD"))
            preload += std::string(":") + previous;
        start(steps,
            { { "LD_PRELOAD", preload }, { "ZEVRAT_STALLED_READ", stall.string() },
                { "ZEVRAT_STALLED_READ_ENDING", ".wav" } });
        ASSERT_TRUE(reaches("export_asked", 180s));
        ASSERT_TRUE(saved_in_export_dialog()) << "the save dialog stayed";
        ASSERT_TRUE(eventually([&] { return !partials_in(videos).empty(); }, 120s)) << m_main->printed();
        test_support::write_file(stall, "stall");
        // The library marks the first read it holds.
        bool const held = eventually([&] { return fs::exists(stall.string() + ".held"); }, 60s);
        if (held) {
            auto const cancelled = std::chrono::steady_clock::now();
            open_gate("cancel");
            bool const ended = reaches("export Export cancelled", 30s);
            auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
            auto const left = partials_in(videos);
            EXPECT_TRUE(ended) << m_main->printed();
            std::cout << "the stuck export ended " << seconds << " s after its Cancel\n";
            EXPECT_LT(seconds, 5.0);
            EXPECT_TRUE(left.empty()) << left.size() << " partial(s) left";
            EXPECT_TRUE(fs::is_empty(videos));
        } else {
            ADD_FAILURE() << "no read of the take's microphone was held; the export ended first?\n" << m_main->printed();
        }
        fs::remove(stall);
        m_main->terminate();
        EXPECT_NE(m_main->wait_exit(60s), -1);
        EXPECT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
    }

}
}
