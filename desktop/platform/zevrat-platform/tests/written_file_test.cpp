#include "temp_folder.hpp"

#include <zevrat/platform/written_file.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string_view>

namespace zevrat::platform {
namespace {

    // A watched file is synced whoever writes it, and is reachable wherever
    // it or its folder moved on its disk, even with another file put at its
    // old path, and named there; a deleted one is not.
    TEST(WrittenFileTest, SyncsAndTellsWhetherItCanStillBeReached)
    {
        testing::TempFolder folder;
        auto const path = folder.path() / "medias" / "take.wav";
        EXPECT_EQ(WrittenFile::open(path).error().to_string(),
            "Cannot watch recording file " + path.string() + ": No such file or directory");
        using Path = std::filesystem::path;
        struct Case {
            char const* name;
            void (*change)(Path const&);
            bool reachable;
            char const* where; // relative to the folder, empty when unreachable
        };
        for (auto const& c : {
                 Case { "left alone", [](Path const&) {}, true, "medias/take.wav" },
                 Case { "moved away", [](Path const& at) { std::filesystem::rename(at, at.parent_path() / "moved.wav"); },
                     true, "medias/moved.wav" },
                 Case { "its folder renamed",
                     [](Path const& at) { std::filesystem::rename(at.parent_path(), at.parent_path().parent_path() / "renamed"); },
                     true, "renamed/take.wav" },
                 Case { "its folder moved to another parent",
                     [](Path const& at) {
                         auto parent = at.parent_path().parent_path() / "elsewhere";
                         std::filesystem::create_directories(parent);
                         std::filesystem::rename(at.parent_path(), parent / "medias");
                     },
                     true, "elsewhere/medias/take.wav" },
                 Case { "deleted", [](Path const& at) { std::filesystem::remove(at); }, false, "" },
                 Case { "replaced",
                     [](Path const& at) {
                         std::filesystem::rename(at, at.parent_path() / "moved.wav");
                         std::ofstream(at) << "another";
                     },
                     true, "medias/moved.wav" },
             }) {
            SCOPED_TRACE(c.name);
            std::filesystem::remove_all(folder.path() / "renamed");
            std::filesystem::remove_all(folder.path() / "elsewhere");
            std::filesystem::remove_all(path.parent_path());
            std::filesystem::create_directories(path.parent_path());
            std::ofstream writer(path, std::ios::binary | std::ios::trunc);
            auto watched = WrittenFile::open(path);
            ASSERT_TRUE(watched) << watched.error().to_string();
            writer << "samples" << std::flush;
            EXPECT_TRUE(watched->sync()) << watched->sync().error().to_string();
            EXPECT_TRUE(watched->reachable());
            c.change(path);
            EXPECT_EQ(watched->reachable(), c.reachable);
            auto const where = watched->where();
            auto const real = std::filesystem::canonical(folder.path());
            EXPECT_EQ(where ? std::filesystem::canonical(*where) : Path(), *c.where ? real / c.where : Path());
            EXPECT_EQ(watched->path(), path);
            EXPECT_EQ(watched->removed(), std::string_view(c.name) == "deleted");
        }
    }

    // What a file holds under a writer that writes on at its own offset:
    // written front to back it has no hole; cut to half, or emptied, and
    // written on, it has one where the cut part was; cut and left, it is
    // shorter than it was.
    TEST(WrittenFileTest, TellsAFileCutUnderItsWriter)
    {
        testing::TempFolder folder;
        auto const path = folder.path() / "take.mp4";
        std::string const block(64 * 1024, 'x');
        struct Case {
            char const* name;
            std::uintmax_t cut_to; // after the first two blocks; none when above them
            bool written_on;
            bool hole;
        };
        for (auto const& c : { Case { "whole", 1u << 30, true, false }, Case { "cut to half, written on", 64 * 1024, true, true },
                 Case { "emptied, written on", 0, true, true }, Case { "cut to half, left", 64 * 1024, false, false } }) {
            SCOPED_TRACE(c.name);
            std::filesystem::remove(path);
            std::ofstream writer(path, std::ios::binary);
            auto watched = WrittenFile::open(path);
            ASSERT_TRUE(watched);
            writer << block << block << std::flush;
            if (c.cut_to < 2 * block.size())
                std::filesystem::resize_file(path, c.cut_to);
            if (c.written_on)
                writer << block << std::flush;
            auto const extent = watched->extent();
            ASSERT_TRUE(extent);
            auto const written = c.written_on ? 3 * block.size() : std::min<std::uintmax_t>(c.cut_to, 2 * block.size());
            EXPECT_EQ(extent->size, written);
            EXPECT_EQ(extent->data_end < extent->size, c.hole) << extent->data_end;
        }
    }

}
}
