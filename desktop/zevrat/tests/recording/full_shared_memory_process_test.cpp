// `zevrat main` in a mount namespace of its own whose /dev/shm is a small
// tmpfs, driven from its page: filled by someone else before a take, the
// take is refused and the user told how much shared memory is free, and the
// capture service is not started again and again; filled two seconds into
// a take while readers keep every buffer the capture made (as a preview
// that falls behind does), so that its next frames need new ones, the take
// ends, the user is told, and the files of its medias that had frames are
// whole up to then. A /dev/shm that is read-only, or missing, when a take
// starts: the take is refused and the user told so in words. Every way,
// once the space is freed (or /dev/shm made writable, or made) the recorder
// is ready and the next take of that run records whole, while its sources
// are still previewed from the session that failed, and nothing tells of
// a full /dev/shm again.

#include "../main/page_steps.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/platform/handle.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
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

    // Waits for the gate "filled" when the test fills /dev/shm first, opens
    // a new project and asks for a take of its three sources at once, before
    // any preview made the capture's buffers, then previews them as the
    // recorder's page does. Reports the first failure told (or "recording"
    // once the take has run 2 s, then what ended it), then every media
    // settled. Once the test freed the
    // space ("freed"), opens the recorder again, reports it ready, records a
    // second take for 3 s and reports its length, its medias and what was
    // told since the space was freed.
    constexpr char const* shm_take_steps = R"js(
const projectPath = %PROJECT%;
const fillFirst = %FILL_FIRST%;
// The take's own failure; a preview whose capture found /dev/shm full
// before the take may be told first, as "Capture of … failed".
const failure = (s) => Object.values(s.root.app.notifications)
  .find((n) => n.kind.kind === "Failure" && n.title.startsWith("Recording"));
steps(async () => {
  if (fillFirst)
    await gate("filled");
  const project = await startTake(projectPath, "2b7e4c1d-5f3a-4e8b-9c6d-1a2b3c4d5e6f", false);
  const target = (await snapshot()).root.recorder.active_target;
  const previewed = await until((s) => {
    const sources = target.sources.map((id) => s.root.projects[project].sources[id].binded_source);
    return sources.every((source) => source) ? sources : null;
  });
  send({ kind: "request.sources.preview.register", sources: previewed.map((source) => ({ source })), tag: "recorder" });
  const first = await until((s) => failure(s) || (s.root.recorder.status.kind === "Recording" && s.root.recorder.status.time >= 2 && "recording"));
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

  await gate("freed");
  const freed = await snapshot();
  const earlier = new Set(Object.keys(only(freed).medias));
  const toldEarlier = new Set(Object.keys(freed.root.app.notifications));
  const toldSince = (s) => Object.entries(s.root.app.notifications).filter(([id]) => !toldEarlier.has(id))
    .map(([, n]) => n);
  send({ kind: "request.recorder.open", target });
  await until((s) => s.root.recorder.active_target && s.root.recorder.status.kind === "Ready");
  report("ready again");
  send({ kind: "request.recorder.start_recording" });
  const second = await until((s) => toldSince(s).find((n) => n.kind.kind === "Failure")
    || (s.root.recorder.status.kind === "Recording" && s.root.recorder.status.time >= 3 && s.root.recorder.status));
  if (second.kind !== "Recording") {
    report("refused again " + second.title + ": " + second.description);
    return;
  }
  send({ kind: "request.recorder.stop_recording", close_recorder: true, show_preview: false });
  const medias = await until((s) => {
    const made = Object.values(only(s).medias).filter((m) => !earlier.has(m.id));
    return made.length > 0 && s.root.recorder.status.kind !== "Recording"
      && made.every((m) => m.status.kind === "Ready" || m.status.kind === "Error") ? made : null;
  });
  unpreview(previewed);
  await pause(1000);
  report("second take of " + second.time + " s: " + medias.map((m) => m.id + "=" + m.status.kind).sort().join(",")
    + "; told since: " + toldSince(await snapshot()).map((n) => n.title + ": " + n.description).join(" | "));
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

        // Takes what is left of the process's /dev/shm, to its last page, as
        // another program would; how many KiB it took.
        std::size_t fill_its_shm() const
        {
            int fill = ::open((its_shm() / "someone-else").c_str(), O_RDWR | O_CREAT, 0600);
            if (fill < 0)
                return 0;
            off_t taken = 0;
            for (off_t const step : { off_t { 1 } << 20, off_t { 4096 } })
                while (::posix_fallocate(fill, taken, step) == 0)
                    taken += step;
            ::close(fill);
            return static_cast<std::size_t>(taken >> 10);
        }

        // Holds the consumer lock of every buffer in the process's /dev/shm,
        // as readers that keep them do: the capture reuses none of them, and
        // its next frame of each source needs a new one. The locks go with
        // the descriptors.
        std::vector<platform::OwnedHandle> hold_every_buffer() const
        {
            std::string const mapping = "zevrat-shared-pool-";
            auto const locks = m_home.path() / "run" / "zevrat-named-locks";
            std::vector<platform::OwnedHandle> held;
            for (auto const& entry : fs::directory_iterator(its_shm())) {
                auto const name = entry.path().filename().string();
                if (!name.starts_with(mapping))
                    continue;
                auto const lock = locks / ("zevrat-shm-" + name.substr(mapping.size()));
                // The pool makes a buffer's lock file just after its object,
                // and removes its object when the lock file cannot be made.
                platform::OwnedHandle file;
                auto const opened = [&] {
                    file = platform::OwnedHandle(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
                    return file.valid() || !fs::exists(entry.path());
                };
                EXPECT_TRUE(eventually(opened, 60s)) << lock;
                if (!file.valid())
                    continue;
                // A reader of the process or the pool's own probe may hold it
                // for a moment.
                EXPECT_TRUE(eventually([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB) == 0; }, 60s)) << lock;
                held.push_back(std::move(file));
            }
            return held;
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

    TEST_F(FullSharedMemoryProcess, AFullSharedMemoryIsToldAndTheNextTakeRecordsOnceItIsFreed)
    {
        if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
            GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
        // "before": filled before the take; "during": room for the take,
        // until the test takes the rest as the take starts recording;
        // "read-only" and "missing": a /dev/shm of that kind from the start.
        struct Mode {
            std::string name;
            // What the namespace's /dev/shm is made of before main runs.
            std::string shm;
            std::string told;
            // What makes it usable again, run in the namespace.
            std::string mend;
        };
        std::string const room = "mount -t tmpfs -o size=256m tmpfs /dev/shm";
        // A /dev of its own with the devices a main process opens, and no shm.
        std::string const without_shm = "T=$(mktemp -d) && mount --rbind /dev $T && mount -t tmpfs -o size=1m tmpfs /dev"
                                        " && for n in null zero full random urandom tty ptmx; do touch /dev/$n"
                                        " && mount --bind $T/$n /dev/$n; done && mkdir /dev/pts && mount --rbind $T/pts"
                                        " /dev/pts && ln -s /proc/self/fd /dev/fd";
        Mode const modes[] = {
            { "before", room, "Recording could not start: The shared memory (/dev/shm) is full: ", "" },
            { "during", room, "Recording stopped: The shared memory (/dev/shm) is full: ", "" },
            { "read-only", "mount -t tmpfs -o size=256m,ro tmpfs /dev/shm",
                "Recording could not start: The shared memory (/dev/shm) is read-only", "mount -o remount,rw /dev/shm" },
            { "missing", without_shm, "Recording could not start: The shared memory (/dev/shm) is missing",
                "mkdir /dev/shm && " + room },
        };
        for (auto const& [mode, shm, told, mend] : modes) {
            SCOPED_TRACE(mode);
            bool const before = mode == "before";
            bool const unusable = mode == "read-only" || mode == "missing";
            test_support::TempDir place("full-shm-take");
            auto const project = place.path() / "project";
            std::string steps = std::string(take_steps_prelude) + shm_take_steps;
            steps.replace(steps.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
            steps.replace(steps.find("%FILL_FIRST%"), 12, before ? "true" : "false");
            m_launcher = { "/usr/bin/unshare", "-m", "/bin/sh", "-c",
                "mount --make-rprivate / && " + shm + " && exec \"$0\" \"$@\"" };
            if (!m_main) {
                start(steps);
            } else {
                // The gates of the run before are closed again.
                fs::remove_all(bundle() / "gates");
                fs::create_directories(bundle() / "gates");
                test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + steps);
                start_again();
            }
            if (before) {
                ASSERT_TRUE(eventually([&] { return !its_shm().empty() && fs::is_directory(its_shm()); }, 60s));
                EXPECT_GT(fill_its_shm(), 0u) << its_shm();
                open_gate("filled");
            }
            std::vector<platform::OwnedHandle> readers;
            if (mode == "during") {
                ASSERT_TRUE(reaches("recording", 120s));
                EXPECT_GT(fill_its_shm(), 0u) << its_shm();
                readers = hold_every_buffer();
                EXPECT_FALSE(readers.empty());
            }
            ASSERT_TRUE(eventually([&] { return !report_of("told").empty(); }, 120s)) << m_main->printed();
            readers.clear();
            auto const words = report_of("told");
            std::cout << "told: " << words << "\n";
            EXPECT_TRUE(words.starts_with(told)) << words;
            if (!unusable)
                EXPECT_NE(words.find(" free"), std::string::npos) << words;
            ASSERT_TRUE(eventually([&] { return !report_of("settled").empty(); }, 120s)) << m_main->printed();
            auto const settled = report_of("settled");

            // Half a minute on: the capture service was started three times
            // at most: for the recorder, for its previews in their order,
            // and anew for the take once a source's capture had ended on
            // the full /dev/shm before it.
            std::this_thread::sleep_for(30s);
            std::cout << "capture service started " << capture_starts() << " times; medias " << settled << "\n";
            EXPECT_LE(capture_starts(), 3u) << m_main->printed();
            EXPECT_TRUE(m_main->running());

            if (before || unusable) {
                EXPECT_EQ(settled, " of 3");
            } else {
                // Each source had frames in the 2 s before the fill: each
                // media is Ready, its file whole up to the stop.
                std::vector<std::string> ready;
                for (std::string rest = settled.substr(0, settled.find(" of ")); !rest.empty();) {
                    ready.push_back(rest.substr(0, rest.find(',')));
                    rest = rest.find(',') == std::string::npos ? "" : rest.substr(rest.find(',') + 1);
                }
                EXPECT_EQ(ready.size(), 3u) << settled;
                std::size_t files = 0;
                for (auto const& file : fs::directory_iterator(project / "medias")) {
                    auto const extension = file.path().extension();
                    if (extension == ".cursor"
                        || std::find(ready.begin(), ready.end(), file.path().stem().string()) == ready.end())
                        continue;
                    ++files;
                    SCOPED_TRACE(file.path().string());
                    auto const format = media_test_support::probe(file.path())["format"];
                    auto const duration = std::stod(format["duration"].get<std::string>());
                    std::cout << file.path().filename().string() << ": " << duration << " s\n";
                    // The 2 s before the fill, but for the last half second a
                    // take cut short may lose, and it decodes.
                    EXPECT_GE(duration, 1.5);
                    if (extension == ".mp4") {
                        auto frames = media_test_support::probe(file.path(), "-select_streams v -show_frames");
                        EXPECT_GE(frames["frames"].size(), 1u);
                    }
                }
                EXPECT_EQ(files, ready.size());
            }

            // The space given back: the recorder is ready, and the next take
            // records each of its three sources for (nearly) all its length.
            if (unusable) {
                auto const copies = running_copies();
                ASSERT_FALSE(copies.empty());
                auto const mended = fmt::format("nsenter -t {} -m sh -c '{}'", copies.front(), mend);
                ASSERT_EQ(std::system(mended.c_str()), 0) << mended;
            } else {
                fs::remove(its_shm() / "someone-else");
            }
            open_gate("freed");
            EXPECT_TRUE(reaches("ready again", 120s));
            ASSERT_TRUE(eventually([&] { return !report_of("second").empty() || !report_of("refused").empty(); }, 120s))
                << m_main->printed();
            ASSERT_EQ(report_of("refused"), "") << m_main->printed();
            auto const second = report_of("second");
            std::cout << "second " << second << "\n";
            auto const length = std::stod(second.substr(second.find("of ") + 3));
            auto const listed = second.substr(second.find(": ") + 2, second.find("; told since: ") - second.find(": ") - 2);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), '='), 3) << listed;
            EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 2) << listed;
            EXPECT_EQ(listed.find("=Error"), std::string::npos) << listed;
            auto const told_since = second.substr(second.find("; told since: ") + 14);
            EXPECT_EQ(told_since.find("full"), std::string::npos) << told_since;
            std::size_t files = 0;
            for (auto const& file : fs::directory_iterator(project / "medias")) {
                if (file.path().extension() == ".cursor"
                    || listed.find(file.path().stem().string() + "=") == std::string::npos)
                    continue;
                ++files;
                SCOPED_TRACE(file.path().string());
                auto const format = media_test_support::probe(file.path())["format"];
                auto const duration = std::stod(format["duration"].get<std::string>());
                std::cout << file.path().filename().string() << ": " << duration << " s of " << length << " s\n";
                EXPECT_GE(duration, 0.8 * length);
            }
            EXPECT_EQ(files, 3u);
            m_main->terminate();
            EXPECT_NE(m_main->wait_exit(60s), -1);
            ASSERT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        }
    }
}
}
