// The removal of other versions' cache folders on a tree far deeper than a
// thread's stack could walk by recursion, with a link out of it half-way
// down and a line feed in the stale folder's name.

#include "process/main/runtime/actors/cache/cache_actor.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors::cache {
namespace stale_depth_test {

    namespace fs = std::filesystem;

    // Nests `depth` folders named "d" below `top` with mkdirat/openat, so no
    // path ever grows past the system's limit; a link to `outside` stands at
    // `link_at` and a file at the bottom.
    void nest(fs::path const& top, int depth, int link_at, fs::path const& outside)
    {
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        for (int level = 0; level < depth; ++level) {
            if (level == link_at)
                ASSERT_EQ(::symlinkat(outside.c_str(), folder, "out"), 0);
            ASSERT_EQ(::mkdirat(folder, "d", 0755), 0) << level;
            int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = inner;
            ASSERT_GE(folder, 0) << level;
        }
        int file = ::openat(folder, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(folder);
    }

    // Runs `job` on a thread of `stack_bytes` of stack and waits for it.
    template<typename Job> void on_small_stack(std::size_t stack_bytes, Job job)
    {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
        pthread_t thread;
        auto body = [](void* argument) -> void* {
            (*static_cast<Job*>(argument))();
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&thread, &attributes, body, &job), 0);
        pthread_attr_destroy(&attributes);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
    }

    // 15 000 levels: a walk that recursed would need megabytes of stack (one
    // frame per level; 12 000 levels overflow 8 MiB under ASan); the removal
    // runs on 512 KiB and takes the
    // whole tree, the link as a link, and leaves what it points to as it was.
    TEST(StaleCacheFolders, ATreeDeeperThanTheStackIsRemovedWithoutFollowingItsLink)
    {
        test_support::TempDir dir;
        auto outside = dir / "outside";
        fs::create_directories(outside / "folder");
        std::ofstream(outside / "folder" / "keep") << "kept";
        auto stale = dir / "cache" / "0.9.2\nline___prod";
        fs::create_directories(stale.parent_path());
        nest(stale, 15000, 7000, outside / "folder");

        test_support::CapturedLog log;
        Result<void> removed = Error("not run");
        on_small_stack(512 << 10, [&] { removed = remove_stale_folders({ stale }); });
        ASSERT_TRUE(removed.has_value()) << removed.error().to_string();

        EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
        EXPECT_TRUE(fs::is_empty(dir / "cache"));
        std::ifstream kept(outside / "folder" / "keep");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

        // The folder's own record keeps its line feed escaped, as the list does.
        std::size_t records = 0;
        for (auto const& record : log.records()) {
            if (!record.message.starts_with("Removing cache folder: "))
                continue;
            ++records;
            EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
            EXPECT_NE(record.message.find("0.9.2\\nline___prod"), std::string::npos) << record.message;
        }
        EXPECT_EQ(records, 1u);
    }

}
}
