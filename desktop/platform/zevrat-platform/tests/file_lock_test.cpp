/*
 * Checks that FileLock::try_lock excludes a second owner, in another process or in this one, and
 * never waits. Its result has three outcomes: an error when the file cannot be opened, an empty
 * optional when the lock is held elsewhere, and a lock when it is taken. Each test tells these
 * apart, and the first two also check that the lock can be taken again after its owner is gone.
 */
#include "temp_folder.hpp"

#include <zevrat/platform/file_lock.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    // A lock held by another process refuses us without waiting, and is free
    // again once that process is gone, however it ended.
    TEST(FileLockTest, LockOfAnotherProcessRefusesUntilItEnds)
    {
        testing::TempFolder folder;
        auto path = folder.path() / "main.lock";
        // The child reports through this pipe once it has tried the lock, so the parent never
        // tries first.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            auto lock = FileLock::try_lock(path);
            char byte = lock.has_value() && lock->has_value() ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            ::pause(); // held until killed
            ::_exit(0);
        }
        ::close(ready[1]);
        // With the parent's write end closed, a child that dies early makes this read return 0
        // instead of waiting for good.
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(byte, 'y');

        auto refused = FileLock::try_lock(path);
        ASSERT_TRUE(refused.has_value()) << refused.error().to_string();
        EXPECT_FALSE(refused->has_value());

        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        // SIGKILL leaves the holder no chance to clean up, so the lock must come free with the
        // process alone; waitpid makes sure it has ended before this attempt.
        auto taken = FileLock::try_lock(path);
        ASSERT_TRUE(taken.has_value() && taken->has_value());
        EXPECT_EQ((*taken)->path(), path);
    }

    // Two owners in one process exclude each other; dropping one frees the file.
    TEST(FileLockTest, SecondOwnerInProcessIsRefusedUntilFirstDrops)
    {
        testing::TempFolder folder;
        auto path = folder.path() / "main.lock";
        auto first = FileLock::try_lock(path).value();
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(FileLock::try_lock(path).value().has_value());
        // Empties the optional, which destroys the lock and so releases it.
        first.reset();
        EXPECT_TRUE(FileLock::try_lock(path).value().has_value());
    }

    TEST(FileLockTest, UnopenableFileIsAnError)
    {
        testing::TempFolder folder;
        // The parent folder does not exist and try_lock must not create it.
        auto path = folder.path() / "missing" / "main.lock";
        auto lock = FileLock::try_lock(path);
        ASSERT_TRUE(lock.is_error());
        EXPECT_EQ(lock.error().to_string(),
            "Failed to open the lock file " + path.string() + ": No such file or directory (os error 2)");
    }

}
}
