/*
 * Exercises named locks at two levels: between holders inside this process, which share one object
 * and its held flag, and between processes, which meet only at the lock file. For the second level
 * the binary is started again as a helper that runs just the `Role` test, takes the lock named in
 * its arguments and reports one "result" line. Tests wait for that line before going on, so the
 * order of events between the processes is fixed. Names carry the process id, and that same prefix
 * drives the clean-up at the end.
 */
#include <zevrat/named_lock/named_lock.hpp>

#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/helper_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zevrat::named_lock {
namespace {

    using Kind = NamedLockError::Kind;
    namespace ts = test_support;

    // A name no other test run uses at the same time.
    std::string unique_name(std::string const& what) { return "zevrat-test-" + std::to_string(::getpid()) + "-" + what; }

    // The lock files of this process's names go once its tests have run,
    // whatever they asserted.
    class LockFilesRemoved : public ::testing::Environment {
    public:
        // The closing dash matters: without it, process 12 would also remove the files of process
        // 123. A helper has a process id of its own, so its clean-up leaves its parent's lock
        // files in place.
        void TearDown() override { NamedLock::remove_lock_files("zevrat-test-" + std::to_string(::getpid()) + "-"); }
    };
    ::testing::Environment* const lock_files_removed = ::testing::AddGlobalTestEnvironment(new LockFilesRemoved);

    // On an error the text is recorded first; `std::get<0>` then throws and ends the test, so
    // callers never go on with a missing lock.
    std::shared_ptr<NamedLock> create(std::string const& name, LockMode mode = LockMode::Direct)
    {
        auto created = NamedLock::create(name, mode);
        if (auto const* error = std::get_if<NamedLockError>(&created))
            ADD_FAILURE() << error->text();
        return std::get<0>(std::move(created));
    }

    // A guard that was obtained dies on return, so `std::nullopt` means the lock could be taken
    // and is free again.
    std::optional<Kind> try_lock_error(NamedLock& lock)
    {
        auto taken = lock.try_lock();
        if (auto const* error = std::get_if<NamedLockError>(&taken))
            return error->kind;
        return std::nullopt;
    }

    // The helper's roles: hold the lock of the name until killed, or try it once.
    TEST(NamedLockHelper, Role)
    {
        auto role = ts::helper_role();
        if (role.empty())
            GTEST_SKIP() << "runs only as a helper process";
        auto lock = create(ts::helper_args().at(0), LockMode::Multithreaded);
        auto taken = lock->try_lock();
        auto const* error = std::get_if<NamedLockError>(&taken);
        ts::helper_say(error ? "result " + error->text() : std::string("result locked"));
        // `taken` stays in scope while parked, which keeps the lock held; in the "try" role it is
        // released on return.
        if (role == "hold" && !error)
            ts::helper_park();
    }

    TEST(NamedLock, CreateRefusesBadNamesWithTheirTexts)
    {
        struct Case {
            std::string name;
            Kind kind;
            char const* text;
            char const* debug;
        };
        // The explicit length 3 keeps the NUL inside the name; built from the bare literal it
        // would be "a", which is accepted.
        Case const cases[] = {
            { "", Kind::EmptyName, "Name must not be empty", "EmptyName" },
            { "a/b", Kind::InvalidCharacter, "Invalid character in name", "InvalidCharacter" },
            { "a\\b", Kind::InvalidCharacter, "Invalid character in name", "InvalidCharacter" },
            { std::string("a\0b", 3), Kind::InvalidCharacter, "Invalid character in name", "InvalidCharacter" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.debug);
            auto created = NamedLock::create(c.name, LockMode::Direct);
            ASSERT_EQ(created.index(), 1u);
            auto const& error = std::get<NamedLockError>(created);
            EXPECT_EQ(error.kind, c.kind);
            EXPECT_EQ(error.text(), c.text);
            EXPECT_EQ(error.debug(), c.debug);
        }
        EXPECT_EQ((NamedLockError { Kind::WouldBlock }).text(), "Named lock would block");
        EXPECT_EQ((NamedLockError { Kind::CreateFailed, "Permission denied" }).text(),
            "Failed to create named lock: Permission denied");
    }

    TEST(NamedLock, OneObjectPerNameKeepsHoldersOfThisProcessApart)
    {
        auto name = unique_name("same");
        auto first = create(name, LockMode::Direct);
        auto second = create(name, LockMode::Multithreaded);
        EXPECT_EQ(first, second);
        // The second create finds the live object in the registry, so the mode it asked for is
        // ignored.
        EXPECT_EQ(second->mode(), LockMode::Direct);
        {
            auto guard = first->try_lock();
            ASSERT_EQ(guard.index(), 0u);
            EXPECT_EQ(try_lock_error(*second), Kind::WouldBlock);
            EXPECT_EQ(try_lock_error(*first), Kind::WouldBlock);
        }
        EXPECT_EQ(try_lock_error(*second), std::nullopt);
    }

    // No session folder, the temporary name taken (here by a file, as a FIFO
    // of another user would be) and a data folder that cannot hold the locks
    // (a file in its place): they go to the cache folder, and still lock.
    TEST(NamedLock, WithNoOtherPlaceTheLocksGoToTheCacheFolder)
    {
        ts::TempDir dir { "named-lock-places" };
        ts::write_file(dir / "tmp" / ("zevrat-named-locks-" + std::to_string(::geteuid())), "taken");
        ts::write_file(dir / "data" / "zevrat", "not a folder");
        ts::ScopedEnvironment environment;
        environment.set("XDG_RUNTIME_DIR", "");
        environment.set("TMPDIR", (dir / "tmp").string());
        environment.set("XDG_DATA_HOME", (dir / "data").string());
        environment.set("XDG_CACHE_HOME", (dir / "cache").string());
        // The name must be new to this process: a live object would be returned without looking
        // for a folder, and the environment set above would have no effect.
        auto name = unique_name("cache");
        auto lock = create(name);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(std::filesystem::exists(dir / "cache" / "zevrat" / "zevrat-named-locks" / name));
        auto guard = lock->try_lock();
        EXPECT_EQ(guard.index(), 0u);
    }

    TEST(NamedLock, AnotherProcessHoldingItGivesWouldBlockUntilItIsKilled)
    {
        auto name = unique_name("held");
        ts::HelperProcess holder("NamedLockHelper.Role", "hold", { name });
        ASSERT_EQ(holder.wait_for_line("result"), "result locked");

        auto lock = create(name, LockMode::Multithreaded);
        EXPECT_EQ(try_lock_error(*lock), Kind::WouldBlock);
        // The object stays usable after a refusal.
        EXPECT_EQ(try_lock_error(*lock), Kind::WouldBlock);

        // A holder that ends without releasing leaves the lock free.
        holder.kill();
        // Succeeds only if each refusal above also cleared the in-process flag, which is set
        // before the file is tried.
        EXPECT_EQ(try_lock_error(*lock), std::nullopt);
    }

    TEST(NamedLock, AGuardReleasedOnAnotherThreadFreesTheLockForOtherProcesses)
    {
        auto name = unique_name("moved");
        auto lock = create(name, LockMode::Multithreaded);
        auto taken = lock->try_lock();
        ASSERT_EQ(taken.index(), 0u);
        {
            ts::HelperProcess prober("NamedLockHelper.Role", "try", { name });
            EXPECT_EQ(prober.wait_for_line("result"), "result Named lock would block");
        }
        // Moving the guard out leaves `taken` with an empty one, whose destructor does nothing.
        // The join ensures the release has happened before the next prober starts.
        std::thread([guard = std::get<NamedLockGuard>(std::move(taken))]() mutable {
            auto released = std::move(guard);
        }).join();
        // The prober has its own held flag, so its success shows that the file lock itself was
        // released.
        ts::HelperProcess prober("NamedLockHelper.Role", "try", { name });
        EXPECT_EQ(prober.wait_for_line("result"), "result locked");
    }

}
}
