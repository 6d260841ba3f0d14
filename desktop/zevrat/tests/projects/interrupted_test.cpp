// Projects whose work was cut short or whose folder changed under them: a
// writer killed mid-save, a creation or a duplicate that fails half-way (a
// path SQLite refuses, a disk that fills), an open that is refused, and a
// folder renamed or removed while the project is open; a duplicate named
// only by renaming it whole, the power cut right after it opened, and the
// hidden copies a crash leaves removed at the next start; an open of a folder
// that holds no project told. Real folders and SQLite files in a private
// HOME; the full disk is a small tmpfs, the cut one a loop device.

#include "actor_fixture.hpp"
#include "process/main/runtime/actors/command/project_handlers.hpp"
#include "process/main/runtime/actors/project/project_folder.hpp"

#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/test_support/loop_disk.hpp>
#include <zevrat/test_support/shell.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <fstream>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace zevrat;
using namespace zevrat::projects_testing;
using namespace zevrat::process::main::runtime::actors::project;

// Named, not anonymous: the unity build puts this file beside the other
// project tests in one unit.
namespace interrupted {

struct InterruptedTest : ::testing::Test, ProjectActorHarness {
    asio::awaitable<std::vector<std::string>> notifications()
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        std::vector<std::string> titles;
        for (auto const& [id, notification] : state->store.root.app.notifications)
            titles.push_back(notification.title + ": " + notification.description.value_or(""));
        co_return titles;
    }
};

// The names in `folder` and below it, relative to it.
std::set<std::string> tree(fs::path const& folder)
{
    std::set<std::string> names;
    std::error_code code;
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}

// A duplicate of a project with 2 GB of recordings (a sparse file, copied
// byte for byte) holds no one up: what a Record or an export asks first, the
// open projects, is answered while it copies, and the exit stops the copy,
// removes the half-made copy and closes the projects, each within a second.
TEST_F(InterruptedTest, ALongDuplicateHoldsNeitherARecordNorTheExit)
{
    auto original = home.path() / "Original";
    auto media = original / "medias" / "0b1c2d3e-0000-4000-8000-000000000001.mp4";
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(original, std::optional<std::string>());
        ZV_CO_ASSERT(made.has_value());
        auto other = co_await actor->open(home.path() / "Other", std::optional<std::string>());
        ZV_CO_ASSERT(other.has_value());
        {
            std::ofstream(media).put('v');
        }
        fs::resize_file(media, std::uintmax_t(2) << 30);
        auto executor = co_await asio::this_coro::executor;
        auto copying = rt::spawn(executor, "duplicate", actor->duplicate(made.value().id, std::nullopt));

        // Under way: part of the recording is in the hidden copy.
        auto const copied_bytes = [&]() -> std::uintmax_t {
            std::error_code code;
            for (fs::directory_iterator it(home.projects(), code), end; !code && it != end; it.increment(code)) {
                auto size = fs::file_size(it->path() / "medias" / media.filename(), code);
                if (!code && size > 0)
                    return size;
                code.clear();
            }
            return 0;
        };
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (copied_bytes() == 0 && std::chrono::steady_clock::now() < deadline) {
            // Lets the actor run without moving the test's clock, which waits
            // for the pool's jobs: the copy among them.
            co_await asio::post(executor, asio::use_awaitable);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ZV_CO_ASSERT(copied_bytes() > 0);

        auto asked = std::chrono::steady_clock::now();
        auto open = co_await actor->open_projects();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        ZV_CO_ASSERT(open.has_value());
        EXPECT_EQ(open.value().size(), 2u);
        EXPECT_TRUE(open.value().contains(other.value().id));
        EXPECT_FALSE(copying.try_join()) << "the copy ended before it was asked for the open projects";

        asked = std::chrono::steady_clock::now();
        (void)co_await process::main::runtime::actors::command::dispatch_exit(*actor, std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        EXPECT_TRUE(fs::is_empty(home.projects())) << fmt::format("{}", fmt::join(tree(home.projects()), ", "));
        auto duplicated = co_await copying.join();
        ZV_CO_ASSERT(duplicated.has_value());
        EXPECT_FALSE(duplicated.value().has_value());
        if (!duplicated.value())
            EXPECT_NE(duplicated.value().error().to_string().find("The copy was stopped"), std::string::npos)
                << duplicated.value().error().to_string();
        EXPECT_TRUE((co_await actor->open_projects()).value().empty());
        // Stopped for good: the application is exiting.
        auto again = co_await actor->duplicate(std::nullopt, original);
        ZV_CO_ASSERT(!again.has_value());
        EXPECT_EQ(again.error().to_string(), "Failed to duplicate project: The application is exiting");
        EXPECT_TRUE(fs::is_empty(home.projects()));
    });
}

// A writer killed while it saved: the journal it left is rolled back and the
// project opens with what the last save wrote, not refused.
TEST_F(InterruptedTest, AKilledSaveOpensWithTheLastSavedState)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        co_await rename(created.id, "Saved");
        EXPECT_TRUE(co_await actor->close_project(created.id));
        auto database = created.path / "project.zvproj";
        EXPECT_TRUE(test_support::sqlite3_killed_mid_transaction(database,
            "UPDATE projects SET name = 'Half written'; CREATE TABLE filler (x);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
            " INSERT INTO filler SELECT randomblob(500) FROM n;"));
        auto opened = co_await actor->open(created.path, std::nullopt);
        EXPECT_TRUE(opened) << opened.error().to_string();
        if (!opened)
            co_return;
        EXPECT_EQ(opened.value().name, "Saved");
        EXPECT_FALSE(fs::exists(created.path / "project.zvproj-journal"));
        EXPECT_EQ(test_support::sqlite3_shell(database, "SELECT count(*) FROM sqlite_master WHERE name = 'filler';"), "0\n");
    });
}

// A project that cannot be made leaves its folder as it was found: no lock
// file, no `medias`, no project file that every later open would refuse. A
// folder the request made goes again.
TEST_F(InterruptedTest, AFailedCreationLeavesNothing)
{
    // Deep enough that the folders fit in a path and their `medias` does not.
    auto deep = home.path() / "deep";
    while (deep.native().size() + 201 < 4084)
        deep /= std::string(200, 'a');
    deep /= std::string(4084 - deep.native().size() - 1, 'b');
    fs::create_directories(deep / "there");
    run([&]() -> asio::awaitable<void> {
        for (auto const& folder : { deep / "there", deep / "made" }) {
            SCOPED_TRACE(folder.filename().string());
            auto made = co_await actor->open(folder, std::optional<std::string>());
            EXPECT_FALSE(made);
            if (made)
                co_return;
            EXPECT_TRUE(made.error().to_string().find("File name too long") != std::string::npos)
                << made.error().to_string();
        }
        EXPECT_TRUE(fs::is_empty(deep / "there"));
        EXPECT_FALSE(fs::exists(deep / "made"));
        co_await settle();
        auto told = co_await notifications();
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [](auto const& t) { return t.starts_with("Project could not be created"); }), 2);
        // The same creation where the path is short enough works.
        auto again = co_await actor->open(home.path() / "short", std::optional<std::string>());
        EXPECT_TRUE(again) << again.error().to_string();
        EXPECT_EQ(tree(home.path() / "short"), (std::set<std::string> { ".zvproj.lock", "medias", "project.zvproj" }));
    });
}

// An open refused for its project file leaves the folder as it was: no lock
// file is made, the file keeps its bytes.
TEST_F(InterruptedTest, ARefusedOpenLeavesNothingNew)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> damage;
    };
    auto whole = home.path() / "whole";
    std::vector<Case> const cases {
        { "empty", [](fs::path const& file) { std::ofstream { file }; } },
        { "truncated",
            [&](fs::path const& file) {
                auto bytes = test_support::read_file(whole / "project.zvproj");
                test_support::write_file(file, bytes.substr(0, 100));
            } },
        { "newer",
            [&](fs::path const& file) {
                fs::copy_file(whole / "project.zvproj", file);
                test_support::sqlite3_shell(file,
                    "INSERT INTO _zevrat_migrations (id, sql) VALUES ("
                        + std::to_string(store_persistence::project_migrations().size()) + ", 'CREATE TABLE later (a)');");
            } },
    };
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(whole, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        EXPECT_TRUE(co_await actor->close_project(made.value().id));
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto folder = home.path() / c.name;
            fs::create_directories(folder / "medias");
            c.damage(folder / "project.zvproj");
            auto bytes = test_support::read_file(folder / "project.zvproj");
            auto opened = co_await actor->open(folder, std::nullopt);
            EXPECT_FALSE(opened);
            EXPECT_EQ(tree(folder), (std::set<std::string> { "medias", "project.zvproj" }));
            EXPECT_EQ(test_support::read_file(folder / "project.zvproj"), bytes);
        }
    });
}

// A small tmpfs over the projects folder, unmounted when the value goes.
class SmallDisk {
public:
    SmallDisk(fs::path folder, std::string const& size)
        : m_folder(std::move(folder))
    {
        fs::create_directories(m_folder);
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_folder;
    bool m_mounted = false;
};

// A duplicate onto a disk that fills: nothing is left in the projects
// folder, neither under the copy's name nor under a temporary one, the user
// is told why in words, and the original is as it was. A second try alike.
TEST_F(InterruptedTest, ADuplicateOntoAFullDiskLeavesNothing)
{
    SmallDisk disk(home.projects(), "4m");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    auto original = home.path() / "Original";
    auto media = original / "medias" / "0b1c2d3e-0000-4000-8000-000000000001.mp4";
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(original, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            co_return;
        test_support::write_file(media, std::string(6 << 20, 'v'));
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            auto copy = co_await actor->duplicate(made.value().id, std::nullopt);
            EXPECT_FALSE(copy);
            if (copy)
                co_return;
            EXPECT_TRUE(copy.error().to_string().find("into the copy: No space left on device") != std::string::npos)
                << copy.error().to_string();
            EXPECT_TRUE(fs::is_empty(home.projects())) << fmt::format("{}", fmt::join(tree(home.projects()), ", "));
        }
        co_await settle();
        auto told = co_await notifications();
        EXPECT_EQ(told.size(), 2u);
        for (auto const& notice : told)
            EXPECT_TRUE(notice.starts_with("Project could not be duplicated: No copy of the project in " + original.string()))
                << notice;
        EXPECT_EQ(sqlite_name(original), "Untitled");
        EXPECT_EQ(fs::file_size(media), std::uintmax_t(6 << 20));
        EXPECT_EQ((co_await actor->open_projects()).value().size(), 1u);
    });
}

// A folder renamed while its project is open: the next save lands at its
// new place, and an empty folder made at the old path is left alone. Once the
// folder is removed, nothing is addressed to its old path any more.
TEST_F(InterruptedTest, ARenamedFolderSavesAtItsNewPlace)
{
    auto before = home.path() / "Before";
    auto after = home.path() / "moved" / "After";
    fs::create_directories(after.parent_path());
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(before, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            co_return;
        auto id = made.value().id;
        fs::rename(before, after);
        fs::create_directories(before);
        co_await rename(id, "Edited after the move");
        co_await rt::sleep(5s);
        co_await settle();
        EXPECT_EQ(sqlite_name(after), "Edited after the move");
        EXPECT_TRUE(fs::is_empty(before));
        auto open = (co_await actor->open_projects()).value();
        EXPECT_TRUE(fs::equivalent(open.at(id).medias_path, after / "medias"));
        EXPECT_FALSE(open.at(id).unreachable);

        fs::remove_all(after);
        fs::create_directories(after / "medias");
        open = (co_await actor->open_projects()).value();
        EXPECT_TRUE(open.at(id).unreachable);
        co_await rename(id, "Nowhere to go");
        auto closed = co_await actor->close_project(id);
        EXPECT_TRUE(closed) << closed.error().to_string();
        EXPECT_TRUE(fs::is_empty(before));
        EXPECT_EQ(tree(after), (std::set<std::string> { "medias" }));
        co_await settle();
        auto told = co_await notifications();
        EXPECT_EQ(told.size(), 1u);
        for (auto const& notice : told)
            EXPECT_TRUE(notice.find("The project folder was removed while the project was open") != std::string::npos) << notice;
    });
}

// A folder renamed, or moved to another parent, just before a request that
// reads the medias' files (an export, a repair): the listing of the open
// projects that request makes answers once the store names every media file
// at the new place, well before the next tick.
TEST_F(InterruptedTest, AListingRightAfterAMoveNamesTheFilesWhereTheyAre)
{
    struct Case {
        char const* name;
        fs::path from, to;
    };
    std::vector<Case> const cases { { "renamed", home.path() / "Proj A", home.path() / "Renamed" },
        { "moved", home.path() / "Proj B", home.path() / "elsewhere" / "Proj B" } };
    auto const media = std::string("3a1c2d3e-0000-4000-8000-00000000000e");
    fs::create_directories(home.path() / "elsewhere");
    run([&]() -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto made = co_await actor->open(c.from, std::optional<std::string>());
            ZV_CO_ASSERT(made);
            auto id = made.value().id;
            co_await add_take(id, c.from, media);
            fs::rename(c.from, c.to);
            ZV_CO_ASSERT(co_await actor->open_projects());
            EXPECT_EQ(co_await location_in_store(id, media), (c.to / "medias" / (media + ".wav")).string());
            EXPECT_TRUE(co_await actor->close_project(id));
        }
    });
}

// A project on a disk unmounted lazily (pulled out) while it is open: it
// can no longer be reached, said so, and nothing is addressed to a place of
// that disk's; plugged in again at the same place, the project is reached
// there and saved again, and told once reachable again (its medias are then
// looked for again). Needs root and a loop device; skipped without them.
TEST_F(InterruptedTest, AProjectWhoseDiskWentAwayIsUnreachableUntilItIsBack)
{
    test_support::LoopDisk disk(home.path(), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "no loop device to pull out: " << disk.error();
    auto const folder = disk.path() / "On the disk";
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(folder, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            co_return;
        auto id = made.value().id;
        disk.unmount_lazily();
        auto open = (co_await actor->open_projects()).value();
        ZV_CO_ASSERT(open.at(id).unreachable.has_value());
        EXPECT_NE(open.at(id).unreachable->find("The project's disk went away: "), std::string::npos)
            << *open.at(id).unreachable;

        (void)co_await actor->open_projects();
        EXPECT_TRUE(reachable_again.empty());

        ZV_CO_ASSERT(disk.mount_again());
        open = (co_await actor->open_projects()).value();
        EXPECT_FALSE(open.at(id).unreachable) << *open.at(id).unreachable;
        EXPECT_EQ(open.at(id).medias_path, folder / "medias");
        // Told once, so that the medias not found meanwhile are looked for.
        (void)co_await actor->open_projects();
        EXPECT_EQ(reachable_again, (std::vector<std::pair<std::string, fs::path>> { { id, folder } }));
        co_await rename(id, "Saved once it was back");
        co_await rt::sleep(5s);
        co_await settle();
        EXPECT_EQ(sqlite_name(folder), "Saved once it was back");
        auto closed = co_await actor->close_project(id);
        EXPECT_TRUE(closed) << closed.error().to_string();
    });
}

// Deleting a project closes every file the program holds in its folder
// before removing it: a file removed while open is kept by FUSE and network
// file systems under a hidden name, and the folder with it.
TEST_F(InterruptedTest, ADeletionClosesItsFilesBeforeRemovingThem)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        co_await rename(created.id, "To delete");
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        EXPECT_GE(::inotify_add_watch(watch, created.path.c_str(), IN_CLOSE | IN_DELETE), 0);
        auto deleted = co_await actor->delete_project(created.id, std::nullopt);
        EXPECT_TRUE(deleted) << deleted.error().to_string();
        EXPECT_FALSE(fs::exists(created.path));
        // Per name, what happened to it, in order: "c" closed, "d" removed.
        std::map<std::string, std::string> seen;
        alignas(inotify_event) char buffer[1 << 16];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                if (event->len > 0)
                    seen[event->name] += (event->mask & IN_DELETE) ? "d" : "c";
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        for (auto const& name : { ".zvproj.lock", "project.zvproj" }) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(seen[name].ends_with("d")) << seen[name];
            EXPECT_EQ(std::count(seen[name].begin(), seen[name].end(), 'd'), 1) << seen[name];
        }
    });
}

// Per name in `folder`, what `watch` saw happen to it, in order: "c" made,
// "f" renamed away, "t" renamed to, "d" removed.
std::map<std::string, std::string> seen_names(int watch)
{
    std::map<std::string, std::string> seen;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            if (event->len > 0) {
                auto& marks = seen[event->name];
                if (event->mask & IN_CREATE)
                    marks += "c";
                if (event->mask & IN_MOVED_FROM)
                    marks += "f";
                if (event->mask & IN_MOVED_TO)
                    marks += "t";
                if (event->mask & IN_DELETE)
                    marks += "d";
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    return seen;
}

// A duplicate is made under a hidden name and its own name is made only by
// renaming the whole copy: no folder of that name is ever made first (a
// kill then left it empty for good), and the copy opens.
TEST_F(InterruptedTest, ADuplicateIsNamedOnlyByRenamingItWhole)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        EXPECT_GE(::inotify_add_watch(watch, home.projects().c_str(), IN_CREATE | IN_MOVE | IN_DELETE), 0);
        auto copy = co_await actor->duplicate(created.id, std::nullopt);
        ZV_CO_ASSERT(copy.has_value());
        auto const seen = seen_names(watch);
        ::close(watch);
        auto const name = copy.value().path.filename().string();
        EXPECT_EQ(name, "2026-01-01 10-00-1.zvprojbundle");
        EXPECT_EQ(seen.size(), 2u);
        for (auto const& [entry, marks] : seen) {
            SCOPED_TRACE(entry);
            if (entry == name) {
                EXPECT_EQ(marks, "t");
            } else {
                EXPECT_TRUE(entry.starts_with("." + name + ".partial-"));
                EXPECT_EQ(marks, "cf");
            }
        }
        EXPECT_EQ(sqlite_name(copy.value().path), "Copy of Untitled");
        EXPECT_EQ(tree(copy.value().path), (std::set<std::string> { ".zvproj.lock", "medias", "project.zvproj" }));
    });
}

// The hidden copies that a kill or a cut left half made (the copy's
// database under its temporary name, its journal, its lock file, a half
// media), with the empty folder earlier versions made first under the
// copy's name, are gone once the actor has started again; a copy whose
// lock is held, a folder under a copy's name holding anything, and the
// user's look-alikes stay.
TEST_F(InterruptedTest, CopiesLeftHalfMadeAreRemovedAtTheNextStart)
{
    auto const projects = home.projects();
    auto const killed = projects / ".2026-01-01 09-00-0.zvprojbundle.partial-0b1c2d3e-0000-4000-8000-000000000001";
    for (auto const* name : { "project.zvproj.creating", "project.zvproj.creating-journal", ".zvproj.lock", "medias/m.mp4" })
        test_support::write_file(killed / name, "half");
    fs::create_directories(projects / "2026-01-01 09-00-0.zvprojbundle");
    auto const cut = projects / ".Other.zvprojbundle.partial-0b1c2d3e-0000-4000-8000-000000000002";
    test_support::write_file(cut / "medias" / "m.mp4", "half");
    test_support::write_file(projects / "Other.zvprojbundle" / "notes.txt", "the user's");
    auto const live = projects / ".Live.zvprojbundle.partial-0b1c2d3e-0000-4000-8000-000000000003";
    test_support::write_file(live / "project.zvproj.creating", "being written");
    auto held = platform::FileLock::try_lock_in(platform::Folder::open(live).value(), project_lock_name).value();
    ASSERT_TRUE(held.lock);
    std::set<std::string> const users { ".notes.partial-0b1c2d3e-0000-4000-8000-000000000004",
        ".Mine.zvprojbundle.partial-not-an-id", ".File.zvprojbundle.partial-0b1c2d3e-0000-4000-8000-000000000005",
        "Empty.zvprojbundle" };
    for (auto const& name : users) {
        if (name.starts_with(".File"))
            test_support::write_file(projects / name, "the user's");
        else
            fs::create_directories(projects / name);
    }
    run([&]() -> asio::awaitable<void> {
        // Answered only after what the actor does when it starts.
        EXPECT_TRUE((co_await actor->open_projects()).value().empty());
    });
    std::set<std::string> expected = users;
    expected.insert("Other.zvprojbundle");
    expected.insert(live.filename().string());
    std::set<std::string> left;
    for (auto const& entry : fs::directory_iterator(projects))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(test_support::read_file(projects / "Other.zvprojbundle" / "notes.txt"), "the user's");
    EXPECT_EQ(test_support::read_file(live / "project.zvproj.creating"), "being written");
}

// The power cut right after a duplicate opened (the projects folder on a
// disk that loses what was not synced): after fsck the copy is under its
// name, its media whole, and it opens.
TEST_F(InterruptedTest, ADuplicateOutlastsAPowerCutRightAfterItOpened)
{
    test_support::LoopDisk disk(home.path(), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "no loop device to cut the power of: " << disk.error();
    fs::create_directory_symlink(disk.path(), home.projects());
    auto const original = home.path() / "Original";
    auto const media_name = std::string("0b1c2d3e-0000-4000-8000-000000000001.mp4");
    std::string media(5 << 20, '\0');
    for (std::size_t at = 0; at < media.size(); ++at)
        media[at] = char(at * 2654435761u >> 13);
    std::unique_ptr<test_support::LoopDisk> after;
    std::string copy_name;
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(original, std::optional<std::string>());
        ZV_CO_ASSERT(made.has_value());
        test_support::write_file(original / "medias" / media_name, media);
        auto copy = co_await actor->duplicate(made.value().id, std::nullopt);
        ZV_CO_ASSERT(copy.has_value());
        after = disk.power_cut();
        copy_name = copy.value().path.filename().string();
        EXPECT_TRUE(co_await actor->close_project(copy.value().id));
        ZV_CO_ASSERT(after && after->mounted());
        auto const saved = after->path() / copy_name;
        EXPECT_EQ(tree(saved), (std::set<std::string> { ".zvproj.lock", "medias", "medias/" + media_name, "project.zvproj" }))
            << after->check_report();
        EXPECT_TRUE(test_support::read_file(saved / "medias" / media_name) == media);
        auto reopened = co_await actor->open(saved, std::nullopt);
        EXPECT_TRUE(reopened) << reopened.error().to_string();
        if (reopened)
            EXPECT_EQ(reopened.value().name, "Copy of Untitled");
    });
    ASSERT_TRUE(after && after->mounted()) << (after ? after->error() : std::string());
}

// An open of a folder that holds no project is told to the user, not only
// logged, and makes nothing there.
TEST_F(InterruptedTest, AnOpenOfAFolderWithoutAProjectIsTold)
{
    auto const empty = home.path() / "Empty";
    fs::create_directories(empty);
    run([&]() -> asio::awaitable<void> {
        auto opened = co_await actor->open(empty, std::nullopt);
        EXPECT_FALSE(opened);
        co_await settle();
        auto told = co_await notifications();
        ZV_CO_ASSERT(told.size() == 1u);
        EXPECT_EQ(told[0], "Project could not be opened: There is no project in " + empty.string() + ": it holds no project file.");
    });
    EXPECT_TRUE(fs::is_empty(empty));
}

}

namespace interrupted {

// "Delete ALL medias" cut short with its record still there: after the save
// without the medias, the next open removes the recorded files that no media
// holds; before it, the medias are the project's still and their files stay.
// Either way the record goes, and a file it does not name (the user's, named
// like a recording) stays.
TEST_F(InterruptedTest, ADeletionCutShortIsFinishedOrUndoneAtTheNextOpen)
{
    auto const a = std::string("5a1c2d3e-0000-4000-8000-0000000000a1");
    auto const b = std::string("5a1c2d3e-0000-4000-8000-0000000000b2");
    auto const users = std::string("5a1c2d3e-0000-4000-8000-0000000000c3.wav");
    run([&]() -> asio::awaitable<void> {
        for (bool saved : { true, false }) {
            SCOPED_TRACE(saved ? "after the save" : "before the save");
            auto created = co_await create();
            co_await add_take(created.id, created.path, a);
            co_await add_take(created.id, created.path, b);
            if (saved) {
                auto deleted = co_await actor->delete_medias(created.id);
                EXPECT_TRUE(deleted) << deleted.error().to_string();
                EXPECT_FALSE(fs::exists(created.path / media_removal_record));
            }
            EXPECT_TRUE(co_await actor->close_project(created.id));
            auto const medias = created.path / "medias";
            for (auto const& id : { a, b })
                test_support::write_file(medias / (id + ".wav"), "audio " + id);
            test_support::write_file(medias / users, "the user's");
            test_support::write_file(medias / "notes.txt", "notes");
            EXPECT_TRUE(record_media_removal(created.path, { a + ".wav", b + ".wav" }));
            auto opened = co_await actor->open(created.path, std::nullopt);
            EXPECT_TRUE(opened) << opened.error().to_string();
            co_await settle();
            for (auto const& id : { a, b })
                EXPECT_EQ(fs::exists(medias / (id + ".wav")), !saved) << id;
            EXPECT_EQ(test_support::read_file(medias / users), "the user's");
            EXPECT_EQ(test_support::read_file(medias / "notes.txt"), "notes");
            EXPECT_FALSE(fs::exists(created.path / media_removal_record));
            if (opened)
                EXPECT_TRUE(co_await actor->close_project(opened.value().id));
        }
    });
}

}
