// `zevrat main` killed in the first second of a take, as a crash or a power
// cut would end it, then started again on the same project: the take, its
// medias and the scene made just before are in the project file, and each
// media is recovered from what its file holds (a screen the capture had not
// yet written a byte of is told as such). The first start makes the
// project's folder, parents included, as `create_if_not_exist` asks.

#include "page_steps.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // The first start records into a new project; a later one (its gate
    // open) opens it again and reports the take once every media has settled.
    constexpr char const* take_steps = R"js(
const projectPath = %PROJECT%;
steps(async () => {
  let again = false;
  try { again = (await fetch("gates/again", { cache: "no-store" })).ok; } catch (error) {}
  if (again) {
    send({ kind: "request.project.open", project_path: projectPath, create_if_not_exist: false });
    const p = await until((s) => {
      const p = only(s);
      const medias = p ? Object.values(p.medias) : [];
      return medias.length && medias.every((m) => m.status.kind === "Ready" || m.status.kind === "Error") ? p : null;
    });
    const scenes = Object.values(p.scenes);
    const takes = scenes.flatMap((scene) => Object.values(scene.takes));
    const medias = Object.values(p.medias).map((m) => m.id + ":" + m.status.kind + (m.duration > 0 ? "+" : "")
      + (m.status.kind === "Error" ? "(" + m.status.error + ")" : "")).sort();
    report("reopened " + scenes.length + " " + takes.length + " " + medias.join(","));
    return;
  }
  await startTake(projectPath, "8d3c1f0e-6a2b-4c5d-9e8f-7a6b5c4d3e2f");
  await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
  report("recording");
});
)js";

    using KilledMain = MainWithPage;

    // Whether a take's file got any of its samples before the kill: a sound
    // file past its header, a video with a fragment (its headers come first).
    bool holds_samples(fs::path const& file)
    {
        if (file.extension() == ".wav")
            return fs::file_size(file) > 44;
        return test_support::read_file(file).find("moof") != std::string::npos;
    }

    // Killed 0.5 s and 1 s after the capture reported the take recording,
    // before the 5 s auto-save could have run.
    TEST_F(KilledMain, ATakeKilledInItsFirstSecondIsRecovered)
    {
        for (auto killed_after : { std::chrono::milliseconds(500), std::chrono::milliseconds(1000) }) {
            SCOPED_TRACE(killed_after.count());
            test_support::TempDir place("killed-take");
            auto const project = place.path() / "made" / "for the take" / "project";
            std::string steps = std::string(take_steps_prelude) + take_steps;
            steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
            if (!m_main) {
                start(steps);
            } else {
                fs::remove(bundle() / "gates" / "again");
                test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + steps);
                start_again();
            }
            ASSERT_TRUE(reaches("recording", 120s));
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

            open_gate("again");
            start_again();
            std::string const reopened = "Received event: 'desktop.step.reopened ";
            ASSERT_TRUE(eventually([&] { return m_main->printed().find(reopened) != std::string::npos || !m_main->running(); }, 180s))
                << m_main->printed();
            auto const printed = m_main->printed();
            auto const at = printed.find(reopened);
            ASSERT_NE(at, std::string::npos) << printed;
            auto const line = printed.substr(at + reopened.size(), printed.find('\'', at + reopened.size()) - at - reopened.size());
            EXPECT_EQ(line, "1 1 " + expected);
            m_main->terminate();
            EXPECT_NE(m_main->wait_exit(60s), -1);
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        }
    }

}
}
