#include "temp_folder.hpp"

#include <zevrat/platform/written_file.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace zevrat::platform {
namespace {

    // A watched file is synced whoever writes it, and stays at its path
    // until the path leads elsewhere: moved away, deleted, or replaced by
    // another file of the same name.
    TEST(WrittenFileTest, SyncsAndTellsWhetherItsPathStillLeadsToIt)
    {
        testing::TempFolder folder;
        auto const path = folder.path() / "take.wav";
        EXPECT_EQ(WrittenFile::open(path).error().to_string(),
            "Cannot watch recording file " + path.string() + ": No such file or directory");
        struct Case {
            char const* name;
            void (*change)(std::filesystem::path const&);
            bool still_there;
        };
        for (auto const& c : {
                 Case { "left alone", [](std::filesystem::path const&) {}, true },
                 Case { "moved away",
                     [](std::filesystem::path const& at) {
                         std::filesystem::rename(at, at.parent_path() / "moved.wav");
                     },
                     false },
                 Case { "deleted", [](std::filesystem::path const& at) { std::filesystem::remove(at); }, false },
                 Case { "replaced",
                     [](std::filesystem::path const& at) {
                         std::filesystem::rename(at, at.parent_path() / "moved.wav");
                         std::ofstream(at) << "another";
                     },
                     false },
             }) {
            SCOPED_TRACE(c.name);
            std::ofstream writer(path, std::ios::binary | std::ios::trunc);
            auto watched = WrittenFile::open(path);
            ASSERT_TRUE(watched) << watched.error().to_string();
            writer << "samples" << std::flush;
            EXPECT_TRUE(watched->sync()) << watched->sync().error().to_string();
            EXPECT_TRUE(watched->still_at_path());
            c.change(path);
            EXPECT_EQ(watched->still_at_path(), c.still_there);
            EXPECT_EQ(watched->path(), path);
            std::filesystem::remove(path);
        }
    }

}
}
