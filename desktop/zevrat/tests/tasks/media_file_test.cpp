// Task bodies read a media location only when it is a regular file: a FIFO
// or a device would make them wait or read forever.

#include <zevrat/tasks/media_file.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::tasks {
namespace {

    namespace fs = std::filesystem;

    TEST(MediaFile, OnlyRegularFilesAreOpened)
    {
        test_support::TempDir dir("zevrat-media-file");
        test_support::write_file(dir / "take.mp4", "mp4");
        fs::create_symlink(dir / "take.mp4", dir / "linked.mp4");
        fs::create_symlink(dir / "missing.mp4", dir / "dangling.mp4");
        fs::create_symlink("/dev/zero", dir / "zero.mp4");
        fs::create_directory(dir / "folder.mp4");
        ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
        auto refused = [](fs::path const& path) { return "Media file is not a regular file: " + path.string(); };
        struct Case {
            fs::path path;
            std::string error; // empty: opens
        };
        Case const cases[] = {
            { dir / "take.mp4", "" },
            // A link is the user's way of keeping a media elsewhere: its
            // target counts.
            { dir / "linked.mp4", "" },
            { dir / "fifo.mp4", refused(dir / "fifo.mp4") },
            { "/dev/zero", refused("/dev/zero") },
            { dir / "zero.mp4", refused(dir / "zero.mp4") },
            { dir / "folder.mp4", refused(dir / "folder.mp4") },
            { dir / "missing.mp4", "No such file or directory (os error 2): " + (dir / "missing.mp4").string() },
            { dir / "dangling.mp4", "No such file or directory (os error 2): " + (dir / "dangling.mp4").string() },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path.string());
            auto opened = open_media_file(c.path);
            if (c.error.empty()) {
                ASSERT_TRUE(opened) << opened.error().to_string();
                char bytes[4] {};
                EXPECT_EQ(::read(opened->get(), bytes, sizeof bytes), 3);
            } else {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error().to_string(), c.error);
            }
        }
    }

}
}
