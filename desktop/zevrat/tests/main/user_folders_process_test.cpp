// The user's folders as another start found them: a data folder on a disk
// that is full, a file where the cache folder goes, a data folder an earlier
// version left open to all, the lock folder's names another user took first
// (as folders, or as a FIFO with no session folder and no data folder). The
// program starts with its window each time, tells what it goes without in
// one notification, records, and keeps what is the user's to the user.

#include "page_steps.hpp"

#include <zevrat/test_support/small_disk.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>


namespace zevrat::testing {
namespace {

    namespace fs = std::filesystem;

    // Reports the titles of the notifications once they have had time to
    // come: the first one or three seconds, whichever is later.
    constexpr char const* notification_steps = R"js(
steps(async () => {
  await Promise.race([until((s) => Object.keys(s.root.app.notifications).length > 0), pause(3000)]);
  await pause(3000);
  const titles = Object.values((await snapshot()).root.app.notifications).map((n) => n.title.split(":")[0]).sort();
  report("notifications " + titles.length + (titles.length ? ": " + titles.join(" | ") : ""));
});
)js";

    unsigned mode_of(fs::path const& path)
    {
        struct stat st { };
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    class UserFolders : public MainWithPage {
    protected:
        fs::path home() const { return m_home.path(); }

        // What the page reported of the start's notifications: their count
        // and their titles up to the first colon.
        std::string notifications_told() const
        {
            constexpr std::string_view step = "Received event: 'desktop.step.notifications ";
            bool reported = eventually(
                [&] { return m_main->printed().find(step) != std::string::npos || !m_main->running(); }, 90s);
            auto printed = m_main->printed();
            auto at = printed.find(step);
            if (!reported || at == std::string::npos)
                return "no report:\n" + printed;
            at += step.size();
            return printed.substr(at, printed.find('\'', at) - at);
        }

        void stop()
        {
            m_main->terminate();
            EXPECT_EQ(m_main->wait_exit(60s), 0) << m_main->printed();
        }

        // Starts the program, or starts it again, and judges what it told.
        void judge(std::string const& told, std::map<std::string, std::string> const& env = {}, bool again = false)
        {
            if (again) {
                for (auto const& [key, value] : env)
                    m_env[key] = value;
                start_again();
            }
            else
                start(notification_steps, env);
            EXPECT_EQ(notifications_told(), told);
            EXPECT_EQ(visible_windows().size(), 1u);
            stop();
        }
    };

    // A data folder whose disk fills between two starts: the stores are
    // there, the log session is not; the program runs and says so once.
    TEST_F(UserFolders, ADataFolderOnAFullDiskStartsAndTellsOnce)
    {
        test_support::SmallDisk disk(home(), 2048);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        judge("0", { { "XDG_DATA_HOME", (disk.path() / "data").native() } });
        disk.fill();
        judge("1: Logs cannot be written", {}, true);
    }

    // A cache that cannot be written, as a file in its place or on a full
    // disk: the program runs, with the GL shader cache turned off, and says
    // so once.
    TEST_F(UserFolders, ACacheFolderThatIsAFileOrOnAFullDiskStartsAndTellsOnce)
    {
        test_support::write_file(home() / "cache" / "zevrat", "not a folder");
        judge("1: The cache cannot be written");
        EXPECT_FALSE(fs::exists(home() / "cache" / "mesa_shader_cache"));

        test_support::SmallDisk disk(home(), 2048);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        fs::create_directories(disk.path() / "cache" / "zevrat");
        disk.fill();
        judge("1: The cache cannot be written", { { "XDG_CACHE_HOME", (disk.path() / "cache").native() } }, true);
    }

    // The user's folders as another local user (uid 65534) left them: a
    // link to their folder, or their folder open to all. Nothing of the
    // user's is written there, the folder stays as it was, and the start
    // tells it once, with the path, in one notification; the program runs
    // with its window.
    TEST_F(UserFolders, FoldersOfAnotherUserHoldNothingOfTheUsersAndAreToldOnce)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a folder of another user";
        struct Case {
            char const* what;
            fs::path at; // below the home
            std::string told;
        };
        std::vector<Case> const cases {
            { "the data folder", "data/zevrat", "1: Settings, the account and logs cannot be kept" },
            { "the cache folder", "cache/zevrat", "1: The cache cannot be written" },
            { "the runtime folder's ipc", "data/zevrat/ipc", "1: The ipc folder is not used" },
            { "the desktop entries' folder", "data/applications", "1: Links and project files cannot open Zevrat" },
            { "the MIME folder", "data/mime", "1: Links and project files cannot open Zevrat" },
        };
        int round = 0;
        for (auto const& c : cases) {
            for (bool as_link : { true, false }) {
                SCOPED_TRACE(std::string(c.what) + (as_link ? ", a link to another user's folder" : ", another user's folder open to all"));
                for (auto const& entry : fs::directory_iterator(home()))
                    fs::remove_all(entry.path());
                auto const at = home() / c.at;
                fs::create_directories(at.parent_path());
                auto const theirs = as_link ? home() / "theirs" : at;
                ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
                ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
                ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
                if (as_link)
                    fs::create_directory_symlink(theirs, at);
                judge(c.told, {}, round++ > 0);
                EXPECT_TRUE(fs::is_empty(theirs)) << theirs;
                EXPECT_EQ(mode_of(theirs), 0777u);
                if (as_link)
                    EXPECT_TRUE(fs::is_symlink(at));
            }
        }
    }

    // What an earlier version left open to every local user is the user's
    // alone after a start: the data folder, the logs and the page's data.
    TEST_F(UserFolders, ADataFolderOpenToAllIsPrivateAfterAStart)
    {
        auto data = home() / "data" / "zevrat";
        fs::create_directories(data / "logs" / "1000");
        test_support::write_file(data / "logs" / "1000" / "1-0.log", "");
        test_support::write_file(data / "hsts-storage.sqlite", "");
        for (auto const& folder : { data, data / "logs" })
            fs::permissions(folder, fs::perms(0755));
        fs::permissions(data / "hsts-storage.sqlite", fs::perms(0644));
        judge("0");
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "logs"), 0700u);
        EXPECT_EQ(mode_of(data / "hsts-storage.sqlite"), 0600u);
        EXPECT_EQ(mode_of(home() / "cache" / "zevrat"), 0700u);
        std::size_t files = 0;
        for (auto const& entry : fs::recursive_directory_iterator(data / "logs")) {
            // An earlier session's log sits behind the folders above; a
            // session's lock file holds nothing and is shared by design.
            auto const& path = entry.path();
            if (path.filename() == "1000" || path.parent_path().filename() == "1000" || path.filename() == "lock")
                continue;
            ++files;
            EXPECT_EQ(mode_of(path), entry.is_directory() ? 0700u : 0600u) << path;
        }
        EXPECT_GT(files, 1u);
    }

}
}

namespace zevrat::testing {
namespace {

    constexpr char const* taken_locks_take_steps = R"js(
const projectScope = (id) => ({ kind: "Project", project_id: id });
steps(async () => {
  send({ kind: "request.project.create", template: "empty", intent: { kind: "QuickRecording" } });
  const project = await until((s) => Object.values(s.root.projects)[0]);
  const bound = await until((s) => {
    const sources = Object.values(s.root.projects[project.id].sources);
    return sources.length === 3 && sources.every((source) => source.binded_source) ? sources : null;
  });
  const scene = "5c0e2d0a-8f1b-4b8e-9d6a-3f2b1c0d9e8f";
  send({ kind: "project.scene.create",
    scene: { id: scene, seq: bound[0].seq, takes: {}, timeline: { segments: {} } } }, projectScope(project.id));
  await until((s) => s.root.projects[project.id].scenes[scene]);
  send({ kind: "request.recorder.open",
    target: { project_id: project.id, scene_id: scene, sources: bound.map((source) => source.id) } });
  const previewed = await recorderPreviews(project.id);
  send({ kind: "request.recorder.start_recording" });
  await until((s) => {
    const medias = Object.values(s.root.projects[project.id].medias);
    return medias.length === 3 && medias.every((media) => media.status.kind === "Recording");
  });
  report("recording");
  await gate("recording_seen");
  send({ kind: "request.recorder.stop_recording", close_recorder: true, show_preview: false });
  const medias = await until((s) => {
    const all = Object.values(s.root.projects[project.id].medias);
    return all.every((media) => media.status.kind !== "Recording") ? all : null;
  });
  unpreview(previewed);
  report("recorded " + medias.map((media) => media.status.kind + (media.duration ? "+duration" : "")).sort().join(" "));
});
)js";

    // Another local user took the lock folder's names first, where the
    // session and the temporary folder (both open to all, as `/tmp` is)
    // would hold them: as folders, the locks go to the user's own data
    // folder; as a FIFO in the temporary folder, with no session folder and
    // a data folder that cannot hold them (a file in its place), to the
    // user's cache folder, where the IPC's folder goes too. Either way the
    // take records.
    TEST_F(UserFolders, LockFoldersTakenByAnotherUserLeaveCaptureRecording)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make an entry of another user";
        auto const uid = std::to_string(::geteuid());
        struct Case {
            char const* name;
            // Takes the names in `shared`, spoils what else the case spoils,
            // and gives the environment the program starts with.
            std::function<std::map<std::string, std::string>(fs::path const& shared)> take;
            fs::path locks;
        };
        std::vector<Case> const cases {
            { "folders of another user",
                [&](fs::path const& shared) {
                    for (auto const& name : { std::string("zevrat-named-locks"), "zevrat-named-locks-" + uid }) {
                        EXPECT_EQ(::mkdir((shared / name).c_str(), 0700), 0);
                        EXPECT_EQ(::chown((shared / name).c_str(), 65534, 65534), 0);
                    }
                    return std::map<std::string, std::string> { { "XDG_RUNTIME_DIR", shared.native() },
                        { "TMPDIR", shared.native() } };
                },
                home() / "data" / "zevrat" / "zevrat-named-locks" },
            { "a FIFO of another user, no session folder, no data folder",
                [&](fs::path const& shared) {
                    auto const fifo = shared / ("zevrat-named-locks-" + uid);
                    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                    EXPECT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
                    test_support::write_file(home() / "data" / "zevrat", "not a folder");
                    return std::map<std::string, std::string> { { "XDG_RUNTIME_DIR", "" }, { "TMPDIR", shared.native() } };
                },
                home() / "cache" / "zevrat" / "zevrat-named-locks" },
        };
        for (auto const& taken : cases) {
            SCOPED_TRACE(taken.name);
            // Each case in a home of its own, removed (the FIFO with it)
            // whatever the outcome.
            for (auto const& entry : fs::directory_iterator(home()))
                fs::remove_all(entry.path());
            auto shared = home() / "shared-tmp";
            fs::create_directories(shared);
            fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
            auto const env = taken.take(shared);
            if (!m_main) {
                start(taken_locks_take_steps, env);
            } else {
                for (auto const& [key, value] : env)
                    m_env[key] = value;
                fs::remove(bundle() / "gates" / "recording_seen");
                start_again();
            }
            ASSERT_TRUE(reaches("recording"));
            // Every file of the take (three sources and the screen's cursor
            // track) has its first bytes before the stop.
            auto written = [&] {
                std::size_t files = 0;
                for (auto const& project : fs::directory_iterator(home() / "Zevrat Projects"))
                    if (fs::exists(project.path() / "medias"))
                        for (auto const& file : fs::directory_iterator(project.path() / "medias")) {
                            if (fs::file_size(file.path()) == 0)
                                return false;
                            ++files;
                        }
                return files == 4;
            };
            ASSERT_TRUE(eventually(written, 60s)) << m_main->printed();
            open_gate("recording_seen");
            EXPECT_TRUE(reaches("recorded Ready+duration Ready+duration Ready+duration", 120s));
            stop();
            EXPECT_TRUE(fs::is_directory(taken.locks));
            EXPECT_EQ(mode_of(taken.locks), 0700u);
            // The take's buffers of every size had lock files; after the exit
            // a bounded few are left, whatever the run made.
            std::vector<std::string> left;
            for (auto const& entry : fs::directory_iterator(taken.locks))
                left.push_back(entry.path().filename().string());
            EXPECT_LE(left.size(), 8u) << fmt::format("{}", fmt::join(left, " "));
        }
    }
}
}
