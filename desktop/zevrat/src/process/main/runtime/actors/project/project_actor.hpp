#pragma once

// The project actor owns the projects open in the main process.
//
// One task on the main runtime selects over its request queue (32), the
// store-update broadcast it follows and a 5 s auto-save timer, and handles
// each event to its end before the next: requests never overlap each other,
// the dirty marking or an auto-save pass. Only that task touches its state:
// the open projects (project id -> `ProjectHandle`, a project is open exactly
// while its id is a key there) and what each project's patches changed since
// its last save. Others learn of them through requests (`open_projects`).
// A duplicate's copy of the recordings, which may take minutes, holds no
// one up: while a file is copied on the pool the actor answers the listing
// of the open projects (what a Record, an export, a recovery and the exit ask
// first) and keeps every other request, in order, for when the duplicate
// ends. The exit ends the copies first (`end_copies`): the copy stops within
// a megabyte, its hidden folder is removed, and the requests kept meanwhile
// (the exit's closes) run at once. The
// store changes only through commands sent on the command queue; the disk
// only through the project folder operations below, run on the runtime's pool
// for blocking work. The actor holds no lock across an await: the store's
// read lock is taken for a save's refresh of its kept copy only.
//
// Dirty marking: the first persisted change of a project since its last save
// sets its `dirty` flag and sends the storage status `Dirty`; every tick
// queues a `Save` for each dirty project on the actor's own queue without
// waiting (a full queue leaves the project dirty for the next tick, where a
// waiting send would wait on the actor itself). A patch that adds a take to
// a scene (a recording starting) saves its project at once, without waiting
// for the tick: the take, its medias and its scene are in the file before the
// capture has written much, so a crash leaves them there to recover. When the
// update broadcast
// reports lost updates, every open project is marked dirty, so no change is
// left unsaved.
//
// Odd folders: an open project holds its folder's lock file, so a second
// process (another instance, another user on a shared drive) is refused it
// until it is closed; a folder whose project id is already open here (a copy
// made outside the application) is refused rather than replacing the open
// one, and deleting such a copy closes nothing. Folders are compared by what
// they resolve to, and an open project whose folder vanished matches none. A
// `project.zvproj` that is a link, or the database of a project open from
// another folder, is refused. A project whose folder or database cannot be
// written, whose database has other names (hard links) or whose lock file
// this user may not open opens read-only, with a notification, is never
// saved and closes without saving; a save that fails is told once per
// failing streak. A missing `medias` is made again. An open project holds
// a descriptor of its folder and follows it, at each auto-save tick and in
// every request that acts on it, where it was renamed or moved (its medias'
// locations and its recent entry then name the new place, in the store
// before the request goes on: a listing of the open projects is how an
// export or a repair follows a folder at once); a removed
// folder is never saved again, matches no path, and a folder that took its
// old path is never written nor deleted. "Delete all medias" removes only
// the files of the project's own medias, and only once the project without
// them is saved. Creations and duplicates
// write under temporary names and remove what they made when they fail; a
// refused open leaves no lock file it made. Deletions remove only
// what the project is made of, each link as itself, and keep the folder,
// telling the user, when anything else is in it; a confirmed deletion that
// is refused is told as a notification.

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/store_persistence/project.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::project {

namespace fs = std::filesystem;
using command::CommandSender;

inline constexpr char const* log_target = "zevrat::process::main::runtime::actors::project";
inline constexpr std::size_t request_capacity = 32;
// How long "Delete ALL medias" waits for the store to drop the medias before
// it saves the project without them and removes their files.
inline constexpr std::chrono::seconds medias_removal_limit { 5 };
// How long following a moved folder waits for the store to name its medias'
// files at the new place before the request that followed it goes on.
inline constexpr std::chrono::seconds relocation_limit { 1 };
// The lock file in a project's folder; hidden, and never copied by a duplicate.
inline constexpr char const* project_lock_name = ".zvproj.lock";
// How many bytes of each end of a long path, and of a long message of an
// error, the actor's log records, answers and loading sessions keep.
inline constexpr std::size_t shown_text_end = 300;
inline constexpr std::size_t shown_error_end = 1000;

// One open project: its folder, its database and whether the store holds
// changes no save has written yet. Dropping it closes the database, then lets
// go of the folder's lock.
struct ProjectHandle {
    // The lock of the project's folder (`project_lock_name`), held while the
    // project is open so that no other process opens it too; none when the
    // folder cannot hold one (it is read-only, and so is the project).
    std::optional<platform::FileLock> lock;
    // The project's folder itself: renamed or moved while the project is
    // open, it tells where it went, and the project follows it there.
    std::optional<platform::Folder> folder;
    fs::path root;
    fs::path database_path;
    fs::path medias_path;
    store_persistence::ProjectStore store;
    bool dirty = false;
    // The folder could not be reached when it was last followed (removed, or
    // its disk away).
    bool unreachable = false;
    // The project as the last save wrote it (only what a save writes is kept
    // current). A save refreshes it from the store under the store's read
    // lock, looking only at the scenes, sources and medias that the store's
    // patches named since the last save (everything after an open or a lag),
    // and writes it from the pool for blocking work: the store is never
    // copied whole under its lock, and what no patch named costs nothing.
    store::Project saved;
    // The folder or the database cannot be written: nothing is ever saved,
    // and closing lets go without saving.
    bool read_only = false;
    // The user has been told that saving fails; cleared by a save that works.
    bool save_failure_told = false;
};

// What others may know of an open project: a copy taken by the actor.
struct OpenProject {
    fs::path root;
    fs::path database_path;
    fs::path medias_path;
    // Holds changes no save has written yet.
    bool dirty = false;
    // Opened read-only: its changes are never saved.
    bool read_only = false;
    // Why nothing can be written into the project's folder any more (it was
    // removed while open); the paths above are then where it was.
    std::optional<std::string> unreachable;
    bool operator==(OpenProject const&) const = default;
};
using OpenProjects = std::map<std::string, OpenProject, std::less<>>;

// What a created, opened or duplicated project is known by.
struct ProjectMetadata {
    std::string id;
    fs::path path;
    std::string name;
    // The ids of the medias the project held when it was loaded.
    std::vector<std::string> media_ids;

    // ProjectMetadata { id: "...", path: "...", name: "..." }
    std::string debug() const;
    bool operator==(ProjectMetadata const&) const = default;
};

template<typename T> using Reply = rt::OneshotSender<Result<T>>;

namespace requests {
    struct Create {
        std::optional<std::string> template_name;
        Reply<ProjectMetadata> reply;
    };
    // `template_name` absent: a missing project is an error; present: it is
    // created from the named template, "empty" when the name is absent.
    struct Open {
        fs::path project_path;
        std::optional<std::optional<std::string>> template_name;
        Reply<ProjectMetadata> reply;
    };
    struct Duplicate {
        std::optional<std::string> project_id;
        std::optional<fs::path> project_path;
        Reply<ProjectMetadata> reply;
    };
    struct Delete {
        std::optional<std::string> project_id;
        std::optional<fs::path> project_path;
        Reply<void> reply;
    };
    // "Delete ALL medias": the store's medias (and its takes with
    // `delete_takes`) go and the project is saved so, then their files go.
    struct DeleteMedias {
        std::string project_id;
        bool delete_takes = false;
        Reply<void> reply;
    };
    // Queued by the auto-save timer; no reply.
    struct Save {
        std::string project_id;
    };
    struct Close {
        std::string project_id;
        Reply<void> reply;
    };
    // The open projects by id, as they are between two requests.
    struct OpenProjects {
        Reply<project::OpenProjects> reply;
    };
    // The application is exiting: a duplicate under way stops and removes
    // its copy, and none starts again. Answered once no copy is left.
    struct EndCopies {
        Reply<void> reply;
    };
}
using ProjectActorRequest = std::variant<requests::Create, requests::Open, requests::Duplicate, requests::Delete,
    requests::DeleteMedias, requests::Save, requests::Close, requests::OpenProjects, requests::EndCopies>;

// What the actor reads from outside, injectable for tests.
struct ProjectActorOptions {
    rt::Duration auto_save_period = std::chrono::seconds(5);
    // New project and source ids, and loading session ids.
    std::shared_ptr<store_handlers::UuidSource> uuids;
    // A new project's folder name: the local time as "%Y-%m-%d %H-%M-%S".
    std::function<std::string()> folder_name;
    // A new, empty folder for a project of that name (`path::unique_project_path`).
    std::function<Result<fs::path>(std::string)> unique_project_path;
    // The folder copies go in, made by a copy when missing
    // (`path::default_projects_directory`); its copies left half made by a
    // crash are removed when the actor starts.
    std::function<Result<fs::path>()> projects_folder;
    // Told, on the actor's task, of an open project whose folder could not
    // be reached and now can, at `root` (its disk mounted at its place
    // again); must not wait. None: nobody is told.
    std::function<void(std::string const& project_id, fs::path const& root)> reachable_again;

    // Fills what is unset with the application's sources.
    ProjectActorOptions with_defaults() &&;
};

class ProjectActorHandle {
public:
    ProjectActorHandle() = default;
    explicit ProjectActorHandle(rt::Sender<ProjectActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Each sends its request, waiting for room, and waits for the answer.
    // "Failed to send request to project actor: channel closed" once the
    // actor is gone; the reply channel's error when the actor dropped the
    // request unanswered.
    asio::awaitable<Result<ProjectMetadata>> create(std::optional<std::string> template_name);
    asio::awaitable<Result<ProjectMetadata>> open(fs::path project_path, std::optional<std::optional<std::string>> template_name);
    asio::awaitable<Result<ProjectMetadata>> duplicate(std::optional<std::string> project_id, std::optional<fs::path> project_path);
    asio::awaitable<Result<void>> delete_project(std::optional<std::string> project_id, std::optional<fs::path> project_path);
    asio::awaitable<Result<void>> delete_medias(std::string project_id, bool delete_takes = false);
    asio::awaitable<Result<void>> close_project(std::string project_id);
    asio::awaitable<Result<OpenProjects>> open_projects();
    asio::awaitable<Result<void>> end_copies();

    rt::Sender<ProjectActorRequest> const& sender() const { return m_sender; }

private:
    template<typename T, typename Request> asio::awaitable<Result<T>> ask(Request request, rt::OneshotReceiver<Result<T>> answer);

    rt::Sender<ProjectActorRequest> m_sender;
};

// The failures of the two folder operations, kept apart because opening
// treats a missing project as "create one here".
struct ProjectDirError {
    enum class Kind {
        ProjectAlreadyExists,
        ProjectNotFound,
        MalformedProject,
        Other,
    };
    Kind kind = Kind::Other;
    Error error { "" };

    // "Project already exists", "Project path does not exist", "Project file
    // is malformed: <cause>" or the wrapped error itself.
    Error to_error() const;
};
template<typename T> using DirResult = std::variant<T, ProjectDirError>;

class ProjectActor {
public:
    static ProjectActorHandle spawn(rt::Executor const& executor, CommandSender commands,
        store_manager::StoreManager store_manager, ProjectActorOptions options = {});

    // A new project from the template "empty" or "example" (case and spaces
    // count): id and name "Untitled", sources Camera, Microphone and Screen
    // in key order. Else "Unknown project template: <name>".
    static Result<store::Project> template_project(std::string_view name, store_handlers::UuidSource& uuids);

    // Blocking folder operations (call on the pool for blocking work).
    // Makes `medias` and the database holding `project` in an existing
    // folder that holds no `project.zvproj` yet. The database is written
    // under a temporary name and named `project.zvproj` once whole; a
    // failure removes what it made.
    static DirResult<ProjectHandle> create_project_dirs(fs::path root, store::Project const& project);
    // Checks that `project.zvproj` and `medias` exist and opens the database.
    static DirResult<ProjectHandle> check_project_dirs(fs::path root);
    // Follows the project's folder where it was renamed or moved since it was
    // opened: the handle's paths become the folder's new ones and its
    // database is opened again there. True when it moved; an error when the
    // folder was removed (a folder that took its old path is another one).
    static Result<bool> follow_folder(ProjectHandle& handle);

    // The hidden folder a copy is made in, in the projects folder, beside
    // the name `folder_name` it takes once whole:
    // "." + folder_name + ".partial-" + `uuid`.
    static std::string partial_copy_name(std::string_view folder_name, std::string_view uuid);
    // Removes from `projects` the copies a crash, a kill or a power cut left
    // half made (hidden folders of `partial_copy_name`'s form whose project
    // lock nobody holds) and, beside each, the empty folder of the name it
    // was to take (made first by earlier versions). Anything else stays.
    // Gives how many copies went, or the first failure (the rest still go).
    static Result<std::size_t> remove_copies_left_behind(fs::path const& projects);

    // Sends "project.storage_status.update" for the project.
    static asio::awaitable<Result<void>> storage_status_command(
        CommandSender commands, std::string project_id, store::ProjectStorageStatus status);
};

// A loading session announced to the page while a project is being created
// or opened: started once, then closed or failed once.
class ProjectLoadingSessionGuard {
public:
    static asio::awaitable<Result<ProjectLoadingSessionGuard>> start(CommandSender commands, std::string id);
    // Consume the guard whether or not the send succeeds.
    static asio::awaitable<Result<void>> close(ProjectLoadingSessionGuard guard);
    static asio::awaitable<Result<void>> fail(ProjectLoadingSessionGuard guard, std::string message);

    std::string const& id() const { return m_id; }

private:
    ProjectLoadingSessionGuard(std::string id, CommandSender commands)
        : m_id(std::move(id))
        , m_commands(std::move(commands))
    {
    }
    std::string m_id;
    CommandSender m_commands;
};


// `text` as the actor's log records and error texts show it: its first and
// last `keep` bytes when it is long (`zevrat::bounded_text`). A path a page
// sent may be megabytes long, and every snapshot of the store carries a
// loading session's error text.
inline std::string bounded_text(std::string_view text, std::size_t keep = shown_text_end)
{
    return ::zevrat::bounded_text(text, keep);
}
inline std::string shown_path(fs::path const& path) { return bounded_text(path.native()); }
// The error with every message of its chain bounded to `shown_error_end`
// bytes at each end, so that a message holding one shown path stays whole.
Error bounded_error(Error const& error);

}
