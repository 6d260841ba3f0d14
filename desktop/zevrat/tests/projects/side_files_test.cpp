// What another user put at the names a project's database opens beside it
// (its journal, WAL and shared-memory files) and at its lock file, in a
// folder the user shares with a group: a FIFO there would hold SQLite's open
// for ever, and every later request and the exit behind it; a link would
// lead SQLite's writes into the file it points to. The open is refused at
// once and told in words naming the file, what was planted stays, the file
// a link points to keeps what it held, and another project opens after it.

#include "actor_fixture.hpp"

#include <zevrat/test_support/co_assert.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace zevrat;
using namespace zevrat::projects_testing;
namespace test_support = zevrat::test_support;

// Named, not anonymous: the unity build puts this file beside the other
// project tests in one unit.
namespace side_files {

struct SideFilesTest : ::testing::Test, ProjectActorHarness {
    // The descriptions of the notifications in the store.
    asio::awaitable<std::vector<std::string>> told()
    {
        co_await settle();
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        std::vector<std::string> descriptions;
        for (auto const& [id, notification] : state->store.root.app.notifications)
            descriptions.push_back(notification.title + ": " + notification.description.value_or(""));
        co_return descriptions;
    }
};

TEST_F(SideFilesTest, AFifoOrALinkBesideTheDatabaseIsRefusedInWords)
{
    enum class Planted { Fifo, LinkToPrivateFile };
    struct Case {
        char const* name;
        Planted planted;
        // What the refusal says, after the file's quoted path.
        char const* words;
    };
    Case const cases[] = {
        { "project.zvproj-journal", Planted::Fifo, "Not a regular file, so not opened: " },
        { "project.zvproj-wal", Planted::Fifo, "Not a regular file, so not opened: " },
        { "project.zvproj-shm", Planted::Fifo, "Not a regular file, so not opened: " },
        { ".zvproj.lock", Planted::Fifo, "not a regular file" },
        { "project.zvproj-journal", Planted::LinkToPrivateFile, "A link, not a file, so not opened: " },
    };
    auto const secret = home.path() / "secret";
    run([&]() -> asio::awaitable<void> {
        auto other = co_await create();
        EXPECT_TRUE(co_await actor->close_project(other.id));
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (c.planted == Planted::Fifo ? " FIFO" : " link"));
            auto project = co_await create();
            EXPECT_TRUE(co_await actor->close_project(project.id));
            auto const planted = project.path / c.name;
            // The lock file a close leaves goes first.
            std::error_code absent;
            fs::remove(planted, absent);
            if (c.planted == Planted::Fifo) {
                EXPECT_EQ(::mkfifo(planted.c_str(), 0666), 0);
            } else {
                test_support::write_file(secret, "the user's own\n");
                fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
                fs::create_symlink(secret, planted);
            }
            // Another user's entry, where the test may make one.
            if (::geteuid() == 0)
                (void)::lchown(planted.c_str(), 65534, 65534);
            auto const notified = (co_await told()).size();

            auto const asked = std::chrono::steady_clock::now();
            auto opened = co_await actor->open(project.path, std::nullopt);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
            EXPECT_FALSE(opened);
            if (!opened) {
                auto const text = opened.error().to_string();
                EXPECT_NE(text.find(c.words), std::string::npos) << text;
                EXPECT_NE(text.find(planted.string()), std::string::npos) << text;
                EXPECT_EQ(text.find("sqlite code"), std::string::npos) << text;
            }
            auto const descriptions = co_await told();
            ZV_CO_ASSERT(descriptions.size() == notified + 1);
            bool named = false;
            for (auto const& description : descriptions)
                named = named
                    || (description.starts_with("Project could not be opened: ")
                        && description.find(c.words) != std::string::npos
                        && description.find(planted.string()) != std::string::npos);
            EXPECT_TRUE(named) << descriptions.back();

            // What was planted stays as it was, and what a link leads to too.
            EXPECT_EQ(fs::symlink_status(planted).type(),
                c.planted == Planted::Fifo ? fs::file_type::fifo : fs::file_type::symlink);
            if (c.planted == Planted::LinkToPrivateFile)
                EXPECT_EQ(test_support::read_file(secret), "the user's own\n");

            // Nothing waits behind the refusal: another project opens.
            auto reopened = co_await actor->open(other.path, std::nullopt);
            EXPECT_TRUE(reopened) << reopened.error().to_string();
            if (reopened)
                EXPECT_TRUE(co_await actor->close_project(other.id));
        }
    });
}

}
