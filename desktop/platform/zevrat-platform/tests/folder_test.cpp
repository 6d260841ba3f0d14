// Folders walked without links: a folder holding links out, a dangling link,
// a subfolder and a FIFO is measured, listed and removed entry by entry,
// and nothing outside it changes.

#include "temp_folder.hpp"

#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/known_folders.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace zevrat::platform {
namespace {

    namespace fs = std::filesystem;

    void write(fs::path const& path, std::string const& text) { std::ofstream(path) << text; }

    std::string read(fs::path const& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // `inside` holds one of each kind of entry; `outside` holds what its links
    // point to, which must survive everything done inside.
    struct Tree {
        testing::TempFolder temp;
        fs::path inside = temp.path() / "inside";
        fs::path outside = temp.path() / "outside";

        Tree()
        {
            fs::create_directories(inside / "sub" / "deeper");
            fs::create_directories(outside / "folder");
            write(outside / "file", "outside");
            write(outside / "folder" / "kept", "outside");
            // 2 GB that take no room: only its size is read.
            write(outside / "sparse", "");
            fs::resize_file(outside / "sparse", 2048ull * 1048576);
            write(inside / "file", "inside");
            write(inside / "sub" / "deeper" / "file", "x");
            fs::create_symlink(outside / "sparse", inside / "to-sparse");
            fs::create_symlink(outside / "folder", inside / "to-folder");
            fs::create_symlink(outside / "folder", inside / "sub" / "to-folder");
            fs::create_symlink(outside / "missing", inside / "dangling");
            ::mkfifo((inside / "fifo").c_str(), 0600);
        }
        void expect_outside_untouched() const
        {
            EXPECT_EQ(read(outside / "file"), "outside");
            EXPECT_EQ(read(outside / "folder" / "kept"), "outside");
            EXPECT_EQ(fs::file_size(outside / "sparse"), 2048ull * 1048576);
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "missing")));
        }
    };

    TEST(FolderTest, EntriesAreMeasuredAsThemselves)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside);
        ASSERT_TRUE(folder) << folder.error().to_string();
        auto names = folder->names();
        ASSERT_TRUE(names);
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string> { "dangling", "fifo", "file", "sub", "to-folder", "to-sparse" }));

        struct Case {
            char const* name;
            EntryKind kind;
            std::uint64_t size;
        };
        Case const cases[] = {
            { "file", EntryKind::File, 6 },
            { "to-sparse", EntryKind::Link, (tree.outside / "sparse").native().size() },
            { "dangling", EntryKind::Link, (tree.outside / "missing").native().size() },
            { "fifo", EntryKind::Special, 0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto info = folder->info(c.name);
            ASSERT_TRUE(info) << info.error().to_string();
            EXPECT_EQ(info->kind, c.kind);
            EXPECT_EQ(info->size, c.size);
        }
        EXPECT_EQ(folder->info("sub")->kind, EntryKind::Folder);
        EXPECT_FALSE(folder->info("missing"));
        EXPECT_FALSE(folder->info("../outside"));
    }

    // Only a regular file of the folder itself is read or written; a link,
    // FIFO or folder of that name is an error, no open waits, and nothing is
    // created where a link points.
    TEST(FolderTest, FilesAreOpenedOnlyAsRegularFilesOfTheFolder)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside).value();
        EXPECT_EQ(folder.read_file("file").value(), "inside");
        for (auto name : { "to-sparse", "dangling", "fifo", "sub", "to-folder", "missing", "..", "sub/deeper" }) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(folder.read_file(name));
            if (std::string_view(name) != "missing") {
                EXPECT_FALSE(folder.write_file(name, "written"));
            }
        }
        ASSERT_TRUE(folder.write_file("new", "one"));
        ASSERT_TRUE(folder.write_file("new", "2"));
        EXPECT_EQ(read(tree.inside / "new"), "2");
        EXPECT_EQ(folder.write_file("dangling", "x").error().to_string(),
            fmt::format("Is a link, not a file: {:?}", (tree.inside / "dangling").native()));
        EXPECT_EQ(folder.read_file("fifo").error().to_string(),
            fmt::format("Not a regular file: {:?}", (tree.inside / "fifo").native()));
        tree.expect_outside_untouched();
    }

    TEST(FolderTest, FoldersAreNeverOpenedThroughLinks)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside).value();
        EXPECT_TRUE(folder.open_folder("sub"));
        EXPECT_EQ(folder.open_folder("to-folder").error().to_string(),
            fmt::format("Is a link, not a folder: {:?}", (tree.inside / "to-folder").native()));
        EXPECT_FALSE(folder.create_folder("to-folder"));
        EXPECT_FALSE(folder.create_folder("dangling"));
        EXPECT_FALSE(folder.create_folder("file"));
        EXPECT_TRUE(folder.create_folder("sub"));
        EXPECT_TRUE(folder.create_folder("made"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(tree.inside / "made")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree.outside / "missing")));
        // The path given to `open` is the caller's: a link there is followed.
        fs::create_symlink(tree.inside, tree.temp.path() / "link-to-inside");
        EXPECT_TRUE(Folder::open(tree.temp.path() / "link-to-inside"));
    }

    // `remove` takes each entry as itself (a non-empty folder stays);
    // `remove_tree` empties a folder first, never below a link.
    TEST(FolderTest, RemovalTakesLinksAsLinks)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside).value();
        for (auto name : { "to-sparse", "to-folder", "dangling", "fifo", "file" }) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(folder.remove(name));
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree.inside / name)));
        }
        EXPECT_FALSE(folder.remove("sub"));
        EXPECT_FALSE(folder.remove("missing"));
        EXPECT_TRUE(fs::exists(tree.inside / "sub" / "deeper" / "file"));
        EXPECT_TRUE(folder.remove_tree("sub"));
        EXPECT_TRUE(folder.names().value().empty());
        tree.expect_outside_untouched();

        Tree whole;
        EXPECT_TRUE(Folder::open(whole.temp.path()).value().remove_tree("inside"));
        EXPECT_FALSE(fs::exists(whole.inside));
        whole.expect_outside_untouched();
    }

    // `rename_new` moves an entry as itself to a free name only: an empty
    // folder, a file or a link of the new name stays as it was.
    TEST(FolderTest, RenamingNeverReplaces)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside).value();
        fs::create_directory(tree.inside / "empty");
        for (auto taken : { "empty", "file", "dangling" }) {
            SCOPED_TRACE(taken);
            auto renamed = folder.rename_new("sub", taken);
            ASSERT_FALSE(renamed);
            EXPECT_NE(renamed.error().to_string().find("File exists"), std::string::npos) << renamed.error().to_string();
        }
        EXPECT_TRUE(fs::is_empty(tree.inside / "empty"));
        EXPECT_EQ(read(tree.inside / "file"), "inside");
        EXPECT_TRUE(fs::is_symlink(tree.inside / "dangling"));
        EXPECT_TRUE(folder.rename_new("sub", "moved"));
        EXPECT_TRUE(fs::exists(tree.inside / "moved" / "deeper" / "file"));
        EXPECT_TRUE(folder.rename_new("to-folder", "link"));
        EXPECT_TRUE(fs::is_symlink(tree.inside / "link"));
        EXPECT_FALSE(folder.rename_new("moved", "../escaped"));
        tree.expect_outside_untouched();
    }

    // A file put in place replaces whatever has its name, a link (to a file,
    // to a folder, dangling), a FIFO or a file, as itself, and is writable
    // by its owner alone whatever the umask; a folder of that name is an
    // error and stays. No draft is left beside it either way.
    TEST(FolderTest, ReplacingAFileNeverWritesThroughWhatWasThere)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside).value();
        auto const old_mask = ::umask(002);
        for (auto name : { "to-sparse", "to-folder", "dangling", "fifo", "file", "new" }) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(folder.replace_file(name, "entry\n"));
            auto const status = fs::symlink_status(tree.inside / name);
            EXPECT_EQ(status.type(), fs::file_type::regular);
            EXPECT_EQ(status.permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                    | fs::perms::others_read);
            EXPECT_EQ(read(tree.inside / name), "entry\n");
        }
        ::umask(old_mask);
        EXPECT_FALSE(folder.replace_file("sub", "entry\n"));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(tree.inside / "sub")));
        for (auto const& entry : fs::directory_iterator(tree.inside))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        tree.expect_outside_untouched();
    }

    // `sync_tree` flushes a file, or a folder with all it holds, and passes
    // links (a dangling one included) and FIFOs by without opening them; a
    // missing entry is an error. (What it keeps through a power cut: the
    // partial exports' test on a loop disk.)
    TEST(FolderTest, SyncingATreePassesLinksBy)
    {
        Tree tree;
        ASSERT_EQ(::mkfifo((tree.inside / "sub" / "fifo").c_str(), 0600), 0);
        auto folder = Folder::open(tree.inside).value();
        for (auto name : { "sub", "file", "dangling", "to-folder", "fifo" }) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(folder.sync_tree(name));
        }
        EXPECT_TRUE(folder.sync());
        EXPECT_FALSE(folder.sync_tree("missing"));
        EXPECT_FALSE(folder.sync_tree("../inside"));
        tree.expect_outside_untouched();
    }

    // An open folder follows itself: renamed or moved, it tells its new
    // place; removed, it tells that it is gone, even where another folder
    // took its old path.
    TEST(FolderTest, CurrentPathFollowsTheFolder)
    {
        testing::TempFolder temp;
        auto base = fs::canonical(temp.path());
        fs::create_directories(base / "a");
        fs::create_directories(base / "elsewhere");
        auto folder = Folder::open(base / "a").value();
        EXPECT_EQ(folder.current_path().value(), base / "a");
        fs::rename(base / "a", base / "elsewhere" / "b");
        EXPECT_EQ(folder.current_path().value(), base / "elsewhere" / "b");
        fs::remove(base / "elsewhere" / "b");
        fs::create_directories(base / "elsewhere" / "b");
        auto gone = folder.current_path();
        ASSERT_FALSE(gone);
        EXPECT_TRUE(gone.error().to_string().starts_with("The folder was removed")) << gone.error().to_string();
    }

    // A lock file that is a link is refused and its target is not created.
    TEST(FolderTest, LockFilesAreNeverLinks)
    {
        Tree tree;
        auto folder = Folder::open(tree.inside).value();
        EXPECT_FALSE(ByteLock::try_lock_exclusive(folder, "dangling"));
        EXPECT_FALSE(ByteLock::try_lock_exclusive(folder, "to-sparse"));
        EXPECT_FALSE(ByteLock::try_lock_exclusive(folder, "fifo"));
        EXPECT_FALSE(ByteLock::lock_shared(tree.inside / "dangling"));
        EXPECT_TRUE(ByteLock::try_lock_exclusive(folder, "lock"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree.inside / "lock")));
        tree.expect_outside_untouched();
    }

    // The check a reader of a user's file makes: regular files, also through
    // a link, and nothing that could make a read wait or never end.
    TEST(FolderTest, OnlyRegularFilesOpenForReading)
    {
        Tree tree;
        fs::create_symlink(tree.inside / "file", tree.inside / "to-file");
        struct Case {
            fs::path path;
            bool opens;
        };
        Case const cases[] = {
            { tree.inside / "file", true },
            { tree.inside / "to-file", true },
            { tree.inside / "fifo", false },
            { "/dev/zero", false },
            { tree.inside / "sub", false },
            { tree.inside / "missing", false },
            { tree.inside / "dangling", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path.string());
            auto opened = open_regular_file(c.path, "refused");
            EXPECT_EQ(opened.has_value(), c.opens);
            if (!c.opens && fs::exists(c.path)) {
                EXPECT_EQ(opened.error().to_string(), "refused");
            }
        }
    }

    // The session's folder when it is this user's alone; the temporary
    // folder, with the user id in the name, when the variable names none, a
    // folder that is gone or one that everybody may write in; the program's
    // own folder when another user made the temporary one first.
    TEST(FolderTest, PrivateRuntimeFolderWhereNoOtherUserCanMakeItFirst)
    {
        testing::TempFolder temp;
        auto const session = temp.path() / "session";
        auto const tmp = temp.path() / "tmp";
        auto const gone = temp.path() / "gone";
        auto const own = temp.path() / "data" / "zevrat";
        fs::create_directories(session);
        fs::create_directories(tmp);
        fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
        auto const saved_runtime = std::getenv("XDG_RUNTIME_DIR");
        auto const saved_tmp = std::getenv("TMPDIR");
        std::string const kept_runtime = saved_runtime ? saved_runtime : "";
        std::string const kept_tmp = saved_tmp ? saved_tmp : "";
        ::setenv("TMPDIR", tmp.c_str(), 1);
        auto const shared = tmp / ("locks-" + std::to_string(::geteuid()));
        struct Case {
            char const* name;
            char const* runtime;
            fs::path expected;
            // Another user's folder where the shared one goes (root only).
            bool taken = false;
        } const cases[] = {
            { "a session folder", session.c_str(), session / "locks" },
            { "a session folder that is gone", gone.c_str(), shared },
            { "no session folder", nullptr, shared },
            { "a session folder open to all", tmp.c_str(), shared },
            { "the shared name taken by another user", nullptr, own / "locks", true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.taken) {
                if (::geteuid() != 0)
                    continue; // only root can make a folder of another user

                fs::remove_all(shared);
                ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
                ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
            }
            if (c.runtime)
                ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            auto folder = private_runtime_dir("locks", own);
            ASSERT_TRUE(folder) << folder.error().to_string();
            EXPECT_EQ(*folder, c.expected);
            struct stat st { };
            ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        EXPECT_FALSE(fs::exists(tmp / "locks"));
        // Without a fallback the taken name is refused, never used.
        auto refused = private_runtime_dir("locks");
        if (::geteuid() == 0) {
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().to_string(), shared.native() + " is not a private folder of this user");
        }
        EXPECT_FALSE(fs::exists(gone));
        saved_runtime ? ::setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
        saved_tmp ? ::setenv("TMPDIR", kept_tmp.c_str(), 1) : ::unsetenv("TMPDIR");
    }

}
}
