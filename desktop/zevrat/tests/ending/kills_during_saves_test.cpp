// `zevrat main` killed again and again while it saves a project its page
// keeps editing: every start opens the project with a state one of the saves
// wrote, and none is refused. A long soak, not part of the suite: it is
// disabled and run on purpose,
//   zevrat-process-tests --gtest_also_run_disabled_tests \
//     --gtest_filter='KillsDuringSaves.*'
// with ZEVRAT_KILLS the number of kills (50 unless set). Each kill lands a
// random 0-30 ms after main logs that a save begins; the count of kills and
// of starts that found a hot journal are printed at the end.

#include "../main/page_steps.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::testing {
namespace kills_during_saves {

    namespace fs = std::filesystem;

    // Opens the project (made on the first start), reports the name and the
    // number of scenes it opened with, then adds a scene and names the
    // project after the count, over and over, until it is killed. A saved
    // state named "scenes N" holds N scenes, or N + 1 when the save came
    // between the two edits. Past 150 scenes only the name changes.
    constexpr char const* edit_steps = R"js(
const projectPath = %PROJECT%;
const only = (s) => Object.values(s.root.projects)[0];
steps(async () => {
  send({ kind: "request.project.open", project_path: projectPath, create_if_not_exist: true });
  const found = await until((s) => {
    const p = only(s);
    if (p && Object.values(p.sources).length === 3) return { p };
    const failed = Object.values(s.root.project_loading_sessions || {}).find((l) => l.status.kind === "Error");
    return failed ? { error: failed.status.error } : null;
  });
  if (found.error) { report("refused " + found.error); return; }
  const p = found.p;
  let count = Object.keys(p.scenes).length;
  const seq = Object.values(p.sources)[0].seq;
  const ordered = Object.values(p.scenes).sort((a, b) => (a.seq < b.seq ? -1 : a.seq > b.seq ? 1 : 0));
  let last = ordered.length ? ordered[ordered.length - 1].id : null;
  report("opened " + p.name + " | " + count);
  for (let edit = 0;; ++edit) {
    if (count < 150) {
      const id = crypto.randomUUID();
      send({ kind: "project.scene.create", scene: { id, seq, takes: {}, timeline: { segments: {} } }, after: last },
        { kind: "Project", project_id: p.id });
      await until((s) => only(s).scenes[id]);
      last = id;
      ++count;
    }
    send({ kind: "project.name.update", name: "scenes " + count + (count >= 150 ? " edit " + edit : "") },
      { kind: "Project", project_id: p.id });
    await pause(30);
  }
});
)js";

    class KillsDuringSaves : public MainWithPage {
    protected:
        // The text of the first report that starts with `prefix`.
        std::string report_of(std::string const& prefix) const
        {
            auto printed = m_main->printed();
            auto marker = "Received event: 'desktop.step." + prefix;
            auto at = printed.find(marker);
            if (at == std::string::npos)
                return {};
            auto start = at + marker.size();
            return printed.substr(start, printed.find('\'', start) - start);
        }

        std::size_t saves_begun() const
        {
            auto printed = m_main->printed();
            std::size_t count = 0;
            for (auto at = printed.find("Saving project..."); at != std::string::npos; at = printed.find("Saving project...", at + 1))
                ++count;
            return count;
        }
    };

    TEST_F(KillsDuringSaves, DISABLED_EveryStartOpensASavedState)
    {
        int kills = 50;
        if (char const* asked = std::getenv("ZEVRAT_KILLS"))
            kills = std::atoi(asked);
        test_support::TempDir place("kills-during-saves");
        auto const project = place.path() / "project";
        std::string steps = edit_steps;
        steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
        std::mt19937 random(20261228);
        std::uniform_int_distribution<int> delay_ms(0, 30);
        int killed = 0;
        int hot_journals = 0;
        for (int run = 0; run <= kills; ++run) {
            SCOPED_TRACE(run);
            bool hot = fs::exists(project / "project.zvproj-journal");
            hot_journals += hot ? 1 : 0;
            if (run == 0)
                start(steps);
            else
                start_again();
            ASSERT_TRUE(eventually([&] { return !report_of("opened ").empty() || !report_of("refused ").empty() || !m_main->running(); }, 180s))
                << m_main->printed();
            ASSERT_EQ(report_of("refused "), "") << "run " << run << (hot ? " (hot journal)" : "");
            auto opened = report_of("opened ");
            ASSERT_FALSE(opened.empty()) << m_main->printed();
            // "<name> | <scenes>": a state a save wrote.
            auto bar = opened.find(" | ");
            auto name = opened.substr(0, bar);
            auto scenes = std::stoi(opened.substr(bar + 3));
            if (run > 0 && name != "Untitled") {
                ASSERT_TRUE(name.starts_with("scenes ")) << opened;
                auto named = std::stoi(name.substr(7));
                EXPECT_TRUE(scenes == named || scenes == named + 1) << opened;
            }
            fmt::print("run {}: opened {}{}\n", run, opened, hot ? " (after a hot journal)" : "");
            if (run == kills)
                break;
            // One or two saves in, a moment into the save.
            std::size_t wanted = saves_begun() + 1 + std::size_t(run % 2);
            ASSERT_TRUE(eventually([&] { return saves_begun() >= wanted || !m_main->running(); }, 120s))
                << m_main->printed().substr(m_main->printed().size() - std::min<std::size_t>(m_main->printed().size(), 6000));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
            m_main->kill();
            ASSERT_NE(m_main->wait_exit(), -1);
            ++killed;
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        }
        fmt::print("{} kills during saves, {} starts after a hot journal, none refused\n", killed, hot_journals);
        m_main->terminate();
        EXPECT_NE(m_main->wait_exit(60s), -1);
        EXPECT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
    }

}
}
