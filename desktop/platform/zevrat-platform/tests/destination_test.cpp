/*
 * Checks which paths prepare_regular_file accepts as a recording destination and the exact error
 * for those it refuses. One table of cases runs over files, links, FIFOs and a device set up in a
 * temporary folder. Afterwards the test looks at the folder again, to see that preparing changed
 * no existing data and made no missing folder.
 */
#include "temp_folder.hpp"

#include <zevrat/platform/destination.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {
namespace {

    std::string contents(std::filesystem::path const& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Only a regular file is a destination, and the answer comes at once: a
    // FIFO nobody reads would block an ordinary open for good.
    TEST(DestinationTest, OnlyRegularFilesAndNeverAWait)
    {
        testing::TempFolder folder;
        auto const& root = folder.path();
        std::ofstream(root / "kept.wav") << "take one";
        std::filesystem::create_symlink(root / "kept.wav", root / "link.wav");
        ASSERT_EQ(::mkfifo((root / "unread.fifo").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((root / "read.fifo").c_str(), 0600), 0);
        // Non-blocking, since opening a FIFO for reading would otherwise wait for a writer. With
        // this reader present, even a non-blocking open for writing succeeds, so only a look at
        // the file's type can refuse read.fifo; unread.fifo covers the case without a reader.
        int const reader = ::open((root / "read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);

        struct Case {
            char const* name;
            std::filesystem::path path;
            std::optional<std::string> error;
        };
        auto const not_regular = [](std::filesystem::path const& path) {
            return "Recording destination is not a regular file: " + path.string();
        };
        for (auto const& c : {
                 Case { "a new file", root / "new.mp4", std::nullopt },
                 Case { "an existing file", root / "kept.wav", std::nullopt },
                 Case { "a link to a file", root / "link.wav", std::nullopt },
                 Case { "a missing folder", root / "gone" / "a.mp4",
                     "Cannot open recording destination " + (root / "gone" / "a.mp4").string()
                         + ": No such file or directory" },
                 Case { "a folder", root, not_regular(root) },
                 Case { "a FIFO nobody reads", root / "unread.fifo", not_regular(root / "unread.fifo") },
                 Case { "a FIFO being read", root / "read.fifo", not_regular(root / "read.fifo") },
                 Case { "a device that is always full", "/dev/full", not_regular("/dev/full") },
             }) {
            SCOPED_TRACE(c.name);
            auto prepared = prepare_regular_file(c.path);
            if (c.error) {
                ASSERT_FALSE(prepared);
                EXPECT_EQ(prepared.error().to_string(), *c.error);
            } else {
                EXPECT_TRUE(prepared) << prepared.error().to_string();
                // For new.mp4 this means that preparing creates the file, not merely that it could
                // be created.
                EXPECT_TRUE(std::filesystem::is_regular_file(c.path));
            }
        }
        // Prepared twice by now, directly and through link.wav, so an open that truncates would
        // show here.
        EXPECT_EQ(contents(root / "kept.wav"), "take one");
        // The parent of a refused path must not be created on the way to the error.
        EXPECT_FALSE(std::filesystem::exists(root / "gone"));
        ::close(reader);
    }

}
}
