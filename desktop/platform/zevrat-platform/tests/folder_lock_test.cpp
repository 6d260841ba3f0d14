#include "temp_folder.hpp"

#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zevrat::platform {
namespace {

    namespace fs = std::filesystem;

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
