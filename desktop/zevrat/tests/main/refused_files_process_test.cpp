// Files another user put at the names a project opens beside its database,
// through the real program driven from its page: a FIFO at the journal's,
// the WAL's or the lock file's name, or a link at the journal's, in the
// project folders the user shares with a group. Each open is refused and told
// in a notification that names the file, within 10 s; another project then
// opens, and a stop request ends the program with status 0 within 10 s. The
// file the link leads to keeps what it held.

#include "page_steps.hpp"

#include <zevrat/test_support/temp_dir.hpp>

#include <chrono>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::testing {
namespace refused_files {

    namespace fs = std::filesystem;

    // Runs in the page in step with the test below. It creates and closes the four projects to be
    // refused plus "other", reports "made", then waits at the gate until the test has planted its
    // files. Each open then waits for a notice holding the folder path with a slash after it, so
    // one project's notice can't pass for another's. The line it reports carries the elapsed
    // milliseconds and the notice's text.
    constexpr char const* steps = R"js(
const base = %PROJECT%;
const refused = ["journal", "wal", "lock", "link"];
const told = (s) => Object.values(s.root.app.notifications).filter((n) => n.title === "Project could not be opened");
steps(async () => {
  for (const name of refused.concat(["other"])) {
    send({ kind: "request.project.open", project_path: base + "/" + name, create_if_not_exist: true });
    const p = await until((s) => only(s));
    send({ kind: "request.project.close" }, { kind: "Project", project_id: p.id });
    await until((s) => !only(s));
  }
  report("made");
  await gate("planted");
  for (const name of refused) {
    const before = told(await snapshot()).length;
    const asked = Date.now();
    send({ kind: "request.project.open", project_path: base + "/" + name, create_if_not_exist: false });
    const notice = await until((s) => told(s).find((n) => n.description.includes(base + "/" + name + "/")));
    report("told " + name + " in " + (Date.now() - asked) + " ms: " + notice.description.replaceAll("'", "`"));
    if (only(await snapshot())) throw new Error("a refused project is open");
  }
  send({ kind: "request.project.open", project_path: base + "/other", create_if_not_exist: false });
  await until((s) => only(s));
  report("opened");
});
)js";

    class RefusedFiles : public MainWithPage { };

    TEST_F(RefusedFiles, AFifoOrALinkBesideTheDatabaseIsRefusedInWordsAndHoldsNothing)
    {
        // `folder` must also stand in the script's `refused` list: the script opens that project
        // and the test looks for its report by the same name. `words` is matched as a substring of
        // the report.
        struct Case {
            char const* folder;
            char const* name;
            bool fifo;
            char const* words;
        };
        Case const cases[] = {
            { "journal", "project.zvproj-journal", true, "Not a regular file, so not opened: " },
            { "wal", "project.zvproj-wal", true, "Not a regular file, so not opened: " },
            { "lock", ".zvproj.lock", true, "not a regular file" },
            { "link", "project.zvproj-journal", false, "A link, not a file, so not opened: " },
        };
        test_support::TempDir place("refused-files");
        auto const base = place.path() / "projects";
        fs::create_directories(base);
        // The projects are made by the program itself, so its own files are there before anything
        // is planted. Planting before "made" would race with their creation and closing.
        start_on(std::string(take_steps_prelude) + steps, base);
        ASSERT_TRUE(reaches("made", 120s));

        auto const secret = place.path() / "secret";
        test_support::write_file(secret, "the user's own\n");
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        for (auto const& c : cases) {
            auto const folder = base / c.folder;
            // A folder the user shares with a group.
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
            auto const planted = folder / c.name;
            // Whatever the closed project left at this name must go, since mkfifo and
            // create_symlink both fail on an existing name.
            std::error_code absent;
            fs::remove(planted, absent);
            if (c.fifo)
                ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0) << planted;
            else
                fs::create_symlink(secret, planted);
            // Only root can give a file away, so other runs plant it as the same user. lchown
            // changes the link itself, where chown would follow it to the secret.
            if (::geteuid() == 0)
                (void)::lchown(planted.c_str(), 65534, 65534);
        }
        open_gate("planted");

        for (auto const& c : cases) {
            SCOPED_TRACE(c.folder);
            auto const prefix = std::string("Received event: 'desktop.step.told ") + c.folder + " in ";
            // Waits longer than the 10 s allowed, so a slow refusal fails with its measured time
            // rather than as a missing line. It also stops early if the program ends.
            ASSERT_TRUE(eventually([&] { return m_main->printed().find(prefix) != std::string::npos || !m_main->running(); }, 60s));
            auto const printed = m_main->printed();
            auto const at = printed.find(prefix);
            ASSERT_NE(at, std::string::npos) << printed;
            auto const line = printed.substr(at, printed.find('\n', at) - at);
            std::cout << line.substr(line.find("told ")) << "\n";
            // The first " in " is the one after the folder name; skipping its 4 characters leaves
            // the number, and stol stops at the space. "told wal in 37 ms: ..." gives 37.
            auto const ms = std::stol(line.substr(line.find(" in ") + 4));
            EXPECT_LT(ms, 10000) << line;
            EXPECT_NE(line.find(c.words), std::string::npos) << line;
            EXPECT_NE(line.find((base / c.folder / c.name).string()), std::string::npos) << line;
            EXPECT_EQ(line.find("sqlite code"), std::string::npos) << line;
            // symlink_status doesn't follow links, so this sees the planted entry itself and shows
            // that the refusal neither removed nor replaced it.
            EXPECT_EQ(fs::symlink_status(base / c.folder / c.name).type(), c.fifo ? fs::file_type::fifo : fs::file_type::symlink);
        }
        // The script opens "other" only after every refusal, so reaching this step shows that none
        // of them left the program stuck.
        EXPECT_TRUE(reaches("opened", 30s));
        EXPECT_EQ(test_support::read_file(secret), "the user's own\n");

        auto const asked = std::chrono::steady_clock::now();
        m_main->terminate();
        EXPECT_EQ(m_main->wait_exit(10s), 0) << m_main->printed();
        auto const ended = std::chrono::steady_clock::now() - asked;
        std::cout << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count() << " ms after the stop request\n";
        EXPECT_LT(ended, 10s);
    }

}
}
