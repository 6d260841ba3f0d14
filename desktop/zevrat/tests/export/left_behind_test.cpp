// The hidden partials of exports that did not end, found again: which names
// are this program's, which of those a collector removes (only those whose
// writer is gone: killed, or ended at an exit; never a link or a user's
// look-alike), the journal of export folders that a start and an exit read,
// a commit cut off by a power cut right after it answered, and flushes on a
// disk whose file system gave up (an ext4 disk on a loop device, see
// `LoopDisk`; skipped without one).

#include "process/main/runtime/actors/export/left_behind.hpp"

#include <zevrat/platform/folder.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include <zevrat/test_support/loop_disk.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors::exports::left_behind_tests {
namespace {

    namespace fs = std::filesystem;
    using tasks::ReplacedFile;
    using test_support::read_file;
    using test_support::TempDir;
    using test_support::write_file;

    std::set<std::string> names_in(fs::path const& folder)
    {
        std::set<std::string> names;
        for (auto const& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A process that holds a partial of `target` as an export's worker does,
    // until it is killed: its pid.
    pid_t writer_holding(fs::path const& target, bool folder)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        pid_t const child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            auto made = folder ? ReplacedFile::create_folder(target) : ReplacedFile::create(target);
            if (made && folder)
                write_file(made.value().path() / "S1_T1_Mic.wav", "half");
            else if (made)
                write_file(made.value().path(), "half");
            char const byte = made ? 'y' : 'n';
            (void)::write(ready[1], &byte, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        bool const held = child > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
        return held ? child : -1;
    }

    void kill_and_reap(pid_t child)
    {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }

    std::string random_bytes(std::size_t size, unsigned seed)
    {
        std::mt19937 generator(seed);
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = char(generator());
        return bytes;
    }

    TEST(PartialExports, OnlyNamesThisProgramMakesAreOurs)
    {
        struct Case {
            char const* name;
            bool ours;
        };
        Case const cases[] = {
            { ".out.0123456789abcdef.part.mp4", true },
            { ".Untitled.0123456789abcdef.part", true },
            { ".my.part.film.0123456789abcdef.part.mov", true },
            { ".out.tar.0123456789abcdef.part.gz", true },
            { "out.0123456789abcdef.part.mp4", false },
            { ".out.0123456789ABCDEF.part.mp4", false },
            { ".out.0123456789abcde.part.mp4", false },
            { ".out.0123456789abcdef.part.tar.gz", false },
            { "..0123456789abcdef.part", false },
            { ".0123456789abcdef.part", false },
            { ".out.0123456789abcdef.partial", false },
            { ".out.mp4.part", false },
            { ".Untitled.zvprojbundle.partial-0b1c2d3e-0000-4000-8000-000000000001", false },
        };
        for (auto const& c : cases)
            EXPECT_EQ(ReplacedFile::is_temporary_name(c.name), c.ours) << c.name;
        TempDir folder { "partial-names" };
        for (auto const* target : { "film.mp4", "Untitled", "a.b.c" }) {
            auto file = ReplacedFile::create(folder / target);
            ASSERT_TRUE(file) << file.error().to_string();
            EXPECT_TRUE(ReplacedFile::is_temporary_name(file.value().path().filename().string())) << target;
            auto made = ReplacedFile::create_folder(folder / target);
            ASSERT_TRUE(made) << made.error().to_string();
            EXPECT_TRUE(ReplacedFile::is_temporary_name(made.value().path().filename().string())) << target;
        }
    }

    // A killed writer's file and folder go; a live writer's, a link of such
    // a name (and what it leads to), and the user's files stay.
    TEST(PartialExports, OnlyThoseWhoseWriterIsGoneAreRemoved)
    {
        TempDir folder { "partial-collect" };
        TempDir outside { "partial-outside" };
        write_file(outside / "precious.mp4", "the user's");
        auto const killed_file = writer_holding(folder / "killed.mp4", false);
        auto const killed_folder = writer_holding(folder / "Killed", true);
        ASSERT_GT(killed_file, 0);
        ASSERT_GT(killed_folder, 0);
        auto live = ReplacedFile::create(folder / "live.mp4");
        auto live_folder = ReplacedFile::create_folder(folder / "Live");
        ASSERT_TRUE(live && live_folder);
        write_file(live.value().path(), "being written");
        fs::create_symlink(outside / "precious.mp4", folder / ".link.0123456789abcdef.part.mp4");
        std::set<std::string> const users { "out.mp4", ".out.mp4.part", ".notes.0123456789abcdef.txt" };
        for (auto const& name : users)
            write_file(folder / name, "the user's");

        // While the killed ones' writers still run, nothing but is in use.
        auto held = ReplacedFile::remove_left_behind(folder.path());
        ASSERT_TRUE(held) << held.error().to_string();
        EXPECT_EQ(held.value().removed, 0u);
        EXPECT_EQ(held.value().in_use, 4u);
        auto const before = names_in(folder.path());

        kill_and_reap(killed_file);
        kill_and_reap(killed_folder);
        auto found = ReplacedFile::remove_left_behind(folder.path());
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(found.value().removed, 2u);
        EXPECT_EQ(found.value().in_use, 2u);
        auto expected = users;
        expected.insert(".link.0123456789abcdef.part.mp4");
        expected.insert(live.value().path().filename().string());
        expected.insert(live_folder.value().path().filename().string());
        EXPECT_EQ(names_in(folder.path()), expected);
        EXPECT_EQ(before.size(), expected.size() + 2);
        EXPECT_EQ(read_file(outside / "precious.mp4"), "the user's");
        EXPECT_EQ(read_file(live.value().path()), "being written");
    }

    // Each folder an export wrote into is noted once; the next start removes
    // what was left in each and drops the notes of folders with nothing in
    // use (or gone). At an exit a worker still ending is waited for.
    TEST(PartialExports, TheJournalLeadsAStartToTheFoldersExportsWroteInto)
    {
        TempDir journal { "partial-journal" };
        TempDir films { "partial-films" };
        fs::create_directories(films / "a");
        fs::create_directories(films / "b");
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(note_export_folder(journal.path(), films / "a"));
        ASSERT_TRUE(note_export_folder(journal.path(), films / "b"));
        ASSERT_TRUE(note_export_folder(journal.path(), films / "gone"));
        EXPECT_EQ(names_in(journal.path()).size(), 3u);
        auto const in_a = writer_holding(films / "a" / "out.mp4", false);
        auto const in_b = writer_holding(films / "b" / "Film", true);
        ASSERT_GT(in_a, 0);
        ASSERT_GT(in_b, 0);
        kill_and_reap(in_a);

        // b's writer still runs: its note stays, the others go.
        EXPECT_EQ(remove_exports_left_behind(journal.path()), 1u);
        EXPECT_TRUE(names_in(films / "a").empty());
        EXPECT_EQ(names_in(films / "b").size(), 1u);
        EXPECT_EQ(names_in(journal.path()).size(), 1u);

        // At an exit it ends a moment later, and is waited for.
        auto const started = std::chrono::steady_clock::now();
        std::thread ender([in_b] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill_and_reap(in_b);
        });
        EXPECT_EQ(remove_exports_left_behind(journal.path(), std::chrono::seconds(10)), 1u);
        ender.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(names_in(films / "b").empty());
        EXPECT_TRUE(names_in(journal.path()).empty());
    }

    // A folder an export asked for that was not there is made and noted as
    // ours: once nothing was exported into it (the worker killed before it
    // committed) the next start removes it with its partial, made parents
    // included; one that holds an export stays. A folder that took its
    // path since is not ours and stays too, its note waiting for the one
    // noted (whose disk may be away).
    TEST(PartialExports, AFolderMadeForAnExportGoesWhenNothingWasExportedIntoIt)
    {
        struct Case {
            char const* name;
            std::function<void(fs::path const& made)> after_kill;
            std::size_t removed;
            bool stays;
            std::size_t notes_left;
        };
        std::vector<Case> const cases {
            { "nothing exported", [](fs::path const&) {}, 1, false, 0 },
            { "an export committed", [](fs::path const& made) { write_file(made / "Film" / "project.xml", "<xml/>"); },
                1, true, 0 },
            { "another folder at its path",
                [](fs::path const& made) {
                    fs::create_directories(made.parent_path() / "the user's");
                    fs::remove_all(made);
                    fs::rename(made.parent_path() / "the user's", made);
                },
                0, true, 1 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir journal { "partial-journal" };
            TempDir films { "partial-films" };
            auto const made = films / "new" / "t.xml";
            ASSERT_TRUE(note_export_folder(journal.path(), made, true));
            ASSERT_TRUE(fs::is_directory(made));
            // A later export into it keeps what the first one made.
            ASSERT_TRUE(note_export_folder(journal.path(), made, true));
            auto const writer = writer_holding(made / "Film", true);
            ASSERT_GT(writer, 0);
            kill_and_reap(writer);
            c.after_kill(made);
            EXPECT_EQ(remove_exports_left_behind(journal.path()), c.removed);
            EXPECT_EQ(fs::exists(made), c.stays);
            EXPECT_EQ(fs::exists(films / "new"), c.stays);
            if (c.stays)
                for (auto const& name : names_in(made))
                    EXPECT_FALSE(ReplacedFile::is_temporary_name(name)) << name;
            EXPECT_EQ(names_in(journal.path()).size(), c.notes_left);
        }
    }

    // An export killed while its folders are made (as each of them appears,
    // the chosen folder's first change and the next): the next start finds
    // the note that names them and removes every one it made.
    TEST(PartialExports, FoldersMadeForAKilledExportGoWhateverStepTheKillCameAt)
    {
        for (int made_before_kill : { 1, 2 }) {
            for (int run = 0; run < 5; ++run) {
                SCOPED_TRACE(::testing::Message() << made_before_kill << " folders made, run " << run);
                TempDir journal { "partial-journal" };
                TempDir films { "partial-films" };
                auto const chosen = films / "new" / "t.xml";
                auto const watched = made_before_kill == 1 ? films / "new" : chosen;
                pid_t const child = ::fork();
                if (child == 0) {
                    (void)note_export_folder(journal.path(), chosen, true);
                    for (;;)
                        ::pause();
                }
                ASSERT_GT(child, 0);
                // Looked for without a pause, so the kill comes right after.
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!fs::exists(watched) && std::chrono::steady_clock::now() < deadline) { }
                kill_and_reap(child);
                remove_exports_left_behind(journal.path());
                EXPECT_FALSE(fs::exists(films / "new"));
                // No note is left (a note's draft the kill cut short may be).
                for (auto const& name : names_in(journal.path()))
                    EXPECT_TRUE(name.starts_with(".")) << name;
            }
        }
    }

    // The disk of a folder an export wrote into went away mid-export (taken
    // out, lazily unmounted) and came back: the sweeps while it was gone
    // keep the folder's note (an empty folder of the mount's own stands at
    // its path meanwhile), and the first one once it is back removes the
    // partial left on it.
    TEST(PartialExports, ANoteWaitsForItsFoldersDiskToComeBack)
    {
        TempDir out { "partial-vanished" };
        test_support::LoopDisk disk(out.path(), 16);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to take away: " << disk.error();
        TempDir journal { "partial-journal" };
        for (auto const& folder : { disk.path(), disk.path() / "films" }) {
            SCOPED_TRACE(folder.string());
            fs::create_directories(folder);
            ASSERT_TRUE(note_export_folder(journal.path(), folder));
            auto const writer = writer_holding(folder / "out.mp4", false);
            ASSERT_GT(writer, 0);
            disk.unmount_lazily();
            kill_and_reap(writer);
            EXPECT_EQ(remove_exports_left_behind(journal.path()), 0u);
            EXPECT_EQ(names_in(journal.path()).size(), 1u);
            ASSERT_TRUE(disk.mount_again()) << disk.error();
            // The partial, beside the file system's own folder at its root.
            EXPECT_EQ(names_in(folder).size(), folder == disk.path() ? 2u : 1u);
            EXPECT_EQ(remove_exports_left_behind(journal.path()), 1u);
            for (auto const& name : names_in(folder))
                EXPECT_FALSE(ReplacedFile::is_temporary_name(name)) << name;
            EXPECT_TRUE(names_in(journal.path()).empty());
        }
    }

    // A file and a folder committed, then the power cut at once: both are
    // under their names, byte for byte, after fsck.
    TEST(PartialExports, ACommitOutlastsAPowerCutRightAfterIt)
    {
        TempDir out { "partial-cut" };
        test_support::LoopDisk disk(out.path(), 64);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to cut the power of: " << disk.error();
        auto const video = random_bytes(6 << 20, 1);
        auto const sound = random_bytes(3 << 20, 2);
        auto file = ReplacedFile::create(disk.path() / "out.mp4");
        ASSERT_TRUE(file) << file.error().to_string();
        write_file(file.value().path(), video);
        auto folder = ReplacedFile::create_folder(disk.path() / "Untitled");
        ASSERT_TRUE(folder) << folder.error().to_string();
        write_file(folder.value().path() / "S1_T1_Mic.wav", sound);
        write_file(folder.value().path() / "medias" / "S1_Screen.mp4", video);
        ASSERT_TRUE(file.value().commit());
        ASSERT_TRUE(folder.value().commit());
        auto after = disk.power_cut();
        ASSERT_TRUE(after && after->mounted()) << (after ? after->error() : std::string());
        EXPECT_TRUE(read_file(after->path() / "out.mp4") == video) << after->check_report();
        EXPECT_TRUE(read_file(after->path() / "Untitled" / "S1_T1_Mic.wav") == sound) << after->check_report();
        EXPECT_TRUE(read_file(after->path() / "Untitled" / "medias" / "S1_Screen.mp4") == video);
        std::set<std::string> const expected { "Untitled", "lost+found", "out.mp4" };
        EXPECT_EQ(names_in(after->path()), expected);
    }

    // A disk whose file system gave up (ext4 stops its journal after a write
    // error and turns read-only) keeps nothing written since: a flush there
    // fails, never taken for one the file system does not keep, and so does
    // a commit there.
    TEST(PartialExports, AFlushOnADiskThatGaveUpFails)
    {
        TempDir out { "partial-aborted" };
        test_support::LoopDisk disk(out.path(), 16);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to stop the file system of: " << disk.error();
        auto file = ReplacedFile::create(disk.path() / "out.mp4");
        ASSERT_TRUE(file) << file.error().to_string();
        write_file(file.value().path(), "never on the disk");
        ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, "abort"), 0) << std::strerror(errno);
        auto folder = platform::Folder::open(disk.path());
        ASSERT_TRUE(folder) << folder.error().to_string();
        EXPECT_FALSE(folder.value().sync());
        EXPECT_FALSE(folder.value().sync_tree(file.value().path().filename().string()));
        EXPECT_FALSE(file.value().commit());
    }

}
}
