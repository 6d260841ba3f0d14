// Takes whose main process or capture service is killed (kill -9) leave
// their shared memory behind; the next start of the program removes it, so
// a row of kills never fills /dev/shm. Run in a mount namespace of its own
// with a 64 MiB tmpfs over /dev/shm (the machine's is never touched): main
// and the capture service are killed mid-take by turns (6 kills, or
// ZEVRAT_KILLS), after each next start no object of an earlier session is
// left, and the take after the last kill records.

#include "../main/page_steps.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace zevrat::testing {
namespace killed_sessions {

    namespace fs = std::filesystem;

    constexpr char const* role_variable = "ZEVRAT_TEST_KILLED_SESSIONS";

    // Each start records a take into a project of its own and reports
    // "recording" once it runs.
    constexpr char const* steps = R"js(
const takeScene = "2f4e6a8c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
steps(async () => {
  let projectPath = null;
  while (!projectPath) {
    try {
      const response = await fetch("project.txt", { cache: "no-store" });
      if (response.ok) projectPath = (await response.text()).trim();
    } catch (error) {}
    if (!projectPath) await pause(100);
  }
  await startTake(projectPath, takeScene);
  await until((s) => s.root.recorder.status.kind === "Recording" && Object.values(only(s).medias).length === 3);
  report("recording");
});
)js";

    // The sessions whose objects are in /dev/shm: "<uid>-<16 hex digits>".
    std::set<std::string> sessions_in_shm()
    {
        std::string const prefix = fmt::format("zevrat-shared-pool-{}-", ::geteuid());
        std::set<std::string> sessions;
        for (auto const& entry : fs::directory_iterator("/dev/shm")) {
            auto name = entry.path().filename().string();
            if (name.starts_with(prefix))
                sessions.insert(name.substr(std::string_view("zevrat-shared-pool-").size(), prefix.size() - 19 + 16));
        }
        return sessions;
    }

    class KilledSessions : public MainWithPage { };

    TEST_F(KilledSessions, TheNextStartRemovesTheirSharedMemory)
    {
        if (!std::getenv(role_variable)) {
            if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
                GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
            auto const self = fs::read_symlink("/proc/self/exe");
            auto command = fmt::format("{}=1 unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs "
                                       "-o size=64m tmpfs /dev/shm && exec \"$0\" "
                                       "--gtest_filter=KilledSessions.TheNextStartRemovesTheirSharedMemory' {}",
                role_variable, self.string());
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
            return;
        }
        int kills = 6;
        if (char const* asked = std::getenv("ZEVRAT_KILLS"))
            kills = std::atoi(asked);
        test_support::TempDir place("killed-sessions");
        for (int run = 0; run <= kills; ++run) {
            SCOPED_TRACE(::testing::Message() << "start " << run + 1);
            auto const before = sessions_in_shm();
            auto const project = place.path() / fmt::format("project-{}", run);
            if (run == 0) {
                start(std::string(take_steps_prelude) + steps);
                test_support::write_file(bundle() / "project.txt", project.string());
            } else {
                test_support::write_file(bundle() / "project.txt", project.string());
                start_again();
            }
            ASSERT_TRUE(reaches("recording", 120s));
            auto const now = sessions_in_shm();
            for (auto const& session : before)
                EXPECT_EQ(now.count(session), 0u) << "an object of session " << session << " is left";
            if (run == kills) {
                EXPECT_EQ(m_main->printed().find("is full"), std::string::npos) << m_main->printed();
                std::cout << kills << " kills, then a take records; /dev/shm holds the objects of " << now.size()
                          << " session\n";
                m_main->terminate();
                EXPECT_EQ(m_main->wait_exit(60s), 0);
                break;
            }
            std::this_thread::sleep_for(1s);
            if (run % 2 == 0) {
                ASSERT_EQ(::kill(m_main->pid(), SIGKILL), 0);
            } else {
                auto const service = service_pid("local_capture");
                ASSERT_NE(service, 0);
                ASSERT_EQ(::kill(service, SIGKILL), 0);
                // The take fails; main, asked to end, ends as it does.
                std::this_thread::sleep_for(1s);
                m_main->terminate();
            }
            (void)m_main->wait_exit(60s);
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        }
    }

}
}
