// The project folder on disk, the template projects, and the commands that
// tell the store about storage statuses and loading sessions.

#include "process/main/runtime/actors/project/project_actor.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/written_file.hpp>
#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

namespace zevrat::process::main::runtime::actors::project {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;

    // An entry exists exactly when its metadata can be read; the reason it
    // cannot is dropped.
    bool entry_exists(fs::path const& path)
    {
        std::error_code code;
        // fs::status follows links, so a link whose target is gone counts as absent here.
        return fs::exists(fs::status(path, code));
    }

    // ProjectAlreadyExists and ProjectNotFound can go without an error, since to_error gives those
    // two a fixed text of their own.
    DirResult<ProjectHandle> dir_error(ProjectDirError::Kind kind, Error error = Error(""))
    {
        return ProjectDirError { kind, std::move(error) };
    }

    // Last step shared by create_project_dirs and check_project_dirs. Both the folder and the
    // store must open before a handle is built, so the caller gets a whole handle or an error. The
    // handle leaves here with no lock: a caller that needs the project locked has to fill that
    // field afterwards.
    DirResult<ProjectHandle> open_store(fs::path root, fs::path database_path, fs::path medias_path)
    {
        auto folder = platform::Folder::open(root);
        if (folder.is_error())
            return dir_error(ProjectDirError::Kind::Other, std::move(folder).error());
        auto store = store_persistence::ProjectStore::open(database_path);
        if (store.is_error())
            return dir_error(ProjectDirError::Kind::Other, std::move(store).error());
        ProjectHandle handle { .lock = std::nullopt, .folder = std::move(folder).value(), .root = std::move(root),
            .database_path = std::move(database_path), .medias_path = std::move(medias_path),
            .store = std::move(store).value() };
        return handle;
    }

    // The database a creation writes before it is whole, and SQLite's
    // journal beside it.
    constexpr std::string_view creating_name = "project.zvproj.creating";

    // A missing file is no failure for fs::remove and other errors are ignored, so this can run
    // before a creation as well as after a failed one. `project.zvproj` itself is not touched.
    void remove_creating(fs::path const& root)
    {
        std::error_code ignored;
        fs::remove(root / creating_name, ignored);
        fs::remove(root / (std::string(creating_name) + "-journal"), ignored);
    }

    // Writes `project` into a new database under `creating_name` and gives it
    // the name `project.zvproj` once whole: a failure, or a crash, never
    // leaves a project file that claims to be one.
    Result<void> write_new_database(fs::path const& root, store::Project const& project)
    {
        // Only a creation that was cut short leaves it: it was never whole.
        remove_creating(root);
        {
            // The braces end the store's life before the rename, so it no longer holds the file
            // when the name changes. When open or save fails, the early return leaves the
            // unfinished file to the caller's undo.
            ZV_TRY(auto store, store_persistence::ProjectStore::open(root / creating_name));
            ZV_TRY_VOID(store.save(project));
        }
        std::error_code code;
        // Both names lie in the same folder, so the finished file changes its name without being
        // copied. On POSIX systems a rename replaces an existing file, which is why
        // create_project_dirs looks for `project.zvproj` first.
        fs::rename(root / creating_name, root / "project.zvproj", code);
        if (code)
            return Error(code.message()).context("Failed to name the new project file: " + shown_path(root / "project.zvproj"));
        return {};
    }

    // Takes the sender and the command by value so that both live in this coroutine's frame until
    // the send has finished; references to a caller's locals could dangle across the suspension.
    asio::awaitable<Result<void>> send(CommandSender commands, GenericCommand command)
    {
        co_return co_await commands.send(std::move(command));
    }

}

// Copies an error chain with each message passed through bounded_text. The chain is walked from
// the outermost message to the root cause and rebuilt the other way round, because context() wraps
// an error that already exists.
Error bounded_error(Error const& error)
{
    std::vector<std::string> messages;
    for (Error const* e = &error; e; e = e->cause())
        messages.push_back(bounded_text(e->message(), shown_error_end));
    Error bounded(std::move(messages.back()));
    // With three messages, `bounded` starts as index 2 and is wrapped in index 1, then in index 0.
    // With one message the condition is false at once. The list holds at least the message of
    // `error` itself, so back() and size() - 1 are valid.
    for (auto at = messages.size() - 1; at-- > 0;)
        bounded = std::move(bounded).context(std::move(messages[at]));
    return bounded;
}

std::string ProjectMetadata::debug() const
{
    return fmt::format("ProjectMetadata {{ id: {}, path: {}, name: {} }}", quoted_text(id), quoted_text(path.string()), quoted_text(name));
}

// The two kinds with a fixed text drop the stored error, MalformedProject puts its own message
// over it, and Other hands it on unchanged.
Error ProjectDirError::to_error() const
{
    switch (kind) {
    case Kind::ProjectAlreadyExists:
        return Error("Project already exists");
    case Kind::ProjectNotFound:
        return Error("Project path does not exist");
    case Kind::MalformedProject:
        return error.context("Project file is malformed");
    case Kind::Other:
        break;
    }
    return error;
}

// Builds the project in memory only. Four ids are drawn from `uuids`, the project's first and then
// one for each row in order, so adding or moving a row changes which id goes where.
Result<store::Project> ProjectActor::template_project(std::string_view name, store_handlers::UuidSource& uuids)
{
    // Checked before the first id is drawn, so an unknown name uses up none.
    if (name != "empty" && name != "example")
        return Error(fmt::format("Unknown project template: {}", name));
    auto project = store::new_project();
    project.id = uuids.new_v4();
    project.name = "Untitled";
    auto cursor = store_core::between(std::nullopt, std::nullopt);
    struct Row {
        char const* name;
        store::SourceKind kind;
    };
    Row const rows[] = {
        { "Camera", store::SourceKind(store::SourceKind::Camera {}) },
        { "Microphone", store::SourceKind(store::SourceKind::Microphone {}) },
        { "Screen", store::SourceKind(store::SourceKind::Screen { false }) },
    };
    for (auto const& row : rows) {
        store::ProjectSource source;
        source.id = uuids.new_v4();
        // The previous seq is the lower bound and there is no upper one, which keeps the sources
        // in the order of `rows`. Camera gets a key after the starting cursor, not the cursor
        // itself.
        source.seq = store_core::between(cursor, std::nullopt);
        cursor = source.seq;
        source.name = row.name;
        source.kind = row.kind;
        source.enabled = true;
        // Copied out first because the source is moved into the map by the same call that needs
        // its id as the key.
        auto id = source.id;
        project.sources.insert_or_assign(std::move(id), std::move(source));
    }
    if (name == "example")
        project.scenes.clear();
    return project;
}

// The root must already exist; `medias` and the database are made inside it. An existing project
// file or a missing root is refused before anything on disk changes.
DirResult<ProjectHandle> ProjectActor::create_project_dirs(fs::path root, store::Project const& project)
{
    auto database_path = root / "project.zvproj";
    if (entry_exists(database_path))
        return dir_error(ProjectDirError::Kind::ProjectAlreadyExists);
    if (!entry_exists(root))
        return dir_error(ProjectDirError::Kind::Other, Error("Project root directory does not exist: " + root.string()));
    auto medias_path = root / "medias";
    // Has to be read before create_directories, which succeeds just as well on a folder that was
    // already there: afterwards the two cases look alike.
    bool had_medias = entry_exists(medias_path);
    std::error_code code;
    fs::create_directories(medias_path, code);
    if (code)
        return dir_error(ProjectDirError::Kind::Other,
            Error(code.message()).context("Failed to create project medias directory: " + medias_path.string()));
    // What this creation made goes again when it fails: the folder is left
    // as it was found.
    auto undo = [&] {
        remove_creating(root);
        std::error_code ignored;
        // fs::remove takes a directory only while it is empty, so a file that came into `medias`
        // meanwhile keeps the folder in place.
        if (!had_medias)
            fs::remove(medias_path, ignored);
    };
    if (auto written = write_new_database(root, project); written.is_error()) {
        undo();
        return dir_error(ProjectDirError::Kind::Other, std::move(written).error());
    }
    auto opened = open_store(std::move(root), database_path, std::move(medias_path));
    if (std::holds_alternative<ProjectDirError>(opened)) {
        std::error_code ignored;
        fs::remove(database_path, ignored);
        undo();
    }
    return opened;
}

// A missing folder or database gives ProjectNotFound. A missing `medias` beside a database that
// passes both checks gives MalformedProject. Otherwise the result is whatever opening the folder
// and the store gives.
DirResult<ProjectHandle> ProjectActor::check_project_dirs(fs::path root)
{
    auto database_path = root / "project.zvproj";
    if (!entry_exists(root) || !entry_exists(database_path))
        return dir_error(ProjectDirError::Kind::ProjectNotFound);
    auto medias_path = root / "medias";
    if (!entry_exists(medias_path)) {
        // A damaged project file is the reason the project cannot open,
        // whether or not its `medias` is there: said as an open says it.
        if (auto beside = sqlite_manager::check_files_beside(database_path); beside.is_error())
            return dir_error(ProjectDirError::Kind::Other, std::move(beside).error());
        if (auto ours = sqlite_manager::check_database_is_ours(database_path); ours.is_error())
            return dir_error(ProjectDirError::Kind::Other,
                std::move(ours).error().context("Not a project file: " + database_path.string()));
        return dir_error(ProjectDirError::Kind::MalformedProject,
            Error("Project medias directory does not exist: " + medias_path.string()));
    }
    return open_store(std::move(root), std::move(database_path), std::move(medias_path));
}

// Catches up with a project folder that was moved or renamed while open, by asking the open folder
// handle where it is now. Returns true when the store and paths were switched, false when nothing
// had to change. For example, /a/p renamed to /b/p gives the root /b/p and the database
// /b/p/project.zvproj.
Result<bool> ProjectActor::follow_folder(ProjectHandle& handle)
{
    if (!handle.folder)
        return false;
    // Still where it was opened, its disk mounted there again after a while
    // included: nothing to follow.
    if (platform::same_file(handle.folder->handle(), handle.root))
        return false;
    auto now = handle.folder->current_path();
    if (now.is_error())
        return Error("The project folder was removed while the project was open: " + shown_path(handle.root));
    // The folder of a disk that was unmounted is named by its place inside
    // that disk, which leads elsewhere or nowhere.
    if (!platform::same_file(handle.folder->handle(), now.value()))
        return Error("The project's disk went away: " + shown_path(handle.root) + " can no longer be reached");
    std::error_code code;
    // When both paths lead to one directory, the recorded paths still serve. An error from the
    // comparison, as when the old path is gone, counts as a move.
    if (fs::equivalent(handle.root, now.value(), code) && !code)
        return false;
    auto root = std::move(now).value();
    auto database_path = root / "project.zvproj";
    // Opened at the new place before any field is assigned: when this fails, the handle keeps its
    // old store and its old paths together.
    ZV_TRY(auto store, store_persistence::ProjectStore::open(database_path));
    handle.store = std::move(store);
    handle.root = std::move(root);
    handle.database_path = std::move(database_path);
    // Built from handle.root because the local `root` has been moved from by now.
    handle.medias_path = handle.root / "medias";
    return true;
}

asio::awaitable<Result<void>> ProjectActor::storage_status_command(
    CommandSender commands, std::string project_id, store::ProjectStorageStatus status)
{
    GenericCommand command;
    command.kind = Kind(Kind::ProjectStorageStatusUpdate { status });
    command.scope = store::Scope(store::ProjectScope { std::move(project_id) });
    co_return co_await send(std::move(commands), std::move(command));
}

// Announces the session to the store and returns the guard that ends it. The guard keeps the id
// because close and fail scope their commands by it.
asio::awaitable<Result<ProjectLoadingSessionGuard>> ProjectLoadingSessionGuard::start(CommandSender commands, std::string id)
{
    store::ProjectLoadingSession session;
    session.id = id;
    session.status = store::ProjectLoadingSessionStatus(store::ProjectLoadingSessionStatus::Loading { 0.0 });
    GenericCommand command;
    command.kind = Kind(Kind::ProjectLoadingSessionCreate { std::move(session) });
    // A failed create returns here, so no guard is made for it. The sender is copied, not moved,
    // because the guard needs it for the session's last command.
    ZV_CO_TRY_VOID(co_await send(commands, std::move(command)));
    co_return ProjectLoadingSessionGuard(std::move(id), std::move(commands));
}

// Takes the guard by value, so its id and sender live in this coroutine while the command is built
// and sent.
asio::awaitable<Result<void>> ProjectLoadingSessionGuard::close(ProjectLoadingSessionGuard guard)
{
    GenericCommand command;
    command.kind = Kind(Kind::ProjectLoadingSessionClose {});
    command.scope = store::Scope(store::ProjectLoadingSessionScope { guard.m_id });
    co_return co_await send(std::move(guard.m_commands), std::move(command));
}

// Sends no close: the session gets an error status that carries `message`, under the same scope
// close would use.
asio::awaitable<Result<void>> ProjectLoadingSessionGuard::fail(ProjectLoadingSessionGuard guard, std::string message)
{
    GenericCommand command;
    command.kind = Kind(Kind::ProjectLoadingSessionStatusUpdate {
        store::ProjectLoadingSessionStatus(store::ProjectLoadingSessionStatus::Error { std::move(message) }) });
    command.scope = store::Scope(store::ProjectLoadingSessionScope { guard.m_id });
    co_return co_await send(std::move(guard.m_commands), std::move(command));
}

}

namespace zevrat::process::main::runtime::actors::project {

namespace {

    // partial_copy_name writes this and half_copy_target looks for it. After a change here, copies
    // left under the old infix are no longer recognised and stay on disk.
    constexpr std::string_view partial_infix = ".partial-";

    // "8-4-4-4-12" lowercase hex digits: the ids this program makes.
    bool is_made_id(std::string_view text)
    {
        // 32 digits and 4 dashes. The exact length also rules out an id with anything after it.
        if (text.size() != 36)
            return false;
        for (std::size_t at = 0; at < text.size(); ++at) {
            char const c = text[at];
            // Counted with the dashes before them: 8, then 8 + 5 = 13, 18 and 23.
            bool const dash = at == 8 || at == 13 || at == 18 || at == 23;
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }

    // The name the hidden copy `name` was to take; none when `name` is not
    // one this program makes.
    std::optional<std::string> half_copy_target(std::string_view name)
    {
        if (name.size() < 2 || name.front() != '.')
            return std::nullopt;
        // The last infix counts, so a folder name that contains `.partial-` itself is still split
        // just before the id.
        auto const at = name.rfind(partial_infix);
        // With `at` below 2 there would be no name between the leading dot and the infix.
        if (at == std::string_view::npos || at < 2 || !is_made_id(name.substr(at + partial_infix.size())))
            return std::nullopt;
        // In ".A.zvprojbundle.partial-<id>" the infix starts at 15, so the 14 characters from
        // index 1 give "A.zvprojbundle".
        auto target = name.substr(1, at - 1);
        if (!target.ends_with(".zvprojbundle"))
            return std::nullopt;
        return std::string(target);
    }

}

// Has to stay the inverse of half_copy_target, which accepts the result when `folder_name` ends in
// `.zvprojbundle` and `uuid` is in lowercase.
std::string ProjectActor::partial_copy_name(std::string_view folder_name, std::string_view uuid)
{
    return fmt::format(".{}{}{}", folder_name, partial_infix, uuid);
}

// One copy's failure does not stop the others: the first error is kept and returned at the end in
// place of the count, even when some copies were removed.
Result<std::size_t> ProjectActor::remove_copies_left_behind(fs::path const& projects)
{
    ZV_TRY(auto base, platform::Folder::open(projects));
    ZV_TRY(auto names, base.names());
    std::size_t removed = 0;
    std::optional<Error> first_failure;
    auto note = [&](Error error) {
        if (!first_failure)
            first_failure = std::move(error);
    };
    for (auto const& name : names) {
        auto const target = half_copy_target(name);
        if (!target)
            continue;
        auto info = base.info(name);
        // A file or a link that happens to bear such a name is not a copy and stays, as does an
        // entry whose kind cannot be read.
        if (info.is_error() || info.value().kind != platform::EntryKind::Folder)
            continue;
        auto partial = base.open_folder(name);
        if (partial.is_error()) {
            note(std::move(partial).error());
            continue;
        }
        // A copy still being made holds its project lock: it stays.
        std::optional<platform::FileLock> lock;
        // Without a lock file there is no holder to ask about, and the copy goes without a lock
        // being taken.
        if (auto lock_file = partial.value().info(project_lock_name); lock_file) {
            auto taken = platform::FileLock::try_lock_entry(partial.value(), project_lock_name);
            if (taken.is_error()) {
                note(std::move(taken).error());
                continue;
            }
            if (!taken.value())
                continue;
            // Declared outside this block so that the lock is held until the end of this turn of
            // the loop, while remove_tree runs.
            lock = std::move(taken).value();
        }
        if (auto gone = base.remove_tree(name); gone.is_error()) {
            note(std::move(gone).error());
            continue;
        }
        ++removed;
        ZV_INFO(log_target, "Removed the copy left half made: {}", shown_path(projects / name));
        // The empty folder an earlier version made first under the copy's
        // name; one holding anything is someone's and stays (a folder is
        // removed only when empty).
        if (auto kept = base.info(*target); kept && kept.value().kind == platform::EntryKind::Folder)
            (void)base.remove(*target);
    }
    if (removed > 0) {
        if (auto flushed = base.sync(); flushed.is_error())
            note(std::move(flushed).error());
    }
    if (first_failure)
        return std::move(*first_failure);
    return removed;
}

}
