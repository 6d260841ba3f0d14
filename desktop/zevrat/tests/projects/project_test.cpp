// The project actor end to end: real project folders and SQLite files in a
// private HOME, the commands it sends applied to a real store, and its
// auto-save driven by a manual clock.

#include "actor_fixture.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/store_persistence/project.hpp>
#include <zevrat/test_support/shell.hpp>

#include <cstdio>
#include <fstream>
#include <sys/mount.h>

using namespace zevrat;
using namespace zevrat::projects_testing;
using namespace zevrat::process::main::runtime::actors::project;

namespace {

struct ProjectActorTest : ::testing::Test, ProjectActorHarness {
    explicit ProjectActorTest(std::size_t updates = store_manager::StoreManager::update_capacity)
        : ProjectActorHarness(updates)
    {
    }

    asio::awaitable<store::Project> project(std::string id)
    {
        auto state_lock = loop.store_manager.state();
        auto state = co_await state_lock->read();
        auto const* found = store::find_project(state->store.root, id);
        EXPECT_NE(found, nullptr) << id;
        co_return found ? *found : store::Project {};
    }

    // A persisted change of the project's name, sent as the page would.
    asio::awaitable<void> rename(std::string id, std::string name)
    {
        GenericCommand command;
        command.kind = CommandKind(CommandKind::ProjectNameUpdate { std::move(name) });
        command.scope = store::Scope(store::ProjectScope { std::move(id) });
        co_await send(std::move(command));
    }

    // Turns one of the project's sources off.
    static GenericCommand disable_source(std::string id, std::string source_id)
    {
        GenericCommand command;
        command.kind = CommandKind(CommandKind::ProjectSourceEnabledUpdate { false });
        command.scope = store::Scope(store::ProjectSourceScope { std::move(source_id), std::move(id) });
        return command;
    }

    // Sends `command` as the page would.
    asio::awaitable<void> send(GenericCommand command)
    {
        auto sender = loop.commands();
        EXPECT_TRUE(co_await sender.send(std::move(command)));
    }

    // The project's file holds what a save of the store's project writes.
    asio::awaitable<void> expect_file_as_store(ProjectMetadata const& metadata)
    {
        auto file = store_persistence::ProjectStore::open(metadata.path / "project.zvproj");
        auto loaded = file ? file->load() : Result<store::Project>(file.error());
        EXPECT_TRUE(loaded) << loaded.error().to_string();
        auto now = co_await project(metadata.id);
        if (loaded) {
            EXPECT_TRUE(store_persistence::to_records(*loaded) == store_persistence::to_records(now));
        }
    }
};

}

// "empty" makes a folder in `Zevrat Projects` with the three sources, tells
// the page through a loading session, and is saved only after a change.
TEST_F(ProjectActorTest, CreateThenChangeThenAutoSave)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        EXPECT_EQ(created.path, home.projects() / "2026-01-01 10-00-0.zvprojbundle");
        EXPECT_EQ(created.name, "Untitled");
        EXPECT_TRUE(fs::is_directory(created.path / "medias"));
        co_await settle();
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> {
            "project_loading_session.create", "project.create", "project_loading_session.close" }));

        auto project = co_await this->project(created.id);
        std::vector<std::string> sources;
        for (auto const* source : store::sources_in_order(project))
            sources.push_back(source->name);
        EXPECT_EQ(sources, (std::vector<std::string> { "Camera", "Microphone", "Screen" }));
        EXPECT_EQ(project.storage_status, store::ProjectStorageStatus::New);

        // Two changes, one `Dirty`; the next tick saves once.
        loop.clear();
        co_await rename(created.id, "First");
        co_await rename(created.id, "Second");
        co_await settle();
        EXPECT_EQ(loop.kinds(created.id), (std::vector<std::string> {
            "project.name.update", "project.name.update", "project.storage_status.update Dirty" }));
        loop.clear();
        co_await rt::sleep(5s);
        EXPECT_EQ(loop.kinds(created.id), (std::vector<std::string> {
            "project.storage_status.update Saving", "project.storage_status.update Saved" }));
        EXPECT_EQ((co_await this->project(created.id)).storage_status, store::ProjectStorageStatus::Saved);
        EXPECT_EQ(sqlite_read(created.path / "project.zvproj", "select name from projects"), "Second");

        // Nothing changed since: the next tick saves nothing.
        loop.clear();
        co_await rt::sleep(5s);
        EXPECT_TRUE(loop.kinds().empty());

        // Later changes reach the file too: each save looks again at what the
        // store's patches named since the last one.
        co_await rename(created.id, "Third");
        co_await send(disable_source(created.id, project.sources.begin()->first));
        co_await rt::sleep(5s);
        EXPECT_EQ(sqlite_read(created.path / "project.zvproj", "select name from projects"), "Third");
        EXPECT_EQ(sqlite_read(created.path / "project.zvproj", "select count(*) from project_sources where enabled = 0"), "1");
        co_await expect_file_as_store(created);
    });
}

// A change the store applied just before the close, whose update the actor
// may not have read yet, still reaches the file.
TEST_F(ProjectActorTest, CloseSavesChangesNotYetSeen)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        co_await rename(created.id, "Saved");
        co_await settle();
        co_await rt::sleep(5s);
        auto source = (co_await project(created.id)).sources.begin()->first;
        EXPECT_TRUE(co_await loop.store_manager.handle_command(disable_source(created.id, source)));
        EXPECT_TRUE(co_await actor->close_project(created.id));
        EXPECT_EQ(sqlite_read(created.path / "project.zvproj", "select count(*) from project_sources where enabled = 0"), "1");
    });
}

// Close saves before it lets go; the project opens again by its database's
// path, and a second path to the same folder only focuses it.
TEST_F(ProjectActorTest, CloseSavesAndReopenFocusesTheOpenOne)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        co_await rename(created.id, "Kept");
        co_await settle();
        loop.clear();
        EXPECT_TRUE(co_await actor->close_project(created.id));
        co_await settle();
        EXPECT_EQ(loop.kinds(created.id), (std::vector<std::string> { "project.closing.update", "project.close" }));
        EXPECT_EQ(sqlite_read(created.path / "project.zvproj", "select name from projects"), "Kept");
        EXPECT_TRUE((co_await actor->open_projects()).value().empty());
        auto again = co_await actor->close_project(created.id);
        EXPECT_FALSE(again);
        if (again)
            co_return;
        EXPECT_EQ(again.error().to_string(), "Failed to close project: Project not found: " + quoted_text(created.id));

        fs::path database = created.path / "project.zvproj";
        auto opened = co_await actor->open(database, std::nullopt);
        EXPECT_TRUE(opened) << opened.error().to_string();
        if (!(opened))
            co_return;
        EXPECT_EQ(opened.value(), (ProjectMetadata { created.id, created.path, "Kept" }));
        fs::create_directory_symlink(created.path, home.path() / "link");
        co_await settle();
        loop.clear();
        fs::path link = home.path() / "link";
        auto focused = co_await actor->open(link, std::nullopt);
        EXPECT_TRUE(focused) << focused.error().to_string();
        if (!(focused))
            co_return;
        // Known by the folder it is open from, not by the link, which may go.
        EXPECT_EQ(focused.value(), (ProjectMetadata { created.id, created.path, "Kept" }));
        co_await settle();
        EXPECT_EQ(loop.kinds(created.id), (std::vector<std::string> { "project.focus" }));
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> {
            "project_loading_session.create", "project.focus", "project_loading_session.close" }));
        EXPECT_EQ((co_await actor->open_projects()).value().size(), 1u);
        // So is one reached through a bind mount of its folder.
        auto mount = home.path() / "mounted";
        fs::create_directories(mount);
        // (Bind mounts need privileges a run may not have.)
        if (::mount(created.path.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            auto mounted = co_await actor->open(mount, std::nullopt);
            EXPECT_EQ(::umount2(mount.c_str(), MNT_DETACH), 0);
            EXPECT_TRUE(mounted) << mounted.error().to_string();
            if (mounted)
                EXPECT_EQ(mounted.value(), (ProjectMetadata { created.id, created.path, "Kept" }));
        }
        // With the aliases gone, the folder it is known by opens it again.
        fs::remove(link);
        EXPECT_TRUE(co_await actor->close_project(created.id));
        auto reopened = co_await actor->open(created.path, std::nullopt);
        EXPECT_TRUE(reopened) << reopened.error().to_string();
    });
}

TEST_F(ProjectActorTest, OpenErrors)
{
    auto zvproj = home.path() / "upper" / "project.ZVPROJ";
    auto no_medias = home.path() / "no-medias";
    auto empty = home.path() / "empty";
    fs::create_directories(zvproj.parent_path());
    std::ofstream(zvproj) << "x";
    fs::create_directories(no_medias);
    // An empty project file in a folder without `medias`: the file is the
    // reason it does not open.
    std::ofstream(no_medias / "project.zvproj") << "";
    fs::create_directories(empty);
    // A recent project's folder replaced by a file, and one that cannot be
    // read (a loop of links; a folder this user may not search reads the
    // same way, but not to root).
    auto replaced = home.path() / "replaced";
    std::ofstream(replaced) << "x";
    auto unreadable = home.path() / "unreadable";
    fs::create_symlink(unreadable, unreadable);
    // Project files that are not projects: random bytes, nothing, another
    // program's SQLite database.
    auto project_file = [&](char const* name) {
        fs::create_directories(home.path() / name / "medias");
        return home.path() / name / "project.zvproj";
    };
    std::ofstream(project_file("damaged"), std::ios::binary) << std::string("\x8f\x03zv\x00\xff garbage \x01\x7f", 16);
    std::ofstream(project_file("emptied"));
    test_support::sqlite3_shell(project_file("foreign"), "CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('a');");
    auto const overlong = fs::path("/" + std::string(100000, 'a'));
    struct Case {
        fs::path path;
        std::optional<std::optional<std::string>> template_name;
        std::string error;
    };
    // Every one is told in a notification, not only in the log.
    std::vector<Case> const cases {
        { zvproj, std::nullopt,
            "Failed to open project: Project path must be a directory or a file with the .zvproj extension: " + zvproj.string() },
        { replaced, std::nullopt,
            "Failed to open project: Project path must be a directory or a file with the .zvproj extension: "
                + replaced.string() },
        { unreadable, std::nullopt,
            "Failed to open project: Project folder cannot be read: Too many levels of symbolic links: " + unreadable.string() },
        { unreadable, std::optional<std::string>(),
            "Failed to open project: Project folder cannot be read: Too many levels of symbolic links: " + unreadable.string() },
        { home.path() / "missing", std::nullopt,
            "Failed to open project: Project does not exist in path: " + (home.path() / "missing").string() },
        { empty, std::nullopt, "Failed to open project: Project does not exist in path: " + empty.string() },
        { no_medias, std::nullopt, "Failed to open project: Not a project file: " + (no_medias / "project.zvproj").string()
                + ": the file is not an SQLite database" },
        { empty, std::optional<std::string>("Empty"), "Failed to open project: Unknown project template: Empty" },
        // A folder that cannot be made, under a file: the user is told why.
        { zvproj / "project", std::optional<std::string>(),
            "Failed to open project: The project folder could not be made: Not a directory: " + (zvproj / "project").string() },
        { home.path() / "damaged", std::nullopt, "Failed to open project: Not a project file: " + (home.path() / "damaged" / "project.zvproj").string() + ": the file is not an SQLite database" },
        { home.path() / "emptied", std::nullopt, "Failed to open project: Not a project file: " + (home.path() / "emptied" / "project.zvproj").string() + ": the file is not an SQLite database" },
        { home.path() / "foreign", std::nullopt, "Failed to open project: Not a project file: " + (home.path() / "foreign" / "project.zvproj").string()
                + ": the database was made by another application (it has no _zevrat_migrations table)" },
        { "", std::nullopt, "Failed to open project: No project folder was given" },
        { overlong, std::nullopt, "Failed to open project: The project path is longer than the system takes (100001 bytes): /"
                + std::string(299, 'a') + "[... 99401 of 100001 bytes left out ...]" + std::string(300, 'a') },
    };
    run([&]() -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path.string());
            loop.clear();
            auto opened = co_await actor->open(c.path, c.template_name);
            EXPECT_FALSE(opened);
            if (opened)
                co_return;
            EXPECT_EQ(opened.error().to_string(), c.error);
            co_await settle();
            EXPECT_EQ(loop.kinds(), (std::vector<std::string> {
                "project_loading_session.create", "notification.create", "project_loading_session.status.update" }));
        }
        // Nothing was made in the folders that failed.
        EXPECT_TRUE(fs::is_empty(empty));
        EXPECT_FALSE(fs::exists(home.path() / "missing"));
        // A template without a name fills an existing folder from "empty".
        auto made = co_await actor->open(empty, std::optional<std::string>());
        EXPECT_TRUE(made) << made.error().to_string();
        if (!(made))
            co_return;
        EXPECT_EQ(made.value().name, "Untitled");
        EXPECT_TRUE(fs::exists(empty / "project.zvproj"));
        // A missing folder is made, parents included.
        auto nested = home.path() / "missing" / "and its parent";
        auto created = co_await actor->open(nested, std::optional<std::string>());
        EXPECT_TRUE(created) << created.error().to_string();
        EXPECT_TRUE(fs::exists(nested / "project.zvproj"));
        EXPECT_TRUE(fs::is_directory(nested / "medias"));
    });
}

// A duplicate copies the database as saved and the top-level media files,
// under a new id and "Copy of " its name.
TEST_F(ProjectActorTest, DuplicateCopiesTopLevelMedias)
{
    run([this]() -> asio::awaitable<void> {
        auto created = co_await create();
        std::ofstream(created.path / "medias" / "a.mp4") << "video";
        fs::create_directories(created.path / "medias" / "sub");
        std::ofstream(created.path / "medias" / "sub" / "b.mp4") << "nested";
        fs::create_symlink(created.path / "medias" / "a.mp4", created.path / "medias" / "link.mp4");

        auto copy = co_await actor->duplicate(created.id, std::nullopt);
        EXPECT_TRUE(copy) << copy.error().to_string();
        if (!(copy))
            co_return;
        EXPECT_EQ(copy.value().name, "Copy of Untitled");
        EXPECT_NE(copy.value().id, created.id);
        EXPECT_EQ(test_support::read_file(copy.value().path / "medias" / "a.mp4"), "video");
        EXPECT_FALSE(fs::exists(copy.value().path / "medias" / "sub"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy.value().path / "medias" / "link.mp4")));
        EXPECT_EQ(sqlite_read(copy.value().path / "project.zvproj", "select name from projects"), "Copy of Untitled");
        co_await settle();
        EXPECT_EQ((co_await this->project(copy.value().id)).name, "Copy of Untitled");

        auto neither = co_await actor->duplicate(std::nullopt, std::nullopt);
        EXPECT_FALSE(neither);
        if (neither)
            co_return;
        EXPECT_EQ(neither.error().to_string(), "Failed to duplicate project: Either project path or project id must be provided");
    });
}

// Deleting a project that is not open: its id comes from its database, the
// store hears "project.delete" and no "project.close", and the folder goes
// (a link inside it goes, not what it points to).
TEST_F(ProjectActorTest, DeleteClosedProjectByPath)
{
    auto outside = home.path() / "outside.txt";
    std::ofstream(outside) << "keep";
    run([&]() -> asio::awaitable<void> {
        auto created = co_await create();
        // The project's own media, whose file is a link.
        auto const media = std::string("0b1c2d3e-0000-4000-8000-000000000001");
        co_await add_take(created.id, created.path, media);
        fs::remove(created.path / "medias" / (media + ".wav"));
        fs::create_symlink(outside, created.path / "medias" / (media + ".wav"));
        EXPECT_TRUE(co_await actor->close_project(created.id));
        co_await settle();
        loop.clear();
        auto deleted = co_await actor->delete_project(std::nullopt, created.path);
        EXPECT_TRUE(deleted) << deleted.error().to_string();
        if (!(deleted))
            co_return;
        co_await settle();
        EXPECT_EQ(loop.kinds(), (std::vector<std::string> { "project.delete" }));
        EXPECT_EQ(loop.seen->back().project, created.id);
        EXPECT_FALSE(fs::exists(created.path));
        EXPECT_EQ(test_support::read_file(outside), "keep");

        auto by_id = co_await actor->delete_project(created.id, std::nullopt);
        EXPECT_FALSE(by_id);
        if (by_id)
            co_return;
        EXPECT_EQ(by_id.error().to_string(), "Failed to delete project: Project with id " + quoted_text(created.id) + " not found");
    });
}

// Forty dirty projects are more than the queue holds: a tick queues what
// fits without waiting on itself, and the rest are saved on later ticks.
TEST_F(ProjectActorTest, ManyDirtyProjectsNeverDeadlock)
{
    run([this]() -> asio::awaitable<void> {
        std::vector<ProjectMetadata> projects;
        for (int i = 0; i < 40; ++i)
            projects.push_back(co_await create());
        for (auto const& project : projects) {
            std::string name = "Changed " + project.id;
            co_await rename(project.id, name);
        }
        co_await settle();
        co_await rt::sleep(15s);
        for (auto const& project : projects) {
            EXPECT_EQ((co_await this->project(project.id)).storage_status, store::ProjectStorageStatus::Saved);
            EXPECT_EQ(sqlite_read(project.path / "project.zvproj", "select name from projects"), "Changed " + project.id);
        }
        auto open = co_await actor->open_projects();
        EXPECT_EQ(open.value().size(), projects.size());
        for (auto const& [id, handle] : open.value())
            EXPECT_FALSE(handle.dirty) << id;
    });
}

// Updates lost to lag may have changed any open project: all of them are
// saved at the next tick.
struct LaggingProjectActorTest : ProjectActorTest {
    LaggingProjectActorTest()
        : ProjectActorTest(4)
    {
    }
};

TEST_F(LaggingProjectActorTest, LagSavesEveryProject)
{
    run([this]() -> asio::awaitable<void> {
        auto first = co_await create();
        auto second = co_await create();
        co_await settle();
        // Saved once, each compares only what later patches name: a lost
        // source change must still reach the file.
        co_await rename(first.id, "Saved");
        co_await rename(second.id, "Saved");
        co_await settle();
        co_await rt::sleep(5s);
        // Applied straight to the store while the actor waits: its first
        // updates are lost, the last ones it keeps change nothing saved.
        for (auto const& id : { first.id, second.id }) {
            GenericCommand rename;
            rename.kind = CommandKind(CommandKind::ProjectNameUpdate { "Lost " + id });
            rename.scope = store::Scope(store::ProjectScope { id });
            EXPECT_TRUE(co_await loop.store_manager.handle_command(std::move(rename)));
        }
        auto source = (co_await project(first.id)).sources.begin()->first;
        EXPECT_TRUE(co_await loop.store_manager.handle_command(disable_source(first.id, source)));
        for (int i = 0; i < 6; ++i) {
            GenericCommand status;
            status.kind = CommandKind(CommandKind::ProjectStorageStatusUpdate { store::ProjectStorageStatus::New });
            status.scope = store::Scope(store::ProjectScope { first.id });
            EXPECT_TRUE(co_await loop.store_manager.handle_command(std::move(status)));
        }
        co_await settle();
        EXPECT_TRUE(log.contains("Project actor lagged store updates: "));
        co_await rt::sleep(5s);
        for (auto const& project : { first, second }) {
            EXPECT_EQ(sqlite_read(project.path / "project.zvproj", "select name from projects"), "Lost " + project.id);
            co_await expect_file_as_store(project);
        }
    });
}

TEST(ProjectTemplates, NamesAndSources)
{
    auto uuids = store_handlers::random_uuids();
    for (std::string name : { "Empty", "EMPTY", " empty", "" }) {
        auto project = ProjectActor::template_project(name, *uuids);
        EXPECT_FALSE(project);
        if (project)
            continue;
        EXPECT_EQ(project.error().to_string(), "Unknown project template: " + name);
    }
    auto empty = ProjectActor::template_project("empty", *uuids);
    auto example = ProjectActor::template_project("example", *uuids);
    ASSERT_TRUE(empty && example);
    std::set<std::string> ids { empty.value().id, example.value().id };
    for (auto const* project : { &empty.value(), &example.value() }) {
        std::vector<std::string> names;
        for (auto const* source : store::sources_in_order(*project)) {
            names.push_back(source->name);
            ids.insert(source->id);
            EXPECT_TRUE(source->enabled);
        }
        EXPECT_EQ(names, (std::vector<std::string> { "Camera", "Microphone", "Screen" }));
        EXPECT_TRUE(project->scenes.empty() && project->medias.empty());
    }
    EXPECT_EQ(ids.size(), 8u);
}

// The folder operations' own errors, on folders the test arranges.
TEST(ProjectDirs, CreateAndCheckErrors)
{
    test_support::TempDir dir("zevrat-project-dirs");
    auto text = [](DirResult<ProjectHandle> const& result) {
        auto const* error = std::get_if<ProjectDirError>(&result);
        return error ? error->to_error().to_string() : std::string("ok");
    };
    auto uuids = store_handlers::random_uuids();
    auto project = ProjectActor::template_project("empty", *uuids).value();
    auto create = [&](fs::path const& root) { return ProjectActor::create_project_dirs(root, project); };
    fs::create_directories(dir.path() / "exists");
    std::ofstream(dir.path() / "exists" / "project.zvproj") << "";
    EXPECT_EQ(text(create(dir.path() / "exists")), "Project already exists");
    EXPECT_FALSE(fs::exists(dir.path() / "exists" / "medias"));
    EXPECT_EQ(text(create(dir.path() / "nowhere")),
        "Project root directory does not exist: " + (dir.path() / "nowhere").string());
    fs::create_directories(dir.path() / "plain");
    std::ofstream(dir.path() / "plain" / "medias") << "";
    EXPECT_TRUE(text(create(dir.path() / "plain"))
                    .starts_with("Failed to create project medias directory: " + (dir.path() / "plain" / "medias").string()));
    fs::create_directories(dir.path() / "kept" / "medias");
    std::ofstream(dir.path() / "kept" / "medias" / "m.mp4") << "m";
    EXPECT_EQ(text(ProjectActor::check_project_dirs(dir.path() / "kept")), "Project path does not exist");
    EXPECT_EQ(text(create(dir.path() / "kept")), "ok");
    EXPECT_TRUE(fs::exists(dir.path() / "kept" / "medias" / "m.mp4"));
    EXPECT_EQ(text(ProjectActor::check_project_dirs(dir.path() / "kept")), "ok");
}
