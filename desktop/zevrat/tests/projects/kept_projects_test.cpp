// Projects a user copied, moved, linked or shared in a file manager: what
// the project actor opens, refuses and deletes never costs another project
// its edits or a file the application did not make. One table, each row on
// fresh folders in a private HOME, then a canary outside every project
// folder. It runs in a helper process that is bound by file modes as any
// user is, and whose umask is set for one row.

#include "actor_fixture.hpp"
#include "file_modes.hpp"

#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/test_support/helper_process.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zevrat;
using namespace zevrat::projects_testing;
using namespace zevrat::process::main::runtime::actors::project;
namespace test_support = zevrat::test_support;

// Named, not anonymous: the unity build puts this file beside the other
// project tests in one unit.
namespace kept_projects {

// One notification as the user reads it. Rows compare whole lists of these, so a reworded text, a
// missing notification or an extra one fails the row.
struct Told {
    std::string title;
    std::string description;
    bool operator==(Told const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failed comparison as
// text instead of raw bytes.
void PrintTo(Told const& told, std::ostream* out) { *out << told.title << ": " << told.description; }

// One instance serves the whole table, so projects and notifications of earlier rows are still
// there when a later row runs.
struct Harness : ProjectActorHarness {
    // Ids of the notifications already handed out by newly_told(). It is never cleared, so a
    // notification is returned once in the whole run.
    std::set<std::string> told_ids;

    // Whether the open project is read-only; nothing when it is not open.
    asio::awaitable<std::optional<bool>> read_only(std::string id)
    {
        auto open = (co_await actor->open_projects()).value();
        auto found = open.find(id);
        // Three outcomes: nothing when the id is not open, otherwise true or false. A row that
        // expects false therefore also proves that the project is open.
        co_return found == open.end() ? std::nullopt : std::optional<bool>(found->second.read_only);
    }

    // The notifications the store gained since the last call.
    asio::awaitable<std::vector<Told>> newly_told()
    {
        co_await settle();
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        std::vector<Told> told;
        // The loop reads by reference into the state, so the state must stay alive until the loop
        // ends. The result follows the order of the store's container, not the order of the calls
        // that told.
        for (auto const& [id, notification] : state->store.root.app.notifications)
            if (told_ids.insert(id).second)
                told.push_back({ notification.title, notification.description.value_or("") });
        co_return told;
    }

};

// Makes the project's `medias` a link to `outside`.
fs::path medias_leading_to(ProjectMetadata const& project, fs::path const& outside)
{
    auto medias = project.path / "medias";
    // remove() takes away a file or an empty folder and throws on a folder with content, so call
    // this before anything is recorded. The name must be free before the link can be made.
    fs::remove(medias);
    fs::create_directory_symlink(outside, medias);
    return medias;
}

// A project folder made by hand: `medias` and the database of `from`.
fs::path folder_with_database_of(fs::path const& folder, fs::path const& from, bool symbolic)
{
    // Makes the folder itself too, as the parent of its medias.
    fs::create_directories(folder / "medias");
    // A symbolic link only names the other path, while a hard link is a second name of the same
    // file. The rows expect different answers for the two. A hard link needs both folders on one
    // file system.
    if (symbolic)
        fs::create_symlink(from / "project.zvproj", folder / "project.zvproj");
    else
        fs::create_hard_link(from / "project.zvproj", folder / "project.zvproj");
    return folder;
}

// Selects the branch of the switch in the helper test. A new value needs an entry in the table as
// well, or it never runs.
enum class Row {
    DeleteCopyOfOpenProject,
    DeleteKeepsOtherFiles,
    VanishedFolderBlocksNothing,
    ProjectFileSymbolicLink,
    ProjectFileHardLinkOpen,
    ProjectFileHardLinkClosed,
    LockFileModeUnderUmask,
    LockFileOfAnotherUser,
    DeleteRefusedOpenElsewhere,
    DeleteMediasRefused,
    DeleteMediasKeepsUserFiles,
    DuplicateSkipsLinkOut,
    MissingMediasMadeAgain,
};

// The name goes into the trace of a failed check, the row picks the code to run.
struct Case {
    char const* name;
    Row row;
};

// The helper: the whole table, as a user whom file modes bind.
TEST(KeptProjectsHelper, Table)
{
    // An ordinary run of the test binary skips here. KeptProjects.EveryCase starts this test again
    // in a process that has the role.
    if (test_support::helper_role() != "kept-projects")
        GTEST_SKIP() << "runs only as a helper process";
    // Root normally passes over file modes, which would make checks of modes meaningless. A
    // failure here ends the test before the closing line is printed, so the waiting parent test
    // fails too.
    ASSERT_TRUE(drop_file_mode_override());
    std::vector<Case> const cases {
        { "deleting a copy leaves the open original and its edits", Row::DeleteCopyOfOpenProject },
        { "deleting keeps what the project did not make", Row::DeleteKeepsOtherFiles },
        { "a vanished open folder keeps no other project from opening", Row::VanishedFolderBlocksNothing },
        { "a project file that is a symbolic link is refused", Row::ProjectFileSymbolicLink },
        { "a hard link to an open project's file is refused", Row::ProjectFileHardLinkOpen },
        { "a hard-linked project file opens read-only", Row::ProjectFileHardLinkClosed },
        { "the lock file is this user's alone whatever the umask", Row::LockFileModeUnderUmask },
        { "a lock file of another user is replaced by this user's", Row::LockFileOfAnotherUser },
        { "a deletion refused for a project open elsewhere is told", Row::DeleteRefusedOpenElsewhere },
        { "a refused medias deletion is told", Row::DeleteMediasRefused },
        { "deleting the medias keeps the user's files there and tells so at once", Row::DeleteMediasKeepsUserFiles },
        { "a duplicate copies nothing through a link out", Row::DuplicateSkipsLinkOut },
        { "a missing medias folder is made again", Row::MissingMediasMadeAgain },
    };
    // Rows share this home, so each uses folder names of its own. A row may leave its project open
    // for the rows after it, as the one with the vanished folder does.
    Harness h;
    auto const outside = h.home.path() / "outside";
    auto const canary = h.home.path() / "canary.txt";
    // The file is named like a sound file and lies where the rows with a linked medias folder
    // point. A deletion that followed the link would take it, and a duplicate that did so would
    // copy it.
    test_support::write_file(outside / "keep-me.wav", "keep");
    test_support::write_file(canary, "canary");
    // A 36-character id followed by ".wav". Rows pass the first 36 characters to add_take() and
    // later look for the full name in medias.
    auto const media_name = std::string("0b1c2d3e-0000-4000-8000-00000000000a.wav");
    // The lambda captures locals by reference, so they must outlive the coroutine. Its body cannot
    // use the ASSERT macros, which return plainly. Rows use EXPECT and then break where going on
    // would read a missing value.
    h.run([&]() -> asio::awaitable<void> {
        for (auto const& c : cases) {
            // The trace lasts for one pass of the loop, so a failure names its row.
            SCOPED_TRACE(c.name);
            (void)co_await h.newly_told();
            // What was told in each case, read before it is compared.
            std::vector<Told> told;
            // The call above takes up the notifications left by earlier rows, so the rows below
            // see only their own.
            switch (c.row) {
            case Row::DeleteCopyOfOpenProject: {
                auto original = co_await h.create();
                auto copy = h.home.path() / "copy";
                // The copied database carries the same project id as the open original. Deleting
                // the copy must therefore go by its folder and not reach the open project through
                // the id.
                fs::copy(original.path, copy, fs::copy_options::recursive);
                // Renamed after the copy was made, so the new name exists only in the original and
                // shows whether its edits survive.
                co_await h.rename(original.id, "Renamed");
                // Drops the events recorded so far, so that the kinds checked below come from the
                // deletion.
                h.loop.clear();
                auto deleted = co_await h.actor->delete_project(std::nullopt, copy);
                EXPECT_TRUE(deleted) << deleted.error().to_string();
                co_await h.settle();
                // symlink_status() does not follow links, so even a dangling link left under this
                // name would count as existing.
                EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
                for (auto const& kind : h.loop.kinds(original.id))
                    EXPECT_TRUE(kind != "project.close" && kind != "project.delete") << kind;
                EXPECT_EQ(co_await h.name_in_store(original.id), "Renamed");
                auto open = (co_await h.actor->open_projects()).value();
                // A project that is no longer open yields an empty path here, which fails the
                // comparison instead of throwing from at().
                EXPECT_EQ(open.contains(original.id) ? open.at(original.id).root : fs::path(), original.path);
                EXPECT_TRUE(co_await h.actor->close_project(original.id));
                // Read from the database on disk after the close, which shows that the edit was
                // saved and not just held in the store.
                EXPECT_EQ(sqlite_name(original.path), "Renamed");
                break;
            }
            case Row::DeleteKeepsOtherFiles: {
                auto folder = h.home.path() / "my thesis";
                test_support::write_file(folder / "thesis" / "chapter1.txt", "chapter");
                // The folder holds the user's files but no project file yet, and opening it makes
                // a project there.
                auto made = co_await h.actor->open(folder, std::optional<std::string>());
                EXPECT_TRUE(made) << made.error().to_string();
                if (!made)
                    break;
                // The project's own take, and the user's files named like
                // recordings (copied from another project) beside it.
                co_await h.add_take(made.value().id, folder, media_name.substr(0, 36));
                // These two names have the same form as the name of a real take, so a deletion
                // that judged by name alone would remove them.
                auto const copied = std::string("7c1c2d3e-0000-4000-8000-00000000000b.mp4");
                auto const recorded = std::string("7d1c2d3e-0000-4000-8000-00000000000c.wav");
                test_support::write_file(folder / "medias" / copied, "the user's video");
                test_support::write_file(folder / "medias" / recorded, "the user's sound");
                test_support::write_file(folder / "medias" / "notes.txt", "notes");
                // Here the project is open and given by id, while the first row gives a folder and
                // no id.
                auto deleted = co_await h.actor->delete_project(made.value().id, std::nullopt);
                EXPECT_TRUE(deleted) << deleted.error().to_string();
                EXPECT_EQ(test_support::read_file(folder / "thesis" / "chapter1.txt"), "chapter");
                EXPECT_EQ(test_support::read_file(folder / "medias" / "notes.txt"), "notes");
                EXPECT_EQ(test_support::read_file(folder / "medias" / copied), "the user's video");
                EXPECT_EQ(test_support::read_file(folder / "medias" / recorded), "the user's sound");
                // The project file, its lock file and SQLite's rollback journal belong to the
                // project and must go, even though the folder stays.
                for (char const* gone : { "project.zvproj", ".zvproj.lock", "project.zvproj-journal" })
                    EXPECT_FALSE(fs::exists(folder / gone)) << gone;
                EXPECT_FALSE(fs::exists(folder / "medias" / media_name));
                told = co_await h.newly_told();
                // Entries inside medias are named one by one with their folder, while the user's
                // own folder is named once as thesis, without chapter1.txt. The project's own
                // files are not listed.
                EXPECT_EQ(told, (std::vector<Told> { { "Project folder kept",
                    "The project was deleted, but its folder " + folder.string()
                        + " was kept: it holds files that are not part of the project (medias/" + copied + ", medias/"
                        + recorded + ", medias/notes.txt, thesis)." } }));
                break;
            }
            case Row::VanishedFolderBlocksNothing: {
                auto vanishing = co_await h.create();
                auto other = co_await h.create();
                // Closed first, so that the later open really opens it again while the vanished
                // one is still open.
                EXPECT_TRUE(co_await h.actor->close_project(other.id));
                // The project stays open while its folder goes, so the path held for it leads
                // nowhere. Opening another project must not fail over that path.
                fs::rename(vanishing.path, h.home.path() / "moved away");
                auto opened = co_await h.actor->open(other.path, std::nullopt);
                EXPECT_TRUE(opened) << opened.error().to_string();
                break;
            }
            case Row::ProjectFileSymbolicLink:
            case Row::ProjectFileHardLinkOpen: {
                bool symbolic = c.row == Row::ProjectFileSymbolicLink;
                auto target = co_await h.create();
                // A name other than the default, so the check at the end can tell the target's
                // database from a fresh one.
                co_await h.rename(target.id, "Target");
                // With the target closed, the symbolic link itself is the only reason to refuse.
                // The hard link row keeps the target open, because a hard link to a closed project
                // opens read-only, as the next row shows.
                if (symbolic)
                    EXPECT_TRUE(co_await h.actor->close_project(target.id));
                auto folder = folder_with_database_of(h.home.path() / (symbolic ? "symbolic" : "hard"), target.path, symbolic);
                auto opened = co_await h.actor->open(folder, std::nullopt);
                EXPECT_FALSE(opened);
                if (opened)
                    break;
                // The symbolic link message names the link in the new folder. The hard link
                // message names the folder of the project that is already open.
                EXPECT_EQ(opened.error().to_string(), symbolic
                        ? "Failed to open project: Refusing to open a project file that is a link: " + (folder / "project.zvproj").string()
                        : "Failed to open project: Refusing to open a project file that is also the project file of the project "
                          "open from another folder: " + target.path.string());
                // The refusal must come before a lock file is made, so a refused folder gains
                // nothing.
                EXPECT_FALSE(fs::exists(folder / ".zvproj.lock"));
                // Only the hard link row still has the target open at this point. Closing it lets
                // the check below read what is on disk.
                if (!symbolic)
                    EXPECT_TRUE(co_await h.actor->close_project(target.id));
                EXPECT_EQ(sqlite_name(target.path), "Target");
                break;
            }
            case Row::ProjectFileHardLinkClosed: {
                auto target = co_await h.create();
                EXPECT_TRUE(co_await h.actor->close_project(target.id));
                auto folder = folder_with_database_of(h.home.path() / "hard closed", target.path, false);
                auto opened = co_await h.actor->open(folder, std::nullopt);
                EXPECT_TRUE(opened) << opened.error().to_string();
                if (!opened)
                    break;
                // The linked database is the target's own, so the project opened from the other
                // folder has the target's id.
                EXPECT_EQ(co_await h.read_only(target.id), true);
                told = co_await h.newly_told();
                EXPECT_EQ(told, (std::vector<Told> { { "Project opened read-only",
                    "Its project file has other names (hard links), through which another window may be writing it, "
                    "so changes to it will not be saved: " + folder.string() } }));
                // The rename is tried on purpose, and the name read back after closing must still
                // be the default one.
                co_await h.rename(target.id, "Not saved");
                EXPECT_TRUE(co_await h.actor->close_project(target.id));
                EXPECT_EQ(sqlite_name(target.path), "Untitled");
                break;
            }
            case Row::LockFileModeUnderUmask: {
                auto shared = h.home.path() / "shared";
                fs::create_directories(shared);
                // Set separately because the umask also narrows the mode of a newly made folder.
                fs::permissions(shared, fs::perms(0777));
                // The umask belongs to the whole process. It is put back below without a break in
                // between, so a failed open cannot leave it changed for later rows.
                auto previous = ::umask(022);
                auto made = co_await h.actor->open(shared, std::optional<std::string>());
                EXPECT_TRUE(made) << made.error().to_string();
                if (made)
                    EXPECT_TRUE(co_await h.actor->close_project(made.value().id));
                ::umask(previous);
                // Under a umask of 022 a file asked for with 0666 would end up as 0644, readable
                // by others. Exactly 0600 shows that the mode does not rest on the umask.
                EXPECT_EQ(fs::status(shared / ".zvproj.lock").permissions(), fs::perms(0600));
                break;
            }
            case Row::LockFileOfAnotherUser: {
                auto created = co_await h.create();
                EXPECT_TRUE(co_await h.actor->close_project(created.id));
                // The lock file stays in the folder after the project is closed, which is what
                // lets this row change its owner.
                auto lock = created.path / ".zvproj.lock";
                constexpr uid_t stranger = 4242;
                // Without the right to give files away the row ends here and counts as passed,
                // with a line in the output to say so.
                if (::chown(lock.c_str(), stranger, stranger) != 0) {
                    // Only root gives a file away.
                    std::cout << "skipped: a lock file of another user needs root" << std::endl;
                    break;
                }
                // With 0644 others may read the file but not write to it.
                fs::permissions(lock, fs::perms(0644));
                auto opened = co_await h.actor->open(created.path, std::nullopt);
                EXPECT_TRUE(opened) << opened.error().to_string();
                if (!opened)
                    break;
                // Expecting false rather than just not true also rules out a project that failed
                // to open.
                EXPECT_EQ(co_await h.read_only(created.id), false);
                // The word struct is needed because stat is also the name of a function.
                struct stat now { };
                EXPECT_EQ(::stat(lock.c_str(), &now), 0);
                // Opening a file does not change its owner, so this user as owner means that a new
                // file took the place of the old one.
                EXPECT_EQ(now.st_uid, ::geteuid());
                EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
                EXPECT_TRUE(co_await h.actor->close_project(created.id));
                break;
            }
            case Row::DeleteRefusedOpenElsewhere: {
                auto created = co_await h.create();
                EXPECT_TRUE(co_await h.actor->close_project(created.id));
                // Another open file of the lock excludes the actor as another process does.
                auto held = platform::FileLock::try_lock_in(platform::Folder::open(created.path).value(), ".zvproj.lock");
                // Two things can go wrong: the attempt itself may fail, or it may succeed without
                // getting the lock.
                EXPECT_TRUE(held && held.value().lock);
                auto deleted = co_await h.actor->delete_project(std::nullopt, created.path);
                // The same text is expected twice: behind a prefix in the returned error, and
                // alone as the description of the notification.
                auto reason = "Project is open in another window or by another user: " + created.path.string();
                EXPECT_FALSE(deleted);
                if (deleted)
                    break;
                EXPECT_EQ(deleted.error().to_string(), "Failed to delete project: " + reason);
                told = co_await h.newly_told();
                EXPECT_EQ(told, (std::vector<Told> { { "Project could not be deleted", reason } }));
                EXPECT_EQ(sqlite_name(created.path), "Untitled");
                break;
            }
            case Row::DeleteMediasRefused: {
                auto created = co_await h.create();
                // The medias folder of a new project is still empty, as the replacement by a link
                // requires.
                auto medias = medias_leading_to(created, outside);
                auto deleted = co_await h.actor->delete_medias(created.id);
                auto reason = "Refusing to delete medias: the medias folder " + medias.string()
                    + " is a link that leads outside the project folder";
                EXPECT_FALSE(deleted);
                if (deleted)
                    break;
                // Unlike the refused project deletion, this error has no prefix, so the error and
                // the notification carry the same text.
                EXPECT_EQ(deleted.error().to_string(), reason);
                told = co_await h.newly_told();
                EXPECT_EQ(told, (std::vector<Told> { { "Medias could not be deleted", reason } }));
                break;
            }
            case Row::DeleteMediasKeepsUserFiles: {
                auto created = co_await h.create();
                auto medias = created.path / "medias";
                // A real take, so there is something that must be deleted beside the files that
                // must stay.
                co_await h.add_take(created.id, created.path, media_name.substr(0, 36));
                auto const copied = std::string("7c1c2d3e-0000-4000-8000-00000000000b.mp4");
                test_support::write_file(medias / copied, "the user's video");
                test_support::write_file(medias / "notes.txt", "notes");
                auto deleted = co_await h.actor->delete_medias(created.id);
                EXPECT_TRUE(deleted) << deleted.error().to_string();
                EXPECT_FALSE(fs::exists(medias / media_name));
                EXPECT_EQ(test_support::read_file(medias / copied), "the user's video");
                EXPECT_EQ(test_support::read_file(medias / "notes.txt"), "notes");
                told = co_await h.newly_told();
                // Names are given relative to the medias folder here, without the medias/ prefix
                // that the message about a kept project folder uses.
                EXPECT_EQ(told, (std::vector<Told> { { "Recordings folder kept files",
                    "The project's recordings were deleted, but its medias folder " + medias.string()
                        + " keeps files that are not recordings of the project (" + copied + ", notes.txt)." } }));
                break;
            }
            case Row::DuplicateSkipsLinkOut: {
                auto created = co_await h.create();
                auto medias = medias_leading_to(created, outside);
                auto copy = co_await h.actor->duplicate(created.id, std::nullopt);
                EXPECT_TRUE(copy) << copy.error().to_string();
                if (!copy)
                    break;
                // is_empty() follows links, so a copy whose medias still led outside would show
                // keep-me.wav and fail.
                EXPECT_TRUE(fs::is_empty(copy.value().path / "medias"));
                told = co_await h.newly_told();
                EXPECT_EQ(told, (std::vector<Told> { { "Medias not copied", "The medias folder "
                    + medias.string() + " is a link that leads outside the project folder, so the copy has none of its files." } }));
                break;
            }
            case Row::MissingMediasMadeAgain: {
                auto created = co_await h.create();
                EXPECT_TRUE(co_await h.actor->close_project(created.id));
                // Removed while the project is closed, so it is the next open that finds the
                // folder missing.
                fs::remove_all(created.path / "medias");
                auto opened = co_await h.actor->open(created.path, std::nullopt);
                EXPECT_TRUE(opened) << opened.error().to_string();
                // Checked without following links, so only a real folder passes.
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(created.path / "medias")));
                told = co_await h.newly_told();
                EXPECT_EQ(told, (std::vector<Told> { { "Project medias folder made again",
                    "The medias folder of the project in " + created.path.string() + " was missing. It was made again, "
                    "empty: the project's recordings are offline until their files are put back there." } }));
                break;
            }
            }
        }
    });
    // Checked once after the whole table, so a failure here does not name the row that did the
    // damage.
    EXPECT_EQ(test_support::read_file(canary), "canary");
    EXPECT_EQ(test_support::read_file(outside / "keep-me.wav"), "keep");
    // Printed even when some checks have failed. It tells the parent that the table ran to its
    // end, not that it passed.
    test_support::helper_say("kept-projects: done");
}

TEST(KeptProjects, EveryCase)
{
    // The first argument names the test to run, the second is the role that the test asks for
    // before it does anything.
    test_support::HelperProcess helper("KeptProjectsHelper.Table", "kept-projects");
    // Waits at most three minutes for a line with this prefix. On failure the helper's output is
    // shown, since its checks are reported there.
    EXPECT_EQ(helper.wait_for_line("kept-projects: ", std::chrono::seconds(180)), "kept-projects: done") << helper.output();
    auto status = helper.wait();
    // The exit status carries the result of the checks inside the helper, which the closing line
    // does not.
    EXPECT_TRUE(status && status->success()) << helper.output();
}

}
