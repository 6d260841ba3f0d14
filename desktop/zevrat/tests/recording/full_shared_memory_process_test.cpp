// `zevrat main` in a mount namespace of its own whose /dev/shm is a small
// tmpfs, driven from its page: with a few hundred KiB free before a take,
// the take is refused and the user told how much shared memory is free,
// and the capture service is not started again and again; filled by
// someone else as a take starts recording, the take ends, the user is
// told, and the files of its medias that had frames are whole up to then.

#include "../main/page_steps.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // Opens a new project, asks for a take of its three sources at once,
    // before any preview made the capture's buffers, and reports the first
    // failure told, then (a take
    // that recorded) its end, every media settled.
    constexpr char const* shm_take_steps = R"js(
const projectPath = %PROJECT%;
const failure = (s) => Object.values(s.root.app.notifications).find((n) => n.kind.kind === "Failure");
steps(async () => {
  await startTake(projectPath, "2b7e4c1d-5f3a-4e8b-9c6d-1a2b3c4d5e6f", false);
  const first = await until((s) => failure(s) || (s.root.recorder.status.kind === "Recording" && "recording"));
  if (first === "recording") {
    report("recording");
    const told = await until(failure);
    report("told " + told.title + ": " + told.description);
  } else {
    report("told " + first.title + ": " + first.description);
  }
  const settled = await until((s) => {
    const medias = Object.values(only(s).medias);
    return s.root.recorder.status.kind !== "Recording"
      && medias.every((m) => m.status.kind === "Ready" || m.status.kind === "Error") ? medias : null;
  });
  report("settled " + settled.filter((m) => m.status.kind === "Ready" && m.duration > 0).map((m) => m.id).join(",")
    + " of " + settled.length);
});
)js";

    class FullSharedMemoryProcess : public MainWithPage {
    protected:
        // The starts of the capture service the process has logged.
        std::size_t capture_starts() const
        {
            std::string const spawned = "Spawning service 'local_capture'";
            auto printed = m_main->printed();
            std::size_t count = 0;
            for (auto at = printed.find(spawned); at != std::string::npos; at = printed.find(spawned, at + 1))
                ++count;
            return count;
        }

        // The process's /dev/shm, seen from outside its namespace.
        fs::path its_shm() const
        {
            auto copies = running_copies();
            return copies.empty() ? fs::path() : fs::path(fmt::format("/proc/{}/root/dev/shm", copies.front()));
        }

        // Takes what is left of the process's /dev/shm, as another program
        // would; how many MiB it took.
        std::size_t fill_its_shm() const
        {
            int fill = ::open((its_shm() / "someone-else").c_str(), O_RDWR | O_CREAT, 0600);
            if (fill < 0)
                return 0;
            std::size_t taken = 0;
            while (::posix_fallocate(fill, static_cast<off_t>(taken) << 20, 1 << 20) == 0)
                ++taken;
            ::close(fill);
            return taken;
        }

        // What the page reported after "step.<name> ", or nothing yet.
        std::string report_of(std::string const& name) const
        {
            auto const prefix = "Received event: 'desktop.step." + name + " ";
            auto printed = m_main->printed();
            auto at = printed.find(prefix);
            if (at == std::string::npos)
                return {};
            at += prefix.size();
            return printed.substr(at, printed.find("'\n", at) - at);
        }
    };

    TEST_F(FullSharedMemoryProcess, AFullSharedMemoryIsToldAndTheServiceIsNotStartedInALoop)
    {
        if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
            GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
        // "before": 512 KiB in all; "during": room for the take, until the
        // test takes the rest as the take starts recording.
        for (std::string const mode : { "before", "during" }) {
            SCOPED_TRACE(mode);
            bool const before = mode == "before";
            test_support::TempDir place("full-shm-take");
            auto const project = place.path() / "project";
            std::string steps = std::string(take_steps_prelude) + shm_take_steps;
            steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
            m_launcher = { "/usr/bin/unshare", "-m", "/bin/sh", "-c",
                fmt::format("mount --make-rprivate / && mount -t tmpfs -o size={} tmpfs /dev/shm && exec \"$0\" \"$@\"",
                    before ? "512k" : "256m") };
            if (!m_main) {
                start(steps);
            } else {
                test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + steps);
                start_again();
            }
            if (!before) {
                ASSERT_TRUE(reaches("recording", 120s));
                // At once: the buffers the capture made before may carry a
                // still screen's few frames for the rest of the take.
                EXPECT_GT(fill_its_shm(), 0u) << its_shm();
            }
            ASSERT_TRUE(eventually([&] { return !report_of("told").empty(); }, 120s)) << m_main->printed();
            auto const words = report_of("told");
            std::cout << "told: " << words << "\n";
            EXPECT_TRUE(words.starts_with(before ? "Recording could not start: The shared memory (/dev/shm) is full: "
                                                 : "Recording stopped: The shared memory (/dev/shm) is full: "))
                << words;
            EXPECT_NE(words.find(" free"), std::string::npos) << words;
            ASSERT_TRUE(eventually([&] { return !report_of("settled").empty(); }, 120s)) << m_main->printed();
            auto const settled = report_of("settled");

            // Half a minute on: the capture service was started twice at
            // most, the take included.
            std::this_thread::sleep_for(30s);
            std::cout << "capture service started " << capture_starts() << " times; medias " << settled << "\n";
            EXPECT_LE(capture_starts(), 2u) << m_main->printed();
            EXPECT_TRUE(m_main->running());

            if (before) {
                EXPECT_EQ(settled, " of 3");
            } else {
                // What had frames when the take stopped is Ready with a
                // duration, each file whole up to then (a source whose first
                // buffer could not be made has nothing, and ends Error).
                std::vector<std::string> ready;
                for (std::string rest = settled.substr(0, settled.find(" of ")); !rest.empty();) {
                    ready.push_back(rest.substr(0, rest.find(',')));
                    rest = rest.find(',') == std::string::npos ? "" : rest.substr(rest.find(',') + 1);
                }
                EXPECT_GE(ready.size(), 2u) << settled;
                for (auto const& file : fs::directory_iterator(project / "medias")) {
                    auto const extension = file.path().extension();
                    if (extension == ".cursor"
                        || std::find(ready.begin(), ready.end(), file.path().stem().string()) == ready.end())
                        continue;
                    SCOPED_TRACE(file.path().string());
                    auto const format = media_test_support::probe(file.path())["format"];
                    auto const duration = std::stod(format["duration"].get<std::string>());
                    std::cout << file.path().filename().string() << ": " << duration << " s\n";
                    EXPECT_GT(duration, 0.3);
                    if (extension == ".mp4") {
                        auto frames = media_test_support::probe(file.path(), "-select_streams v -show_frames");
                        EXPECT_GE(frames["frames"].size(), 3u);
                    }
                }
            }
            m_main->terminate();
            EXPECT_NE(m_main->wait_exit(60s), -1);
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        }
    }

}
}
