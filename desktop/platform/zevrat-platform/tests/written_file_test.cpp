#include "temp_folder.hpp"

#include <zevrat/platform/written_file.hpp>

#include <gtest/gtest.h>

#include <fstream>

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
        }
    }

}
}
