// The session in every object name of the pool: which processes share one,
// and that the objects of another session or another user are never used.

#include "pool_fixture.hpp"

#include <zevrat/platform/shared_memory.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/helper_process.hpp>
#include <zevrat/test_support/planted_files.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace zevrat::shared_pool {
namespace {

    using namespace testing;
    namespace ts = test_support;
    namespace fs = std::filesystem;

    // "<uid>-" and 16 lower-case hex digits.
    bool well_formed(std::string const& identity, std::uint32_t uid)
    {
        auto prefix = std::to_string(uid) + "-";
        if (!identity.starts_with(prefix) || identity.size() != prefix.size() + 16)
            return false;
        return identity.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
    }

    TEST(SessionIdentity, OneFolderOneIdentityWhateverItsSpelling)
    {
        ts::TempDir home("zevrat-session");
        fs::create_directories(home.path() / "data" / "zevrat");
        fs::create_directory_symlink(home.path() / "data", home.path() / "link");
        auto const folder = home.path() / "data" / "zevrat";
        auto const identity = session_identity_of(1000, folder);
        EXPECT_TRUE(well_formed(identity, 1000)) << identity;

        struct Case {
            char const* what;
            std::uint32_t uid;
            fs::path folder;
            bool same;
        };
        Case const cases[] = {
            { "trailing slash", 1000, folder.native() + "/", true },
            { "dot segments", 1000, home.path() / "data" / "." / "zevrat", true },
            { "through a link", 1000, home.path() / "link" / "zevrat", true },
            { "another folder", 1000, home.path() / "other" / "zevrat", false },
            { "a folder not made yet", 1000, home.path() / "data" / "zevrat2", false },
            { "another user", 1001, folder, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.what);
            auto other = session_identity_of(c.uid, c.folder);
            EXPECT_TRUE(well_formed(other, c.uid)) << other;
            EXPECT_EQ(other == identity, c.same) << other;
        }
        // Stable: the digest is the folder's and its key's, not the run's.
        EXPECT_EQ(session_identity_of(1000, folder), identity);
        // The key is random and only the user's: the same folder with another
        // key (as anyone who knows only the path would have to guess) is
        // another session.
        auto const key = folder / "shared-pool-key";
        ASSERT_TRUE(fs::is_regular_file(key));
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(key);
        EXPECT_NE(session_identity_of(1000, folder), identity);
    }

    // The process's identity follows the runtime folder its variables name,
    // as the program's directories find it, and the key kept there; with no
    // folder to keep one, a key of its own, never the path's digest alone.
    TEST(SessionIdentity, ThisProcessIsTheSessionOfItsDataFolder)
    {
        ts::TempDir a("zevrat-session");
        ts::TempDir b("zevrat-session");
        for (auto const& folder : { a.path() / "zevrat", b.path() / "zevrat", a.path() / ".local" / "share" / "zevrat" })
            fs::create_directories(folder);
        auto const uid = static_cast<std::uint32_t>(::geteuid());
        ts::ScopedEnvironment env;
        env.set("ZEVRAT_SHARED_POOL_KEY", "");
        env.set("XDG_DATA_HOME", a.path().string());
        auto const in_a = session_identity();
        EXPECT_EQ(in_a, session_identity_of(uid, a.path() / "zevrat"));
        env.set("XDG_DATA_HOME", b.path().string());
        EXPECT_EQ(session_identity(), session_identity_of(uid, b.path() / "zevrat"));
        EXPECT_NE(session_identity(), in_a);
        // Without XDG_DATA_HOME (an empty one counts as none): below the
        // home's .local/share.
        env.set("XDG_DATA_HOME", "");
        env.set("HOME", a.path().string());
        EXPECT_EQ(session_identity(), session_identity_of(uid, a.path() / ".local" / "share" / "zevrat"));
        env.set("XDG_DATA_HOME", (a.path() / "missing").string());
        EXPECT_TRUE(well_formed(session_identity(), uid));
        EXPECT_NE(session_identity(), folder_identity_of(uid, a.path() / "missing" / "zevrat"));
        EXPECT_FALSE(fs::exists(a.path() / "missing"));
    }

    // Each start of a main process draws a new key: kept in the runtime
    // folder for the session's other processes and in the environment for
    // its services, told as the previous one at the next start, and drawn
    // at random also where no folder can keep it.
    TEST(SessionIdentity, EachStartOfASessionDrawsANewKey)
    {
        ts::TempDir home("zevrat-session");
        auto const uid = static_cast<std::uint32_t>(::geteuid());
        auto const folder = home.path() / "zevrat";
        fs::create_directories(folder);
        ts::ScopedEnvironment env;
        env.set("XDG_DATA_HOME", home.path().string());
        env.set("ZEVRAT_SHARED_POOL_KEY", "");
        auto const kept = session_identity();
        auto const key_file = folder / "shared-pool-key";
        auto inherited = [] { return std::string(std::getenv("ZEVRAT_SHARED_POOL_KEY")); };

        auto const first = begin_session();
        EXPECT_EQ(first.previous, kept);
        EXPECT_NE(first.identity, kept);
        EXPECT_TRUE(well_formed(first.identity, uid)) << first.identity;
        EXPECT_EQ(session_identity(), first.identity);
        EXPECT_EQ(session_identity_of(uid, folder), first.identity);
        EXPECT_EQ(inherited().size(), 32u);
        EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

        auto const second = begin_session();
        EXPECT_EQ(second.previous, first.identity);
        EXPECT_NE(second.identity, first.identity);
        EXPECT_EQ(session_identity(), second.identity);
        std::size_t entries = 0;
        for ([[maybe_unused]] auto const& entry : fs::directory_iterator(folder))
            ++entries;
        EXPECT_EQ(entries, 1u) << "only the key, no drafts";

        // No folder to keep a key: still one of its own at each start, never
        // the digest of the path alone.
        env.set("XDG_DATA_HOME", (home.path() / "missing").string());
        auto const unkept = begin_session();
        EXPECT_FALSE(unkept.previous);
        EXPECT_EQ(session_identity(), unkept.identity);
        EXPECT_NE(unkept.identity, folder_identity_of(uid, home.path() / "missing" / "zevrat"));
        EXPECT_NE(begin_session().identity, unkept.identity);
        EXPECT_FALSE(fs::exists(home.path() / "missing"));
    }

    // The longest name the program makes (the largest user id, its longest
    // pool scope, the largest size and index) stays well within what a
    // shared-memory object's name may hold, and such a name can be made.
    TEST(SessionIdentity, NamesStayWithinTheSystemsLimit)
    {
        auto const session = session_identity_of(std::numeric_limits<std::uint32_t>::max(), "/some/runtime/zevrat");
        auto const longest = buffer_name("playback-sidekick", std::numeric_limits<std::uint64_t>::max(),
            std::numeric_limits<std::uint64_t>::max());
        auto const mapping = mapping_name(longest, session);
        EXPECT_LE(mapping.size() + 1, 128u) << mapping; // with the leading '/'
        EXPECT_LE(consumer_lock_name(longest, session).size(), mapping.size());
        static_assert(NAME_MAX == 255);

        auto made = platform::SharedMapping::create(mapping, 8);
        ASSERT_EQ(made.index(), 0u) << std::get<int>(made);
        platform::SharedMapping::unlink(mapping);
    }

    class OtherSessions : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_env.set("XDG_DATA_HOME", (m_ours.path() / "data").string());
            fs::create_directories(m_ours.path() / "data" / "zevrat");
        }
        // A process of this session (its folder named another way) or of
        // another one.
        std::map<std::string, std::string> same_session() const
        {
            return { { "XDG_DATA_HOME", (m_ours.path() / "data" / ".").string() + "/" } };
        }
        std::map<std::string, std::string> other_session() const
        {
            return { { "XDG_DATA_HOME", (m_theirs.path() / "data").string() } };
        }
        std::string other_identity() const
        {
            return session_identity_of(static_cast<std::uint32_t>(::geteuid()), m_theirs.path() / "data" / "zevrat");
        }

        ts::TempDir m_ours { "zevrat-session" };
        ts::TempDir m_theirs { "zevrat-session" };
        ts::ScopedEnvironment m_env;
    };

    // A service of the session reads the buffers its main process names; a
    // process of another session with the same scope finds nothing.
    TEST_F(OtherSessions, OnlyProcessesOfTheSessionOpenItsBuffers)
    {
        ManualClock clock;
        auto const scope = unique_scope();
        ProducerPoolOptions options;
        options.drop_delay_ms = 0;
        options.scope = scope;
        options.now = clock.clock();
        auto pool = expect_value(ProducerPool::create(std::move(options)));
        auto buffer = expect_value(pool.allocate(64));
        buffer->data_mut()[0] = std::byte { 42 };
        auto reference = buffer->reference();
        std::vector<std::string> args { reference.scope, std::to_string(reference.size),
            std::to_string(reference.index), std::to_string(reference.version) };
        {
            ts::HelperProcess ours("SharedPoolHelper.Role", "consume", args, same_session());
            EXPECT_EQ(ours.wait_for_line("result"), "result viewed 42");
        }
        {
            ts::HelperProcess theirs("SharedPoolHelper.Role", "consume", args, other_session());
            EXPECT_EQ(theirs.wait_for_line("result"), "result no view");
        }
    }

    // Two sessions of one user whose pools share a scope, with the consumer
    // locks of both in one folder (one XDG_RUNTIME_DIR): each has its own
    // buffer of a slot and its own lock, so reading one does not hold the
    // other up.
    TEST_F(OtherSessions, PoolsOfOneScopeInTwoSessionsKeepBuffersAndLocksApart)
    {
        ManualClock clock;
        auto const scope = unique_scope();
        auto pool_in = [&] {
            ProducerPoolOptions options;
            options.drop_delay_ms = 0;
            options.scope = scope;
            options.now = clock.clock();
            return expect_value(ProducerPool::create(std::move(options)));
        };
        auto ours = pool_in();
        auto our_buffer = expect_value(ours.allocate(64));
        our_buffer->data_mut()[0] = std::byte { 1 };
        ConsumerPool our_consumer(clock.clock());
        auto our_view = expect_value(our_consumer.open(our_buffer->reference()));
        ASSERT_TRUE(our_view);

        m_env.set("XDG_DATA_HOME", (m_theirs.path() / "data").string());
        auto theirs = pool_in();
        auto their_buffer = expect_value(theirs.allocate(64));
        // The same slot of the same scope, in an object of its own.
        EXPECT_EQ(buffer_name(their_buffer->reference()), buffer_name(our_buffer->reference()));
        their_buffer->data_mut()[0] = std::byte { 2 };
        ConsumerPool their_consumer(clock.clock());
        auto their_view = expect_value(their_consumer.open(their_buffer->reference()));
        ASSERT_TRUE(their_view);
        EXPECT_EQ(their_view->data()[0], std::byte { 2 });
        EXPECT_EQ(our_view->data()[0], std::byte { 1 });
    }

    // Clearing a scope removes this session's objects of it and leaves those
    // of another session alone.
    TEST_F(OtherSessions, ClearingAScopeRemovesOnlyThisSessionsObjects)
    {
        auto const scope = unique_scope();
        auto const name = buffer_name(scope, 16, 0);
        auto const theirs = other_identity();
        ASSERT_NE(theirs, session_identity());
        ASSERT_EQ(SharedMemory::create(name, 20).index(), 0u);
        ASSERT_EQ(SharedMemory::create(name, 20, theirs).index(), 0u);

        remove_scope_objects(scope, theirs);
        EXPECT_EQ(SharedMemory::open(name).index(), 0u);
        EXPECT_EQ(SharedMemory::open(name, theirs).index(), 1u);
        // A scope the pool drew at random goes with its own.
        auto const drawn = buffer_name(scope + ".0123456789abcdef", 16, 0);
        ASSERT_EQ(SharedMemory::create(drawn, 20).index(), 0u);
        remove_scope_objects(scope);
        EXPECT_EQ(std::get<SharedMemoryError>(SharedMemory::open(name)).text(), "Failed to open shared memory mapping 2: the buffer no longer exists");
        EXPECT_EQ(SharedMemory::open(drawn).index(), 1u);
    }

    // A pool that made buffers of many sizes leaves no lock file of them
    // once released, and clearing its scope removes those a consumer made
    // again after that: the lock folder holds a bounded set of files.
    TEST_F(OtherSessions, ReleasedPoolsLeaveNoLockFiles)
    {
        ts::TempDir runtime("zevrat-session-run");
        fs::permissions(runtime.path(), fs::perms::owner_all);
        m_env.set("XDG_RUNTIME_DIR", runtime.path().string());
        auto const scope = unique_scope();
        auto const locks = runtime.path() / "zevrat-named-locks";
        auto lock_files = [&] {
            std::size_t count = 0;
            std::error_code ignored;
            for (auto const& entry : fs::directory_iterator(locks, ignored))
                count += entry.path().filename().string().starts_with(consumer_lock_name(scope + "_")) ? 1 : 0;
            return count;
        };
        SharedBufferRef kept;
        {
            ProducerPoolOptions options;
            options.scope = scope;
            auto pool = expect_value(ProducerPool::create(std::move(options)));
            ConsumerPool consumer;
            for (std::uint64_t size = 1; size <= 40; ++size) {
                auto buffer = expect_value(pool.allocate(size * 4));
                EXPECT_TRUE(expect_value(consumer.open(buffer->reference())));
                kept = buffer->reference();
            }
            EXPECT_EQ(lock_files(), 40u);
        }
        EXPECT_EQ(lock_files(), 0u);
        // A consumer that takes a lock once the producer has gone makes its file again.
        ASSERT_TRUE(consumer_lock(kept, named_lock::LockMode::Multithreaded));
        EXPECT_EQ(lock_files(), 1u);
        remove_scope_objects(scope);
        EXPECT_EQ(lock_files(), 0u);
    }

    // An object of this session's name that another user made first (to feed
    // us bytes or to watch ours) is refused by producer and consumer alike.
    TEST(SharedMemory, AnObjectOfAnotherUserIsRefused)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give an object to another user";
        auto const scope = unique_scope();
        auto const name = buffer_name(scope, 16, 0);
        auto const path = "/" + mapping_name(name);
        int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        // Removed whatever fails below.
        struct Unlink {
            std::string const& path;
            ~Unlink() { ::shm_unlink(path.c_str()); }
        } const unlink { path };
        ASSERT_EQ(::ftruncate(fd, 20), 0);
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        ::close(fd);

        auto opened = SharedMemory::open(name);
        ASSERT_EQ(opened.index(), 1u);
        EXPECT_EQ(std::get<SharedMemoryError>(opened).text(), "Failed to open shared memory mapping 13: the buffer belongs to another user");
        EXPECT_EQ(SharedMemory::create_or_open(name, 16).error().to_string(), "Failed to open shared memory mapping 13: the buffer belongs to another user");
        ConsumerPool consumer;
        EXPECT_EQ(expect_value(consumer.open({ scope, 16, 0, 0 })), nullptr);
    }

    // Names another user (a real one, uid 65534) made before the pool's
    // first allocate, as one who saw them in /dev/shm during an earlier take
    // would plant them: more of them than any count of names a pool might
    // try. The pool names its buffers in a scope it draws at random, which
    // the references carry to the consumers; its release removes them and
    // leaves the other user's objects as they are.
    TEST(SharedMemory, NamesAnotherUserMadeFirstGiveWayToARandomScope)
    {
        if (!test_support::PlantedFiles::possible())
            GTEST_SKIP() << "needs root, setpriv and python3 to act as another user";
        auto const scope = unique_scope();
        std::vector<std::filesystem::path> names;
        for (std::size_t index = 0; index < 70; ++index)
            names.push_back("/dev/shm/" + mapping_name(buffer_name(scope, 3686400, index)));
        std::string error;
        auto planted = test_support::PlantedFiles::plant(names, &error);
        ASSERT_TRUE(planted) << error;
        {
            ProducerPoolOptions options;
            options.scope = scope;
            auto pool = expect_value(ProducerPool::create(std::move(options)));
            ConsumerPool consumer;
            std::vector<std::unique_ptr<SharedBuffer>> held;
            for (int i = 0; i < 3; ++i) {
                auto buffer = expect_value(pool.allocate(3686400));
                auto const& reference = buffer->reference();
                EXPECT_TRUE(reference.scope.starts_with(scope + ".")) << reference.scope;
                EXPECT_EQ(reference.scope.size(), scope.size() + 17) << reference.scope;
                EXPECT_EQ(reference.index.value, std::uint64_t(i));
                buffer->data_mut()[0] = std::byte { 7 };
                auto view = expect_value(consumer.open(reference));
                ASSERT_TRUE(view);
                EXPECT_EQ(view->data()[0], std::byte { 7 });
                held.push_back(std::move(buffer));
            }
            EXPECT_EQ(held[0]->reference().scope, held[2]->reference().scope);
        }
        EXPECT_TRUE(platform::SharedMapping::names_with_prefix(mapping_name(scope + ".")).empty());
        EXPECT_EQ(platform::SharedMapping::names_with_prefix(mapping_name(scope + "_")).size(), 70u);
        EXPECT_TRUE(planted->remove());
    }

    // Runs the current test again as the helper `role`, in a mount namespace
    // of its own with a 512 KiB /dev/shm, and checks that it passed there;
    // false where the machine cannot give it one.
    bool again_in_small_shared_memory(char const* role)
    {
        if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
            return false;
        auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        auto const command = fmt::format("ZEVRAT_TEST_HELPER={} unshare -m sh -c 'mount --make-rprivate / && mount -t "
                                         "tmpfs -o size=512k tmpfs /dev/shm && exec \"$0\" --gtest_filter={}.{}' {}",
            role, test->test_suite_name(), test->name(), fs::read_symlink("/proc/self/exe").string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return true;
    }

    // A shared memory of 512 KiB (a tmpfs of its own over /dev/shm, in a
    // mount namespace of the test's own): a buffer it cannot hold is an
    // error that says so and how much is free, and leaves no object; the
    // buffers it could hold, until the next one was refused the same way,
    // are written through to their last byte without a fault once it is
    // full: their pages were taken when they were made.
    TEST(SharedMemory, AFullSharedMemoryIsAnErrorNeverAFault)
    {
        if (ts::helper_role() != "small-shm") {
            if (!again_in_small_shared_memory("small-shm"))
                GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
            return;
        }
        auto const scope = unique_scope();
        ProducerPoolOptions options;
        options.scope = scope;
        auto pool = expect_value(ProducerPool::create(std::move(options)));
        auto refused = pool.allocate(3686400);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(),
            "the shared memory (/dev/shm) is full: 512 KiB free, 3.5 MiB needed for one more buffer");
        EXPECT_TRUE(platform::SharedMapping::names_with_prefix(mapping_name(scope)).empty());

        std::vector<std::unique_ptr<SharedBuffer>> held;
        // Bounded: buffers made without their pages would never be refused.
        while (held.size() < 16) {
            auto buffer = pool.allocate(100 * 1024);
            if (!buffer) {
                EXPECT_TRUE(buffer.error().to_string().starts_with("the shared memory (/dev/shm) is full: ")) <<
                    buffer.error().to_string();
                break;
            }
            held.push_back(std::move(buffer).value());
        }
        for (auto& buffer : held) {
            auto data = buffer->data_mut();
            std::memset(data.data(), 0xab, data.size());
        }
        EXPECT_EQ(held.size(), 4u);
        EXPECT_EQ(platform::SharedMapping::names_with_prefix(mapping_name(scope)).size(), held.size());
    }

    // A /dev/shm made read-only (in a mount namespace of the test's own)
    // answers a name that already exists before it says it is read-only: a
    // name left there by an earlier buffer is told as the read-only memory
    // it is, as a name never used is, never as a name taken.
    TEST(SharedMemory, ANameLeftInAReadOnlySharedMemoryIsToldAsReadOnly)
    {
        if (ts::helper_role() != "read-only-shm") {
            if (!again_in_small_shared_memory("read-only-shm"))
                GTEST_SKIP() << "needs root and unshare for a /dev/shm of its own";
            return;
        }
        auto const left = buffer_name(unique_scope(), 16, 0);
        ASSERT_EQ(platform::SharedMapping::create(mapping_name(left), 64).index(), 0u);
        ASSERT_EQ(std::system("mount -o remount,ro /dev/shm"), 0);
        for (auto const& name : { left, buffer_name(unique_scope(), 16, 1) }) {
            SCOPED_TRACE(name);
            auto made = SharedMemory::create_or_open(name, 16);
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().to_string(),
                fmt::format("Failed to create shared memory mapping {}: the shared memory (/dev/shm) is read-only",
                    EROFS));
        }
    }

    // A sweep run in another process, as the start of another program would
    // run it: "removed <count>".
    TEST(SessionSweepHelper, Role)
    {
        if (ts::helper_role() != "sweep")
            GTEST_SKIP() << "runs only as a helper process";
        ts::helper_say(fmt::format("removed {}", remove_sessions_left_behind(ts::helper_args().at(0))));
    }

    // The sweep of what ended sessions left, run by another program of this
    // user, in a PID namespace of its own (with its own /proc) when the
    // machine lets the test make one: it removes a session's objects and its
    // lock only once the session's lock is free, and keeps them wherever it
    // cannot tell, and everything of other users.
    TEST(SessionSweep, RemovesOnlyWhatSessionsThatCertainlyEndedLeft)
    {
        bool const root = ::geteuid() == 0;
        auto const uid = static_cast<std::uint32_t>(::geteuid());
        auto session = [&](std::uint32_t of) { return session_identity_of(of, "/nowhere/" + unique_scope()); };
        auto object_path = [](std::string const& name, std::string const& in) {
            return fs::path("/dev/shm") / mapping_name(name, in);
        };
        auto lock_path = [](std::string const& in) { return fs::path("/dev/shm") / session_lock_name(in); };
        struct Case {
            char const* what;
            std::string session;
            bool removed;
            bool needs_root = false;
        };
        std::vector<Case> cases {
            { "a session that runs", session(uid), false },
            { "a session whose processes were killed", session(uid), true },
            { "a session that ended without a lock object", session(uid), false },
            { "the sweeping session", session(uid), false },
            { "a session whose lock object another user made", session(uid), false, true },
            { "another user's session", session(65534), false, true },
        };
        auto const current = cases[3].session;
        auto const scope = unique_scope();
        auto const name = buffer_name(scope, 16, 0);
        // Kept mapped by the running sessions, as their services keep them.
        std::vector<SharedMemory> mapped;
        std::vector<platform::SessionLock> held;
        for (auto const& c : cases) {
            if (c.needs_root && !root)
                continue;
            if (std::string_view(c.what) == "another user's session") {
                auto made = platform::SharedMapping::create(mapping_name(name, c.session), 20);
                ASSERT_EQ(made.index(), 0u);
                ASSERT_EQ(::chown(object_path(name, c.session).c_str(), 65534, 65534), 0);
                auto lock = platform::SessionLock::hold(session_lock_name(c.session));
                ASSERT_TRUE(lock) << lock.error().to_string();
                ASSERT_EQ(::chown(lock_path(c.session).c_str(), 65534, 65534), 0);
                continue;
            }
            auto made = SharedMemory::create(name, 20, c.session);
            ASSERT_EQ(made.index(), 0u) << c.what;
            if (std::string_view(c.what).find("without a lock") != std::string_view::npos)
                continue;
            auto lock = platform::SessionLock::hold(session_lock_name(c.session));
            ASSERT_TRUE(lock) << lock.error().to_string();
            if (std::string_view(c.what).find("another user made") != std::string_view::npos) {
                ASSERT_EQ(::chown(lock_path(c.session).c_str(), 65534, 65534), 0);
            } else if (std::string_view(c.what).find("killed") == std::string_view::npos) {
                mapped.push_back(std::get<SharedMemory>(std::move(made)));
                held.push_back(std::move(lock).value());
            }
            // A killed session's lock goes with its processes, its object stays.
        }
        // A killed session that had no buffer left: its lock object goes too.
        auto const lock_only = session(uid);
        ASSERT_TRUE(platform::SessionLock::hold(session_lock_name(lock_only)));

        std::string said;
        bool const namespaced = root && std::system("command -v unshare >/dev/null") == 0;
        if (namespaced) {
            auto const self = fs::read_symlink("/proc/self/exe");
            ts::TempDir out("zevrat-sweep");
            auto command = fmt::format("ZEVRAT_TEST_HELPER=sweep ZEVRAT_TEST_HELPER_ARGS={} unshare --pid --fork "
                                       "--mount-proc \"{}\" --gtest_filter=SessionSweepHelper.Role > \"{}\" 2>&1",
                current, self.string(), (out.path() / "said").string());
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            said = ts::read_file(out.path() / "said");
            EXPECT_NE(said.find("removed "), std::string::npos) << said;
        } else {
            remove_sessions_left_behind(current);
        }
        for (auto const& c : cases) {
            if (c.needs_root && !root)
                continue;
            SCOPED_TRACE(c.what);
            EXPECT_EQ(fs::exists(object_path(name, c.session)), !c.removed);
            bool const had_lock = std::string_view(c.what).find("without a lock") == std::string_view::npos;
            EXPECT_EQ(fs::exists(lock_path(c.session)), had_lock && !c.removed);
        }
        EXPECT_FALSE(fs::exists(lock_path(lock_only)));
        // The running session still opens its buffer by its name.
        EXPECT_EQ(SharedMemory::open(name, cases[0].session).index(), 0u);
        mapped.clear();
        for (auto const& c : cases) {
            std::error_code ignored;
            fs::remove(object_path(name, c.session), ignored);
            fs::remove(lock_path(c.session), ignored);
        }
    }

    // A session's lock, as each of its processes holds it: shared by all of
    // them, made anew by one that comes while a sweep removes it, and its
    // object gone with the last holder that ends as it should.
    TEST(SessionSweep, TheLockOfASessionIsSharedAndGoesWithItsLastHolder)
    {
        auto const session = session_identity_of(static_cast<std::uint32_t>(::geteuid()), "/nowhere/" + unique_scope());
        auto const path = fs::path("/dev/shm") / session_lock_name(session);
        {
            auto main = hold_session(session);
            ASSERT_TRUE(main);
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
            {
                auto service = hold_session(session);
                ASSERT_TRUE(service);
                EXPECT_FALSE(platform::SessionLock::take_ended(session_lock_name(session)));
            }
            // The service's end leaves the main process's lock.
            EXPECT_TRUE(fs::exists(path));
            EXPECT_FALSE(platform::SessionLock::take_ended(session_lock_name(session)));
        }
        EXPECT_FALSE(fs::exists(path));
        // A link in its place is never followed, nor taken for the lock.
        fs::create_symlink("/tmp", path);
        EXPECT_FALSE(platform::SessionLock::hold(session_lock_name(session)));
        EXPECT_FALSE(platform::SessionLock::take_ended(session_lock_name(session)));
        fs::remove(path);
    }

}
}
