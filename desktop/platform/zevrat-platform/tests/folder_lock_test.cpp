#include "temp_folder.hpp"

#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    namespace fs = std::filesystem;

    // A file or folder locked as itself, as a writer holds what it fills and
    // a collector asks whether that writer is gone: refused to a second open
    // while held, free once dropped; a link, a FIFO or a missing entry is an
    // error, and nothing is made.
    TEST(FolderLockTest, AnEntryLockedAsItself)
    {
        testing::TempFolder temp;
        auto folder = Folder::open(temp.path()).value();
        std::ofstream(temp.path() / "file") << "bytes";
        fs::create_directory(temp.path() / "folder");
        for (char const* name : { "file", "folder" }) {
            SCOPED_TRACE(name);
            auto first = FileLock::try_lock_entry(folder, name);
            ASSERT_TRUE(first && first.value());
            auto second = FileLock::try_lock_entry(folder, name);
            ASSERT_TRUE(second);
            EXPECT_FALSE(second.value());
            first.value().reset();
            EXPECT_TRUE(FileLock::try_lock_entry(folder, name).value());
        }
        fs::create_symlink(temp.path() / "file", temp.path() / "link");
        ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
        for (char const* name : { "link", "fifo", "missing", "../file" }) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(FileLock::try_lock_entry(folder, name));
        }
        EXPECT_FALSE(fs::exists(temp.path() / "missing"));
    }

    // The lock file of a shared folder: taken once, refused to a second open
    // file while held, free again once dropped; never made through a link,
    // and never anything but a regular file.
    TEST(FolderLockTest, LockFileInAFolder)
    {
        testing::TempFolder temp;
        auto folder = Folder::open(temp.path()).value();
        auto first = FileLock::try_lock_in(folder, ".lock").value();
        ASSERT_EQ(first.found, LockAttempt::Found::Taken);
        ASSERT_TRUE(first.lock);
        EXPECT_EQ(first.lock->path(), temp.path() / ".lock");
        EXPECT_EQ(fs::status(temp.path() / ".lock").permissions() & fs::perms::others_write, fs::perms::none);

        auto second = FileLock::try_lock_in(folder, ".lock").value();
        EXPECT_EQ(second.found, LockAttempt::Found::HeldElsewhere);
        EXPECT_FALSE(second.lock);
        first.lock.reset();
        EXPECT_EQ(FileLock::try_lock_in(folder, ".lock").value().found, LockAttempt::Found::Taken);

        auto target = temp.path() / "target";
        fs::create_symlink(target, temp.path() / "link");
        fs::create_directory(temp.path() / "folder");
        for (char const* name : { "link", "folder", "a/b", "" }) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(FileLock::try_lock_in(folder, name).is_error());
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }

    // The lock is this user's alone, even in a folder others may write in
    // and under a umask that leaves new files readable to all: another user
    // cannot open our lock file, and one who made and holds a lock file of
    // that name first neither keeps us out nor shares the lock with us.
    TEST(FolderLockTest, OnlyThisUsersProcessesHoldTheLock)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        if (std::system("command -v setpriv >/dev/null && command -v flock >/dev/null") != 0)
            GTEST_SKIP() << "needs setpriv and flock";
        testing::TempFolder temp;
        fs::permissions(temp.path(), fs::perms(01777));
        auto const lock = temp.path() / ".lock";
        auto as_other = [&](std::string const& command) {
            return std::system(("cd / && setpriv --reuid=65534 --regid=65534 --clear-groups " + command).c_str());
        };
        auto folder = Folder::open(temp.path()).value();

        auto previous = ::umask(022);
        auto ours = FileLock::try_lock_in(folder, ".lock").value();
        ::umask(previous);
        ASSERT_EQ(ours.found, LockAttempt::Found::Taken);
        EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
        // flock(1) opens read-only, as a lock needs no more.
        EXPECT_NE(as_other("flock --nonblock --no-fork " + lock.string() + " true 2>/dev/null"), 0);
        ours.lock.reset();
        fs::remove(lock);

        // Made by the other user first and held: removed (the folder is
        // ours, whatever its sticky bit), and ours made in its place.
        auto pid_file = temp.path() / "holder";
        ASSERT_EQ(as_other("sh -c 'exec flock --no-fork " + lock.string() + " sh -c \"echo \\$\\$ > "
                      + pid_file.string() + "; exec sleep 60\"' >/dev/null 2>&1 &"),
            0);
        pid_t holder = 0;
        for (int i = 0; i < 600 && holder == 0; ++i) {
            std::ifstream(pid_file) >> holder;
            if (holder == 0)
                ::usleep(50'000);
        }
        ASSERT_NE(holder, 0);
        struct stat planted { };
        ASSERT_EQ(::stat(lock.c_str(), &planted), 0);
        ASSERT_EQ(planted.st_uid, 65534u);
        auto taken = FileLock::try_lock_in(folder, ".lock").value();
        EXPECT_EQ(taken.found, LockAttempt::Found::Taken);
        struct stat now { };
        ASSERT_EQ(::stat(lock.c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, ::geteuid());
        EXPECT_NE(now.st_ino, planted.st_ino);
        EXPECT_EQ(FileLock::try_lock_in(folder, ".lock").value().found, LockAttempt::Found::HeldElsewhere);
        ::kill(holder, SIGTERM);
    }

    TEST(FolderLockTest, MayWrite)
    {
        testing::TempFolder temp;
        std::ofstream(temp.path() / "file") << "x";
        EXPECT_TRUE(may_write(temp.path()));
        EXPECT_TRUE(may_write(temp.path() / "file"));
        EXPECT_FALSE(may_write(temp.path() / "missing"));
    }

}
}
