// Projects in folders a user did not mean to hand us: medias that are links
// out of the project, a copy of an open project, a project another process
// has open, a read-only project and a path megabytes long. Real folders and
// SQLite files in a private HOME; the second process is this executable
// started again as a helper.

#include "actor_fixture.hpp"
#include "file_modes.hpp"

#include "process/main/runtime/actors/command/project_handlers.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/helper_process.hpp>

#include <algorithm>
#include <map>

using namespace zevrat;
using namespace zevrat::projects_testing;
using namespace zevrat::process::main::runtime::actors::project;
namespace test_support = zevrat::test_support;

// Named, not anonymous: the unity build puts this file beside the other
// project tests in one unit.
namespace odd_folders {

// The harness with what these tests read of the store.
struct ActorHarness : ProjectActorHarness {
    // The titles of the notifications the store holds.
    asio::awaitable<std::vector<std::string>> notifications()
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        std::vector<std::string> titles;
        for (auto const& [id, notification] : state->store.root.app.notifications)
            titles.push_back(notification.title);
        co_return titles;
    }

    asio::awaitable<std::vector<std::string>> loading_errors()
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        std::vector<std::string> errors;
        for (auto const& [id, session] : state->store.root.project_loading_sessions)
            if (auto const* error = std::get_if<store::ProjectLoadingSessionStatus::Error>(&session.status.value))
                errors.push_back(error->error);
        co_return errors;
    }

    asio::awaitable<std::size_t> open_count() { co_return (co_await actor->open_projects()).value().size(); }

    // The kinds seen that name `text`.
    std::size_t seen(std::string const& text) const
    {
        auto kinds = loop.kinds();
        return std::size_t(std::count(kinds.begin(), kinds.end(), text));
    }
};

struct OddFoldersTest : ::testing::Test, ActorHarness {
    // The path of the project's entry among the recent projects.
    asio::awaitable<std::string> recent_path(std::string id)
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        auto const& recent = state->store.root.app.activity.recent_projects;
        co_return recent.contains(id) ? recent.at(id).path : std::string();
    }
};

void set_read_only(fs::path const& folder, bool read_only)
{
    fs::permissions(folder / "project.zvproj", read_only ? fs::perms(0444) : fs::perms(0644));
    fs::permissions(folder, read_only ? fs::perms(0555) : fs::perms(0755));
}

// "Delete all medias" removes the files and links at the top of `medias`
// that are the files of the project's medias, each as itself, and nothing
// outside the project: a `medias` or a media file that is a link out refuses
// the whole deletion, naming it, before any file goes. Any other file there
// is not the project's, and stays.
TEST_F(OddFoldersTest, DeleteMediasStaysInsideTheProject)
{
    auto outside = home.path() / "outside";
    fs::create_directories(outside / "medias");
    test_support::write_file(outside / "medias" / "keep-me.wav", "keep");
    test_support::write_file(outside / "other.wav", "keep");
    enum class Layout { MediasLinkOut, MediaLinkOut, LinksInside, MediasLinkInside };
    struct Case {
        char const* name;
        Layout layout;
        bool refused;
    };
    std::vector<Case> const cases {
        { "medias a link out", Layout::MediasLinkOut, true },
        { "a media a link out", Layout::MediaLinkOut, true },
        { "links inside go as links, other files stay", Layout::LinksInside, false },
        { "medias a link inside", Layout::MediasLinkInside, false },
    };
    auto const a = std::string("0a000000-0000-4000-8000-00000000000a");
    auto const b = std::string("0b000000-0000-4000-8000-00000000000b");
    auto const c_id = std::string("0c000000-0000-4000-8000-00000000000c");
    run([&]() -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto created = co_await create();
            auto medias = created.path / "medias";
            co_await add_take(created.id, created.path, a);
            switch (c.layout) {
            case Layout::MediasLinkOut:
                fs::remove_all(medias);
                fs::create_directory_symlink(outside / "medias", medias);
                break;
            case Layout::MediaLinkOut:
                co_await add_take(created.id, created.path, b);
                fs::remove(medias / (b + ".wav"));
                fs::create_symlink("../../../outside/other.wav", medias / (b + ".wav"));
                break;
            case Layout::LinksInside:
                co_await add_take(created.id, created.path, b);
                co_await add_take(created.id, created.path, c_id);
                fs::remove(medias / (b + ".wav"));
                fs::remove(medias / (c_id + ".wav"));
                fs::create_symlink(created.path / "project.zvproj", medias / (b + ".wav"));
                fs::create_symlink(a + ".wav", medias / (c_id + ".wav"));
                test_support::write_file(medias / "mine.mp4", "mine");
                test_support::write_file(medias / "1d000000-0000-4000-8000-00000000000d.wav", "not the project's");
                fs::create_directories(medias / "sub");
                break;
            case Layout::MediasLinkInside:
                fs::create_directories(created.path / "store");
                fs::rename(medias / (a + ".wav"), created.path / "store" / (a + ".wav"));
                fs::remove(medias);
                fs::create_directory_symlink("store", medias);
                break;
            }
            auto deleted = co_await actor->delete_medias(created.id);
            EXPECT_EQ(deleted.is_error(), c.refused) << (deleted ? "" : deleted.error().to_string());
            if (deleted.is_error() != c.refused)
                continue;
            switch (c.layout) {
            case Layout::MediasLinkOut:
                EXPECT_EQ(deleted.error().to_string(),
                    "Refusing to delete medias: the medias folder " + medias.string() + " is a link that leads outside the project folder");
                EXPECT_EQ(test_support::read_file(outside / "medias" / "keep-me.wav"), "keep");
                break;
            case Layout::MediaLinkOut:
                EXPECT_EQ(deleted.error().to_string(),
                    "Refusing to delete medias: the media " + (medias / (b + ".wav")).string() + " is a link that leads outside the project folder");
                EXPECT_TRUE(fs::exists(medias / (a + ".wav")));
                EXPECT_EQ(test_support::read_file(outside / "other.wav"), "keep");
                break;
            case Layout::LinksInside:
                for (auto const& id : { a, b, c_id })
                    EXPECT_FALSE(fs::exists(fs::symlink_status(medias / (id + ".wav")))) << id;
                EXPECT_EQ(test_support::read_file(medias / "mine.mp4"), "mine");
                EXPECT_TRUE(fs::exists(medias / "1d000000-0000-4000-8000-00000000000d.wav"));
                EXPECT_TRUE(fs::is_directory(medias / "sub"));
                EXPECT_EQ(sqlite_name(created.path), "Untitled");
                break;
            case Layout::MediasLinkInside:
                EXPECT_FALSE(fs::exists(created.path / "store" / (a + ".wav")));
                EXPECT_TRUE(fs::is_symlink(medias));
                break;
            }
        }
    });
}

// Every file below `folder` with its bytes, by path relative to it.
std::map<std::string, std::string> files_below(fs::path const& folder)
{
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = test_support::read_file(entry.path());
    return files;
}

// An open project whose folder the user moved, with a copy of it put at the
// old path (a backup, with files of the user's own in its `medias`): every
// request acts on the moved project, where it is now, and the user's folder
// stays byte for byte; "delete all medias" removes only the files of the
// project's medias. A project whose folder was removed is refused in words.
TEST_F(OddFoldersTest, MovedProjectIsActedOnWhereItIs)
{
    auto old_root = home.path() / "parent1" / "Proj A";
    auto new_root = home.path() / "parent2" / "Proj A";
    fs::create_directories(old_root.parent_path());
    fs::create_directories(new_root.parent_path());
    auto const media = std::string("5a1c2d3e-0000-4000-8000-00000000000b");
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(old_root, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            co_return;
        auto id = made.value().id;
        co_await add_take(id, old_root, media);
        test_support::write_file(old_root / "medias" / "notes.txt", "not a media");
        store::RecentProject recent;
        recent.id = id;
        recent.path = old_root.string();
        recent.last_opened_at = 1000.0;
        auto sender = loop.commands();
        EXPECT_TRUE(co_await sender.send(GenericCommand { CommandKind(CommandKind::AppActivityRecentProjectsInsert { recent }) }));
        fs::rename(old_root, new_root);
        // Within a tick, unchanged: the store names the files where they are.
        co_await rt::sleep(6s);
        EXPECT_EQ(co_await location_in_store(id, media), (new_root / "medias" / (media + ".wav")).string());
        EXPECT_EQ(co_await recent_path(id), new_root.string());
        fs::copy(new_root, old_root, fs::copy_options::recursive);
        test_support::write_file(old_root / "medias" / "todo.txt", "todo");
        test_support::write_file(old_root / "medias" / "interview.wav", "interview");
        auto const backup = files_below(old_root);
        loop.clear();

        auto opened = co_await actor->open(old_root, std::nullopt);
        EXPECT_FALSE(opened);
        if (!opened)
            EXPECT_EQ(opened.error().to_string(),
                "Failed to open project: The same project is already open from another folder: " + new_root.string());
        EXPECT_EQ(seen("project.focus"), 0u);

        auto copy = co_await actor->duplicate(id, std::nullopt);
        EXPECT_TRUE(copy) << copy.error().to_string();
        if (copy)
            EXPECT_EQ(test_support::read_file(copy.value().path / "medias" / (media + ".wav")), "audio " + media);

        auto medias_deleted = co_await actor->delete_medias(id);
        EXPECT_TRUE(medias_deleted) << medias_deleted.error().to_string();
        EXPECT_FALSE(fs::exists(new_root / "medias" / (media + ".wav")));
        EXPECT_EQ(test_support::read_file(new_root / "medias" / "notes.txt"), "not a media");

        auto deleted = co_await actor->delete_project(id, std::nullopt);
        EXPECT_TRUE(deleted) << deleted.error().to_string();
        EXPECT_FALSE(fs::exists(new_root / "project.zvproj"));
        EXPECT_EQ(files_below(old_root), backup);

        // A folder removed while open: nothing is done anywhere, in words.
        auto removed = co_await create();
        fs::remove_all(removed.path);
        for (bool medias_only : { true, false }) {
            auto refused = medias_only ? co_await actor->delete_medias(removed.id)
                                       : co_await actor->delete_project(removed.id, std::nullopt);
            EXPECT_FALSE(refused);
            if (!refused)
                EXPECT_EQ(refused.error().to_string(), std::string(medias_only ? "" : "Failed to delete project: ")
                        + "The project folder was removed while the project was open: " + removed.path.string());
        }
    });
}

// A project whose `medias` is a file opens, and the user is told that its
// recordings folder is not a folder.
TEST_F(OddFoldersTest, MediasThatIsAFileIsToldAtOpen)
{
    run([&]() -> asio::awaitable<void> {
        auto created = co_await create();
        EXPECT_TRUE(co_await actor->close_project(created.id));
        fs::remove(created.path / "medias");
        test_support::write_file(created.path / "medias", "a file");
        auto opened = co_await actor->open(created.path, std::nullopt);
        EXPECT_TRUE(opened) << opened.error().to_string();
        co_await settle();
        auto titles = co_await notifications();
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Project recordings folder is not a folder"), 1);
    });
}

// Deleting a project while a take is recorded into it ends the take before
// its files go, and tells the user.
TEST_F(OddFoldersTest, DeletingARecordingProjectEndsTheTake)
{
    run([&]() -> asio::awaitable<void> {
        auto created = co_await create();
        {
            auto state_lock = loop.store_manager.state();
            auto state = co_await state_lock->write();
            state->store.root.recorder.status = store::RecorderStatus(store::RecorderStatus::Recording { 8.0 });
            state->store.root.recorder.active_target = store::RecorderTarget { created.id, "scene", {} };
        }
        loop.clear();
        auto deleted = co_await actor->delete_project(created.id, std::nullopt);
        EXPECT_TRUE(deleted) << deleted.error().to_string();
        co_await settle();
        auto kinds = loop.kinds();
        auto stop = std::find(kinds.begin(), kinds.end(), "request.recorder.stop_recording");
        auto close = std::find(kinds.begin(), kinds.end(), "project.close");
        EXPECT_TRUE(stop != kinds.end() && stop < close);
        auto titles = co_await notifications();
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Recording ended"), 1);
        EXPECT_FALSE(fs::exists(created.path));
    });
}

// `base` made deeper, by folders of `step` bytes, until its path holds `depth` bytes.
fs::path deep_path(fs::path base, std::size_t depth, std::size_t step = 100)
{
    while (base.native().size() + 1 + step < depth)
        base /= std::string(step, 'd');
    return base / std::string(depth - base.native().size() - 1, 'e');
}

// Folders deeper than SQLite's own 512 bytes hold projects: one made there
// with its parents, and one the user moved there, save, take a take and
// open again. A creation that fails (a folder too deep for `medias`) leaves
// none of the folders it made.
TEST_F(OddFoldersTest, DeepFoldersHoldProjects)
{
    auto const media = std::string("6a1c2d3e-0000-4000-8000-00000000000c");
    run([&]() -> asio::awaitable<void> {
        auto made_there = deep_path(home.path() / "made", 600);
        auto moved_there = deep_path(home.path() / "moved", 600);
        fs::create_directories(moved_there.parent_path());
        auto made = co_await actor->open(made_there, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        auto moved = co_await create();
        fs::rename(moved.path, moved_there);
        for (auto [id, root] : { std::pair { made ? made.value().id : "", made_there }, std::pair { moved.id, moved_there } }) {
            SCOPED_TRACE(root.native().size());
            co_await add_take(id, root, media);
            co_await rename(id, "Deep");
            co_await rt::sleep(6s);
            EXPECT_EQ(co_await location_in_store(id, media), (root / "medias" / (media + ".wav")).string());
            EXPECT_TRUE(co_await actor->close_project(id));
            auto opened = co_await actor->open(root, std::nullopt);
            EXPECT_TRUE(opened) << opened.error().to_string();
            if (!opened)
                continue;
            EXPECT_EQ(opened.value().name, "Deep");
            EXPECT_EQ(opened.value().media_ids, std::vector<std::string> { media });
        }

        auto too_deep = deep_path(home.path() / "too deep", 4090, 200);
        auto refused = co_await actor->open(too_deep, std::optional<std::string>());
        EXPECT_FALSE(refused);
        if (!refused)
            EXPECT_NE(refused.error().to_string().find("File name too long"), std::string::npos) << refused.error().to_string();
        EXPECT_FALSE(fs::exists(home.path() / "too deep"));
    });
}

// Deleting a project removes its folder with the links in it, never what
// they lead to.
TEST_F(OddFoldersTest, DeleteProjectKeepsWhatItsLinksLeadTo)
{
    auto outside = home.path() / "outside";
    test_support::write_file(outside / "keep-me.wav", "keep");
    run([&]() -> asio::awaitable<void> {
        auto created = co_await create();
        fs::remove(created.path / "medias");
        fs::create_directory_symlink(outside, created.path / "medias");
        auto deleted = co_await actor->delete_project(created.id, std::nullopt);
        EXPECT_TRUE(deleted) << deleted.error().to_string();
        EXPECT_FALSE(fs::exists(fs::symlink_status(created.path)));
        EXPECT_EQ(test_support::read_file(outside / "keep-me.wav"), "keep");
    });
}

// A copy of the open project's folder holds the same id: opening it is
// refused, naming the open folder, and the open project keeps its unsaved
// rename, which its close then saves. A duplicate has an id of its own, so
// it opens beside the original.
TEST_F(OddFoldersTest, SameIdCopyIsRefused)
{
    run([&]() -> asio::awaitable<void> {
        auto original = co_await create();
        auto copy = home.path() / "copy";
        fs::copy(original.path, copy, fs::copy_options::recursive);
        co_await rename(original.id, "Unsaved");
        loop.clear();

        auto opened = co_await actor->open(copy, std::nullopt);
        EXPECT_FALSE(opened);
        if (opened)
            co_return;
        auto refusal = "The same project is already open from another folder: " + original.path.string();
        EXPECT_EQ(opened.error().to_string(), "Failed to open project: " + refusal);
        co_await settle();
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> {
            "project_loading_session.create", "notification.create", "project_loading_session.status.update" }));
        std::vector<std::string> const refusals { refusal };
        EXPECT_EQ(co_await loading_errors(), refusals);
        EXPECT_EQ(co_await name_in_store(original.id), "Unsaved");
        auto open = (co_await actor->open_projects()).value();
        EXPECT_EQ(open.size(), 1u);
        EXPECT_EQ(open.at(original.id).root, original.path);

        auto duplicate = co_await actor->duplicate(original.id, std::nullopt);
        EXPECT_TRUE(duplicate) << duplicate.error().to_string();
        EXPECT_EQ(co_await open_count(), 2u);

        EXPECT_TRUE(co_await actor->close_project(original.id));
        EXPECT_EQ(sqlite_name(original.path), "Unsaved");
        EXPECT_EQ(sqlite_name(copy), "Untitled");
        // Once the original is closed, the copy is a project like any other.
        auto later = co_await actor->open(copy, std::nullopt);
        EXPECT_TRUE(later) << later.error().to_string();
    });
}

// The helper: opens the project folder of its first argument in an actor of
// its own and says how it went; an opened project stays open until the test
// kills it.
TEST(OddFoldersHelper, OpenProject)
{
    if (test_support::helper_role() != "open-project")
        GTEST_SKIP() << "runs only as a helper process";
    auto runtime = test_support::current_thread(rt::Clock::manual());
    CommandLoop loop;
    runtime->block_on([](CommandLoop* loop) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        loop->start(executor);
        auto actor = ProjectActor::spawn(executor, loop->commands(), loop->store_manager);
        auto opened = co_await actor.open(test_support::helper_args().at(0), std::nullopt);
        test_support::helper_say(opened ? "open: ok" : "open: " + opened.error().to_string());
        if (opened)
            test_support::helper_park();
    }(&loop));
}

// Two processes on one project folder: whichever opens it second is refused
// while the first holds it, and nothing of the first changes; the folder is
// free again once its holder closed it or ended.
TEST_F(OddFoldersTest, TwoProcessesOnOneProject)
{
    run([&]() -> asio::awaitable<void> {
        auto created = co_await create();
        co_await rename(created.id, "Mine");
        auto refusal = "Failed to open project: Project is open in another window or by another user: " + created.path.string();
        {
            test_support::HelperProcess second("OddFoldersHelper.OpenProject", "open-project", { created.path.string() });
            EXPECT_EQ(second.wait_for_line("open: ", std::chrono::seconds(60)), "open: " + refusal) << second.output();
        }
        EXPECT_EQ(co_await name_in_store(created.id), "Mine");
        EXPECT_TRUE(co_await actor->close_project(created.id));
        EXPECT_EQ(sqlite_name(created.path), "Mine");

        test_support::HelperProcess first("OddFoldersHelper.OpenProject", "open-project", { created.path.string() });
        EXPECT_EQ(first.wait_for_line("open: ", std::chrono::seconds(60)), "open: ok") << first.output();
        loop.clear();
        auto opened = co_await actor->open(created.path, std::nullopt);
        EXPECT_FALSE(opened);
        if (opened)
            co_return;
        EXPECT_EQ(opened.error().to_string(), refusal);
        auto deleted = co_await actor->delete_project(std::nullopt, created.path);
        EXPECT_FALSE(deleted);
        if (!deleted)
            EXPECT_EQ(deleted.error().to_string(),
                "Failed to delete project: Project is open in another window or by another user: " + created.path.string());
        EXPECT_TRUE(fs::exists(created.path / "project.zvproj"));
        co_await settle();
        // The refused open and the refused deletion are each told.
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> { "project_loading_session.create", "notification.create",
            "project_loading_session.status.update", "notification.create" }));
        first.kill();
        auto again = co_await actor->open(created.path, std::nullopt);
        EXPECT_TRUE(again) << again.error().to_string();
    });
}

// A path of 50 MB from the page: the answer, the loading session the store
// keeps and every log record hold its two ends only.
TEST_F(OddFoldersTest, LongPathErrorStaysBounded)
{
    std::string path = "/" + std::string(300, 'a') + std::string(50 << 20, 'b') + std::string(300, 'z');
    run([&]() -> asio::awaitable<void> {
        auto opened = co_await actor->open(path, std::nullopt);
        EXPECT_FALSE(opened);
        if (opened)
            co_return;
        auto text = opened.error().to_string();
        EXPECT_EQ(text, "Failed to open project: The project path is longer than the system takes ("
                + std::to_string((50 << 20) + 601) + " bytes): /" + std::string(299, 'a')
                + "[... " + std::to_string((50 << 20) + 1) + " of " + std::to_string((50 << 20) + 601) + " bytes left out ...]" + std::string(300, 'z'));
        co_await settle();
        auto errors = co_await loading_errors();
        EXPECT_EQ(errors.size(), 1u);
        for (auto const& error : errors)
            EXPECT_EQ("Failed to open project: " + error, text);
        for (auto const& record : log.records())
            EXPECT_LT(record.message.size(), 1000u);
    });
}

// A folder whose name is not UTF-8 text is a folder like another: a project
// made there, opened again by its folder or its project file, and a new one
// under a home folder of such a name each keep the exact bytes of their path.
TEST_F(OddFoldersTest, FolderNameThatIsNotTextOpensAsItIs)
{
    auto bad = home.path() / "bad\xff name";
    auto bad_home = home.path() / "bad\xff home";
    fs::create_directories(bad_home);
    test_support::ScopedEnvironment environment;
    environment.set("HOME", bad_home.string());
    run([&]() -> asio::awaitable<void> {
        auto made = co_await actor->open(bad, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            co_return;
        EXPECT_EQ(made.value().path.native(), bad.native());
        EXPECT_TRUE((co_await actor->close_project(made.value().id)));
        for (auto const& path : { bad, bad / "project.zvproj" }) {
            auto opened = co_await actor->open(path, std::nullopt);
            EXPECT_TRUE(opened) << opened.error().to_string();
            if (!opened)
                co_return;
            EXPECT_EQ(opened.value().id, made.value().id);
            EXPECT_EQ(opened.value().path.native(), bad.native());
            EXPECT_TRUE((co_await actor->close_project(opened.value().id)));
        }
        auto created = co_await actor->create(std::nullopt);
        EXPECT_TRUE(created) << created.error().to_string();
        if (created)
            EXPECT_TRUE(created.value().path.native().starts_with((bad_home / "Zevrat Projects").native()));
        co_await settle();
        EXPECT_TRUE((co_await loading_errors()).empty());
    });
    EXPECT_TRUE(fs::is_regular_file(bad / "project.zvproj"));
    EXPECT_TRUE(fs::is_directory(bad / "medias"));
}

TEST(BoundedText, KeepsBothEndsOfALongText)
{
    std::string const accents = std::string(299, 'a') + "\xc3\xa9" + std::string(1000, 'm') + "\xc3\xa9" + std::string(299, 'z');
    struct Case {
        std::string text;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "short", "short" },
        { std::string(664, 'x'), std::string(664, 'x') },
        { std::string(300, 'a') + std::string(65, 'm') + std::string(300, 'z'),
            std::string(300, 'a') + "[... 65 of 665 bytes left out ...]" + std::string(300, 'z') },
        // A character across either cut is left out whole.
        { accents, std::string(299, 'a') + "[... 1004 of 1602 bytes left out ...]" + std::string(299, 'z') },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(bounded_text(c.text), c.expected);
    }
    // An error's messages keep more, so that one holding a bounded path is not cut again.
    auto chained = bounded_error(Error(std::string(3000, 'c')).context("Failed to open project"));
    EXPECT_EQ(chained.to_string(), "Failed to open project: " + std::string(1000, 'c') + "[... 1000 of 3000 bytes left out ...]" + std::string(1000, 'c'));
    EXPECT_EQ(bounded_error(Error("Project does not exist in path: " + bounded_text(std::string(5000, 'p')))).to_string(),
        "Project does not exist in path: " + bounded_text(std::string(5000, 'p')));
}


// The helper: a read-only project, opened and closed, in a process that
// cannot write past file modes.
TEST(OddFoldersHelper, ReadOnlyProject)
{
    if (test_support::helper_role() != "read-only")
        GTEST_SKIP() << "runs only as a helper process";
    ASSERT_TRUE(drop_file_mode_override());
    ActorHarness h;
    h.run([&]() -> asio::awaitable<void> {
        auto created = co_await h.create();
        co_await h.rename(created.id, "Saved");
        EXPECT_TRUE(co_await h.actor->close_project(created.id));

        // Read-only when opened: told once, never saved, closed without saving.
        set_read_only(created.path, true);
        auto opened = co_await h.actor->open(created.path, std::nullopt);
        EXPECT_TRUE(opened) << opened.error().to_string();
        co_await h.settle();
        EXPECT_TRUE((co_await h.actor->open_projects()).value().at(created.id).read_only);
        std::vector<std::string> const read_only_notice { "Project opened read-only" };
        EXPECT_EQ(co_await h.notifications(), read_only_notice);
        co_await h.rename(created.id, "Unsaved");
        co_await rt::sleep(std::chrono::seconds(10));
        EXPECT_EQ(h.seen("project.storage_status.update Saving"), 0u);
        EXPECT_TRUE(co_await h.actor->close_project(created.id));
        EXPECT_EQ(co_await h.open_count(), 0u);
        EXPECT_EQ(sqlite_name(created.path), "Saved");

        // Read-only since it was opened: each save fails, the user hears of
        // it once, and closing every project (the exit) closes it.
        set_read_only(created.path, false);
        EXPECT_TRUE(co_await h.actor->open(created.path, std::nullopt));
        set_read_only(created.path, true);
        h.loop.clear();
        co_await h.rename(created.id, "Lost");
        co_await rt::sleep(std::chrono::seconds(10));
        EXPECT_GE(h.seen("project.storage_status.update Error"), 2u);
        EXPECT_EQ(h.seen("notification.create"), 1u);
        EXPECT_TRUE(h.log.contains("Failed to save project: "));
        auto exited = co_await process::main::runtime::actors::command::dispatch_exit(h.actor, std::nullopt);
        EXPECT_EQ(exited.error().to_string(), "channel closed");
        EXPECT_EQ(co_await h.open_count(), 0u);
        EXPECT_FALSE(h.log.contains("Failed to close all projects"));
        auto titles = co_await h.notifications();
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Project could not be saved"), 1);
        set_read_only(created.path, false);
        EXPECT_EQ(sqlite_name(created.path), "Saved");
    });
    test_support::helper_say("read-only: done");
}

TEST(OddFolders, ReadOnlyProjectOpensAndCloses)
{
    test_support::HelperProcess helper("OddFoldersHelper.ReadOnlyProject", "read-only");
    EXPECT_EQ(helper.wait_for_line("read-only: ", std::chrono::seconds(120)), "read-only: done") << helper.output();
    auto status = helper.wait();
    EXPECT_TRUE(status && status->success()) << helper.output();
}

}
