#include "process/main/runtime/actors/project/project_actor.hpp"

#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/path/unique_project_path.hpp"
#include "process/main/runtime/actors/project/project_folder.hpp"
#include "util/wait.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>

#include <fmt/format.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

namespace zevrat::process::main::runtime::actors::project {

namespace {

    std::vector<std::string> media_ids_of(store::Project const& project)
    {
        std::vector<std::string> ids;
        for (auto const& [id, media] : project.medias)
            ids.push_back(id);
        return ids;
    }

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    constexpr char const* target = log_target;

    std::string local_time_name()
    {
        std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
        return text;
    }

    // Whether a failed metadata read says only that nothing is there (a name
    // too long to exist included). A folder this user may not search, a loop
    // of links or an I/O error is no missing project: the user is told that
    // it cannot be read, not that it does not exist.
    bool nothing_there(std::error_code const& code, fs::file_status status)
    {
        return !code || status.type() == fs::file_type::not_found || code == std::errc::filename_too_long;
    }

    Error unreadable_folder(std::error_code const& code, fs::path const& path)
    {
        return Error("Project folder cannot be read: " + fs_error(code, path).message());
    }

    // The lock of a project folder and whether the project can be written.
    struct FolderLock {
        std::optional<platform::FileLock> lock;
        bool writable = true;
        // Why the project cannot be written, for the user.
        std::string read_only_reason;
        // Set when the lock file is another user's and this user may not
        // replace it: nobody can tell whether the project is open elsewhere.
        std::optional<std::string> forbidden;
        // The lock file was not there before: this lock made it.
        bool made_lock_file = false;
    };

    constexpr char const* unwritable_reason = "Its folder or file cannot be written";

    // Takes the lock of the project folder `root` (blocking). A folder that
    // is not there takes none: what the request does next says so. A lock
    // someone else holds refuses the project, whatever they are doing with it.
    Result<FolderLock> lock_folder(fs::path const& root)
    {
        auto folder = platform::Folder::open(root);
        if (folder.is_error())
            return FolderLock {};
        bool made = folder.value().info(project_lock_name).is_error();
        ZV_TRY(auto attempt, platform::FileLock::try_lock_in(folder.value(), project_lock_name));
        switch (attempt.found) {
        case platform::LockAttempt::Found::HeldElsewhere:
            return Error("Project is open in another window or by another user: " + shown_path(root));
        case platform::LockAttempt::Found::Unwritable:
            return FolderLock { std::nullopt, false, unwritable_reason, std::nullopt };
        case platform::LockAttempt::Found::Forbidden: {
            auto reason = "Its lock file " + shown_path(root / project_lock_name) + " belongs to " + attempt.owner
                + ", and this user may not replace it";
            return FolderLock { std::nullopt, false, reason, reason };
        }
        case platform::LockAttempt::Found::Unsupported:
            // Refusing would keep every project on such a share closed.
            ZV_WARN(target, "The project folder cannot be locked, another process may open it too: {}", shown_path(root));
            break;
        case platform::LockAttempt::Found::Taken:
            break;
        }
        // SQLite writes its journal beside the database, so both must be writable.
        bool writable = platform::may_write(root) && platform::may_write(root / "project.zvproj");
        return FolderLock { std::move(attempt.lock), writable, writable ? "" : unwritable_reason, std::nullopt, made };
    }

    // Takes the lock of the project folder `root` and has `remove` delete
    // the project in it, given the folder made canonical and the lock
    // (blocking): a project another process has open is not taken from
    // under it.
    Result<ProjectRemoval> remove_locked(fs::path const& root,
        std::function<Result<ProjectRemoval>(fs::path const&, std::optional<platform::FileLock>)> const& remove)
    {
        ZV_TRY(auto held, lock_folder(root));
        if (held.forbidden)
            return Error(*held.forbidden);
        std::error_code code;
        auto real = fs::canonical(root, code);
        if (code)
            return fs_error(code, root);
        return remove(real, std::exchange(held.lock, std::nullopt));
    }

    // Removes the folder at `path` when it is empty: one a request made and
    // then failed to fill.
    Result<void> remove_empty_folder(fs::path const& path)
    {
        std::error_code code;
        fs::remove(path, code);
        if (code)
            return fs_error(code, path);
        return {};
    }

    // The folders from `directory` up that are not there, outermost first:
    // what making it with its parents makes.
    std::vector<fs::path> missing_folders(fs::path directory)
    {
        directory = directory.lexically_normal();
        if (!directory.has_filename())
            directory = directory.parent_path();
        std::vector<fs::path> missing;
        std::error_code code;
        for (auto at = directory; !at.empty() && !fs::exists(fs::symlink_status(at, code)); at = at.parent_path()) {
            missing.insert(missing.begin(), at);
            if (at == at.parent_path())
                break;
        }
        return missing;
    }

    // Removes the folders `missing_folders` named, innermost first, each only
    // when it is empty: the first one that holds something, or is gone, stops it.
    void remove_made_folders(std::vector<fs::path> const& made)
    {
        for (auto at = made.rbegin(); at != made.rend(); ++at) {
            std::error_code code;
            if (fs::exists(fs::symlink_status(*at, code)) && remove_empty_folder(*at).is_error())
                break;
        }
    }

    // Lets go of a lock `lock_folder` took for a request that then failed:
    // a lock file it made goes again, so that the folder is left as it was.
    void release_folder(fs::path const& root, FolderLock held)
    {
        if (!held.lock || !held.made_lock_file)
            return;
        if (auto folder = platform::Folder::open(root); folder)
            (void)folder.value().remove(project_lock_name);
        held.lock.reset();
    }

    // The media files "delete all medias" removes: the regular files and
    // links at the top of the project's `medias` folder that are the files
    // of the project's medias (`is_media_file_of`), each as itself; any other
    // file there stays. Only what lies in the project folder goes: a
    // `medias` that is a link out of it, or a media file that is one, refuses
    // the whole deletion before anything is removed (the files it leads to
    // are not the project's).
    struct MediaRemoval {
        std::shared_ptr<platform::Folder> folder;
        std::vector<std::string> names; // every entry, in listing order
        std::vector<bool> removed; // per entry: a file or a link
    };

    Result<MediaRemoval> plan_media_removal(
        fs::path const& root, fs::path const& medias_path, std::set<std::string> const& media_ids)
    {
        std::error_code code;
        auto project = fs::canonical(root, code);
        if (code)
            return fs_error(code, root);
        ZV_TRY(auto project_folder, platform::Folder::open(project));
        ZV_TRY(auto medias_info, project_folder.info("medias"));
        std::optional<platform::Folder> medias;
        fs::path medias_real = project / "medias";
        if (medias_info.kind == platform::EntryKind::Link) {
            medias_real = link_target(project, medias_path);
            if (!lies_within(medias_real, project))
                return Error("Refusing to delete medias: the medias folder " + shown_path(medias_path)
                    + " is a link that leads outside the project folder");
            ZV_TRY(auto opened, platform::Folder::open(medias_real));
            medias.emplace(std::move(opened));
        } else {
            ZV_TRY(auto opened, project_folder.open_folder("medias"));
            medias.emplace(std::move(opened));
        }
        ZV_TRY(auto names, medias->names());
        MediaRemoval removal { std::make_shared<platform::Folder>(std::move(*medias)), std::move(names), {} };
        for (auto const& name : removal.names) {
            if (!is_media_file_of(name, media_ids)) {
                removal.removed.push_back(false);
                continue;
            }
            auto info = removal.folder->info(name);
            auto kind = info.is_error() ? platform::EntryKind::Special : info.value().kind;
            if (kind == platform::EntryKind::Link && !lies_within(link_target(medias_real, medias_real / name), project))
                return Error("Refusing to delete medias: the media " + shown_path(medias_path / name)
                    + " is a link that leads outside the project folder");
            removal.removed.push_back(kind == platform::EntryKind::File || kind == platform::EntryKind::Link);
        }
        return removal;
    }

    // The first few of `names`, for a notification, and how many more there are.
    std::string some_names(std::vector<std::string> const& names)
    {
        constexpr std::size_t named = 5;
        std::string out;
        for (std::size_t at = 0; at < names.size() && at < named; ++at)
            out += (at ? ", " : "") + bounded_text(names[at]);
        if (names.size() > named)
            out += fmt::format(" and {} more", names.size() - named);
        return out;
    }

    // Runs a file job on the pool for blocking work; a job that never
    // reports back is "background task failed".
    template<typename F> asio::awaitable<std::invoke_result_t<F>> blocking(F job)
    {
        std::optional<std::invoke_result_t<F>> outcome;
        try {
            outcome.emplace(co_await rt::spawn_blocking(std::move(job)));
        } catch (std::exception const&) {
        }
        if (!outcome) {
            Error lost("background task failed");
            if constexpr (std::is_constructible_v<std::invoke_result_t<F>, Error>)
                co_return lost;
            else
                co_return ProjectDirError { ProjectDirError::Kind::Other, lost };
        }
        co_return std::move(*outcome);
    }

    GenericCommand project_command(Kind kind, std::string project_id)
    {
        GenericCommand command;
        command.kind = std::move(kind);
        command.scope = store::Scope(store::ProjectScope { std::move(project_id) });
        return command;
    }

    // Lists the top-level entries of a folder, in listing order.
    Result<std::vector<fs::directory_entry>> list(fs::path const& folder)
    {
        std::vector<fs::directory_entry> entries;
        std::error_code code;
        fs::directory_iterator it(folder, code);
        for (; !code && it != fs::directory_iterator(); it.increment(code))
            entries.push_back(*it);
        if (code)
            return fs_error(code, folder);
        return entries;
    }

    // Whether the patch puts a new take into a scene.
    bool adds_take(store::GenericPatch const& patch)
    {
        auto const* scene = std::get_if<store::ScenePatch>(&patch.kind.value);
        return scene && !scene->takes_minsert.empty();
    }

    bool is_plain_file(fs::directory_entry const& entry)
    {
        std::error_code code;
        return entry.symlink_status(code).type() == fs::file_type::regular;
    }

    // Where the open project's folder is now; none when it was removed (a
    // folder that took its old path is another one).
    std::optional<fs::path> where_now(ProjectHandle const& handle)
    {
        if (!handle.folder)
            return handle.root;
        auto now = handle.folder->current_path();
        if (now.is_error())
            return std::nullopt;
        return std::move(now).value();
    }

    // Whether the open project is the one in the folder `directory`.
    bool open_from(ProjectHandle const& handle, fs::path const& directory)
    {
        auto now = where_now(handle);
        return now && same_folder(*now, directory);
    }

    // `path` moved with the folder `from`, now at `to`; none when it lies
    // outside `from`.
    std::optional<std::string> moved_path(std::string const& path, fs::path const& from, fs::path const& to)
    {
        fs::path file = path_text_to_bytes(path);
        if (!lies_within(file, from))
            return std::nullopt;
        return path_bytes_to_text((to / file.lexically_relative(from)).native());
    }

    class Actor {
    public:
        Actor(CommandSender commands, store_manager::StoreManager store_manager, ProjectActorOptions options,
            rt::Sender<ProjectActorRequest> self, rt::Receiver<ProjectActorRequest> receiver)
            : m_commands(std::move(commands))
            , m_store_manager(std::move(store_manager))
            , m_options(std::move(options))
            , m_self(std::move(self))
            , m_receiver(std::move(receiver))
        {
        }

        asio::awaitable<void> run();

    private:
        asio::awaitable<Result<void>> handle_request(ProjectActorRequest request);
        asio::awaitable<Result<void>> handle_store_update(store::StoreUpdate const& update);
        asio::awaitable<Result<void>> mark_dirty(std::set<std::string> const& ids);
        asio::awaitable<Result<void>> handle_auto_save();

        // The requests. Create, open and duplicate run inside the loading
        // session frame; `inner_*` are their own steps.
        asio::awaitable<Result<ProjectMetadata>> inner_create(std::optional<std::string> template_name);
        asio::awaitable<Result<ProjectMetadata>> inner_open(fs::path project_path, std::optional<std::optional<std::string>> template_name);
        // An open whose failure the user is told of, once: what `inner_open`
        // did not tell itself is told here.
        asio::awaitable<Result<ProjectMetadata>> told_open(fs::path project_path, std::optional<std::optional<std::string>> template_name);
        asio::awaitable<Result<ProjectMetadata>> inner_duplicate(std::optional<std::string> project_id, std::optional<fs::path> project_path);
        asio::awaitable<Result<void>> delete_project(std::optional<std::string> project_id, std::optional<fs::path> project_path);
        asio::awaitable<Result<void>> delete_medias(std::string project_id, bool delete_takes);
        asio::awaitable<Result<void>> save(std::string project_id);
        asio::awaitable<Result<void>> close(std::string project_id);
        // The open projects by id, each folder followed where it moved.
        asio::awaitable<OpenProjects> list_open();
        // Runs a long file job of a duplicate on the pool for blocking work
        // and meanwhile takes requests: a listing is answered at once, an end
        // of the copies stops the job, and the rest wait in `m_deferred`.
        asio::awaitable<Result<void>> blocking_serving(std::function<Result<void>()> job);

        using Steps = std::function<asio::awaitable<Result<ProjectMetadata>>()>;
        asio::awaitable<void> in_session(Steps steps, std::string_view prefix, bool returned,
            Reply<ProjectMetadata> reply, Result<void>& loop_result);
        asio::awaitable<Result<store::Project>> new_project_from(std::optional<std::string> const& template_name);
        asio::awaitable<Result<ProjectMetadata>> put_into_service(ProjectHandle handle, store::Project project);
        // A fresh folder for a new project or a copy (`unique_project_path`).
        asio::awaitable<Result<fs::path>> new_project_folder();
        // A new project folder in `root` with `project` written into its database.
        asio::awaitable<Result<ProjectHandle>> create_with(fs::path root, store::Project const& project);
        // The duplicate `project` of `source` made in the hidden folder
        // `partial`, then renamed to the first free folder name for `name`
        // beside it once whole on the disk.
        asio::awaitable<Result<ProjectHandle>> fill_copy(
            fs::path partial, std::string name, ProjectHandle const& source, store::Project const& project);
        // Tells the page, in a notification, what the user must know of a project.
        asio::awaitable<void> tell(store::NotificationKind kind, std::string title, std::string description);
        // Tells once per failing streak that the project's saves fail.
        asio::awaitable<void> tell_save_failure(ProjectHandle& handle, Error const& error);
        asio::awaitable<Result<void>> save_project(std::string project_id);
        // Follows the open project's folder where it moved (on the pool for
        // blocking work); an error when it was removed.
        asio::awaitable<Result<void>> follow(std::string const& project_id, ProjectHandle& handle);
        // Follows every open project's folder; one that was removed stays
        // where it was, and matches no path (`where_now`).
        asio::awaitable<void> follow_all();
        // Tells the store where the files of a project whose folder moved
        // from `from` to `to` are now: its medias' locations and its entry
        // among the recent projects.
        asio::awaitable<void> relocate(std::string const& project_id, fs::path const& from, fs::path const& to);
        // Tells the user that the project's `medias` is no folder: its
        // recordings are not found and no take can be recorded into it.
        asio::awaitable<void> tell_medias_not_folder(fs::path const& directory);
        // Ends the take being recorded into the project, if any, and tells
        // the user: the project is being deleted.
        asio::awaitable<void> end_recording_in(std::string const& project_id);
        asio::awaitable<Result<fs::path>> root_of(std::optional<std::string> const& project_id, std::optional<fs::path> const& project_path);
        asio::awaitable<Result<void>> send(GenericCommand command);
        asio::awaitable<Result<store::Project>> load(ProjectHandle const& handle);
        // The ids of the project's medias in the store, those recorded since
        // the last save included; none when the store holds no such project.
        asio::awaitable<std::vector<std::string>> stored_media_ids(std::string const& project_id);
        // Refuses a project file that is the database of a project open from
        // another folder (a hard link: one device, one inode).
        Result<void> refuse_database_open_elsewhere(fs::path const& directory) const;
        // Makes a missing `medias` again, so that the project opens with its
        // medias offline, and tells the user.
        asio::awaitable<void> remake_medias(fs::path const& directory);
        // Finishes a "delete all medias" that a kill cut short after the
        // project was saved without its medias (its record still there).
        asio::awaitable<void> finish_media_removal_in(fs::path const& directory, store::Project const& project);
        // Finishes a project deletion that a kill cut short in `directory`
        // (its record still there) and tells the user: the error an open of
        // it answers with then; nothing when no deletion was under way.
        asio::awaitable<std::optional<Error>> finish_deletion_in(fs::path const& directory);
        // Tells the user which entries kept the folder of a deleted project.
        asio::awaitable<void> tell_folder_kept(fs::path const& root, ProjectRemoval const& removal);

        CommandSender m_commands;
        store_manager::StoreManager m_store_manager;
        ProjectActorOptions m_options;
        rt::Sender<ProjectActorRequest> m_self;
        // How many failures were told, for a request to see whether it told its own.
        std::size_t m_failures_told = 0;
        rt::Receiver<ProjectActorRequest> m_receiver;
        // The open projects: a project is open exactly while its id is a key
        // here. Only this coroutine touches it; a request runs to its end
        // before the next, so an entry found stays valid across the awaits of
        // that request (a save's file work on the pool included).
        std::map<std::string, ProjectHandle, std::less<>> m_handles;
        // Per open project, what its patches may have changed since its kept
        // copy was last refreshed. Only this coroutine touches it.
        std::map<std::string, store_persistence::SavedChanges, std::less<>> m_changes;
        // The requests taken while a duplicate copied, handled in their order
        // before the queue's next ones.
        std::deque<ProjectActorRequest> m_deferred;
        // Set once the application exits: a copy under way stops, and no
        // duplicate starts again. Read by the copy on the pool.
        std::shared_ptr<std::atomic<bool>> m_stop_copies = std::make_shared<std::atomic<bool>>(false);
    };

    template<typename T> Result<void> answer(Reply<T>& reply, Result<T> result)
    {
        if (result.is_error())
            result = bounded_error(result.error());
        std::string debug = result.is_error() ? "Err(" + result.error().to_string() + ")" : "Ok(..)";
        if constexpr (std::is_same_v<T, ProjectMetadata>) {
            if (!result.is_error())
                debug = "Ok(" + result.value().debug() + ")";
        }
        if (reply.send(std::move(result)).is_error())
            return Error("Failed to send reply to project actor: " + debug);
        return {};
    }

    asio::awaitable<void> Actor::run()
    {
        // Copies a crash, a kill or a power cut left half made go before any
        // request: none of them is a project, and nothing else removes them.
        auto clean = [folder = m_options.projects_folder]() -> Result<std::size_t> {
            ZV_TRY(auto projects, folder());
            std::error_code code;
            if (!fs::is_directory(projects, code))
                return 0;
            return ProjectActor::remove_copies_left_behind(projects);
        };
        if (auto cleaned = co_await blocking(std::move(clean)); cleaned.is_error())
            ZV_WARN(target, "Failed to remove the copies left half made: {}", bounded_text(cleaned.error().to_string()));
        auto updates = m_store_manager.subscribe();
        // Due at once; late ticks are caught up one after the other.
        auto next_tick = co_await rt::now();
        for (;;) {
            if (!m_deferred.empty()) {
                auto request = std::move(m_deferred.front());
                m_deferred.pop_front();
                auto handled = co_await handle_request(std::move(request));
                if (handled.is_error())
                    ZV_ERROR(target, "Failed to handle project actor request: {}", bounded_text(handled.error().to_string()));
                continue;
            }
            auto event = co_await rt::select(m_receiver, updates, rt::Timeout::at(next_tick));
            if (event.index() == 0) {
                auto& request = std::get<0>(event);
                if (!request)
                    co_return;
                auto handled = co_await handle_request(std::move(*request));
                if (handled.is_error())
                    ZV_ERROR(target, "Failed to handle project actor request: {}", bounded_text(handled.error().to_string()));
            } else if (event.index() == 1) {
                auto& item = std::get<1>(event);
                if (auto* update = std::get_if<store::StoreUpdate>(&item)) {
                    auto handled = co_await handle_store_update(*update);
                    if (handled.is_error())
                        ZV_ERROR(target, "Failed to handle store update: {}", bounded_text(handled.error().to_string()));
                } else if (auto* lagged = std::get_if<rt::Lagged>(&item)) {
                    ZV_WARN(target, "Project actor lagged store updates: {}", lagged->missed);
                    // The lost updates may have changed any open project.
                    for (auto& [_, changes] : m_changes)
                        changes.note_everything();
                    std::set<std::string> all;
                    for (auto const& [id, handle] : m_handles)
                        all.insert(id);
                    auto marked = co_await mark_dirty(all);
                    if (marked.is_error())
                        ZV_ERROR(target, "Failed to handle store update: {}", bounded_text(marked.error().to_string()));
                } else {
                    ZV_ERROR(target, "Failed to receive store update: channel closed");
                    co_return;
                }
            } else {
                next_tick += m_options.auto_save_period;
                auto saved = co_await handle_auto_save();
                if (saved.is_error())
                    ZV_ERROR(target, "Failed to handle auto save interval: {}", bounded_text(saved.error().to_string()));
            }
        }
    }

    asio::awaitable<Result<void>> Actor::handle_store_update(store::StoreUpdate const& update)
    {
        auto const* records = std::get_if<std::vector<store::GenericPatchRecord>>(&update);
        if (!records)
            co_return Result<void> {};
        std::set<std::string> ids;
        std::set<std::string> with_new_takes;
        for (auto const& record : *records) {
            if (!record.patch)
                continue;
            // Each set keeps what concerns its own project.
            for (auto& [project_id, changes] : m_changes)
                changes.note(project_id, *record.patch);
            auto const* id = record.patch->scope.project_id();
            if (id && record.patch->changes_saved_project())
                ids.insert(*id);
            if (id && adds_take(*record.patch))
                with_new_takes.insert(*id);
        }
        ZV_CO_TRY_VOID(co_await mark_dirty(ids));
        // A take being recorded is in the file from its start: a crash
        // before the next tick would otherwise leave its files with no take
        // and no media to recover them into.
        for (auto const& id : with_new_takes) {
            auto found = m_handles.find(id);
            if (found == m_handles.end() || found->second.read_only || !found->second.dirty)
                continue;
            ZV_INFO(target, "A take was added, saving the project at once ({})", quoted_text(id));
            ZV_CO_TRY_VOID(co_await save(id));
        }
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> Actor::mark_dirty(std::set<std::string> const& ids)
    {
        if (ids.empty())
            co_return Result<void> {};
        std::vector<std::string> newly_dirty;
        for (auto const& id : ids) {
            auto found = m_handles.find(id);
            if (found == m_handles.end()) {
                ZV_WARN(target, "Received store update, but project handle not found for project: {}", quoted_text(id));
            } else if (!found->second.dirty) {
                found->second.dirty = true;
                newly_dirty.push_back(id);
            }
        }
        for (auto const& id : newly_dirty)
            ZV_CO_TRY_VOID(co_await ProjectActor::storage_status_command(m_commands, id, store::ProjectStorageStatus::Dirty));
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> Actor::handle_auto_save()
    {
        // A folder moved while open is followed within a tick, changed or
        // not: the store's media locations and recent entry name its new
        // place for playback, thumbnails and exports.
        co_await follow_all();
        std::vector<std::string> dirty;
        // A read-only project cannot be saved: trying every tick would only
        // fail every tick.
        for (auto const& [id, handle] : m_handles)
            if (handle.dirty && !handle.read_only)
                dirty.push_back(id);
        for (auto& id : dirty) {
            // Never wait here: this actor is the queue's only reader. A
            // project that finds no room stays dirty for the next tick.
            auto outcome = m_self.try_send(ProjectActorRequest(requests::Save { std::move(id) }));
            if (outcome == rt::TrySend::Closed)
                co_return Error("Failed to send request to project actor: channel closed");
            if (outcome == rt::TrySend::Full)
                break;
        }
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> Actor::send(GenericCommand command)
    {
        co_return co_await m_commands.send(std::move(command));
    }

    asio::awaitable<Result<store::Project>> Actor::load(ProjectHandle const& handle)
    {
        auto const* store = &handle.store;
        auto read = [store] { return store->load(); };
        co_return co_await blocking(std::move(read));
    }

    Result<void> Actor::refuse_database_open_elsewhere(fs::path const& directory) const
    {
        for (auto const& [id, handle] : m_handles)
            if (where_now(handle) && same_folder(handle.database_path, directory / "project.zvproj"))
                return Error("Refusing to open a project file that is also the project file of the project open from "
                             "another folder: "
                    + shown_path(handle.root));
        return {};
    }

    asio::awaitable<void> Actor::remake_medias(fs::path const& directory)
    {
        auto remake = [directory] { return remake_missing_medias(directory); };
        auto remade = co_await blocking(std::move(remake));
        if (remade.is_error()) {
            ZV_WARN(target, "Failed to make the missing medias folder again: {}", bounded_text(remade.error().to_string()));
        } else if (remade.value()) {
            ZV_WARN(target, "The project's medias folder was missing and was made again: {}", shown_path(directory / "medias"));
            co_await tell(store::NotificationKind::Warning, "Project medias folder made again",
                "The medias folder of the project in " + shown_path(directory)
                    + " was missing. It was made again, empty: the project's recordings are offline until their files are put back there.");
        }
    }

    asio::awaitable<std::vector<std::string>> Actor::stored_media_ids(std::string const& project_id)
    {
        auto state_lock = m_store_manager.state();
        auto state = co_await state_lock->read();
        auto const* project = store::find_project(state->store.root, project_id);
        co_return project ? media_ids_of(*project) : std::vector<std::string> {};
    }

    asio::awaitable<void> Actor::finish_media_removal_in(fs::path const& directory, store::Project const& project)
    {
        auto const ids = media_ids_of(project);
        std::set<std::string> media_ids(ids.begin(), ids.end());
        auto finish = [directory, media_ids] { return finish_media_removal(directory, media_ids); };
        auto finished = co_await blocking(std::move(finish));
        if (finished.is_error()) {
            ZV_WARN(target, "Failed to finish deleting the medias of an earlier run: {}", bounded_text(finished.error().to_string()));
            co_return;
        }
        for (auto const& name : finished.value())
            ZV_INFO(target, "Deleting media left by a deletion cut short: {}", shown_path(directory / "medias" / name));
    }

    asio::awaitable<void> Actor::tell_medias_not_folder(fs::path const& directory)
    {
        auto medias = directory / "medias";
        std::error_code code;
        if (!fs::exists(fs::symlink_status(medias, code)))
            co_return;
        code.clear();
        if (fs::is_directory(fs::status(medias, code)))
            co_return;
        ZV_WARN(target, "The project's medias folder is not a folder: {}", shown_path(medias));
        co_await tell(store::NotificationKind::Warning, "Project recordings folder is not a folder",
            "The recordings folder " + shown_path(medias)
                + " of the project is not a folder: the project's recordings cannot be found, and no take can be "
                  "recorded, until it is a folder again.");
    }

    asio::awaitable<void> Actor::end_recording_in(std::string const& project_id)
    {
        auto recording = [project_id](store::Store const& store) {
            auto const& recorder = store.root.recorder;
            return recorder.active_target && recorder.active_target->project_id == project_id
                && (recorder.status.is<store::RecorderStatus::Recording>() || recorder.status.is<store::RecorderStatus::Paused>());
        };
        {
            auto state_lock = m_store_manager.state();
            auto state = co_await state_lock->read();
            if (!recording(state->store))
                co_return;
        }
        ZV_INFO(target, "The project is being recorded, ending the take before deleting it ({})", quoted_text(project_id));
        GenericCommand stop;
        stop.kind = Kind(Kind::RequestRecorderStopRecording { true, false });
        auto sent = co_await send(std::move(stop));
        if (sent.is_error())
            ZV_WARN(target, "Failed to end the take being recorded: {}", sent.error().to_string());
        // The capture's files are closed before they go.
        std::function<std::optional<bool>(store::Store const&)> stopped
            = [recording](store::Store const& store) -> std::optional<bool> {
            if (recording(store))
                return std::nullopt;
            return true;
        };
        auto waited = co_await util::wait::wait_for_condition<bool>(m_store_manager, std::chrono::seconds(10), std::move(stopped));
        if (waited.is_error())
            ZV_WARN(target, "The take being recorded did not end in time: {}", waited.error().to_string());
        co_await tell(store::NotificationKind::Warning, "Recording ended",
            "The project being recorded was deleted, so the take was ended.");
    }

    asio::awaitable<Result<void>> Actor::handle_request(ProjectActorRequest request)
    {
        Result<void> loop_result;
        if (auto* create = std::get_if<requests::Create>(&request)) {
            auto name = create->template_name;
            Steps steps = [this, name] { return inner_create(name); };
            co_await in_session(std::move(steps), "Failed to create project", true, std::move(create->reply), loop_result);
        } else if (auto* open = std::get_if<requests::Open>(&request)) {
            auto path = open->project_path;
            auto name = open->template_name;
            Steps steps = [this, path, name] { return told_open(path, name); };
            co_await in_session(std::move(steps), "Failed to open project", false, std::move(open->reply), loop_result);
        } else if (auto* duplicate = std::get_if<requests::Duplicate>(&request)) {
            auto id = duplicate->project_id;
            auto path = duplicate->project_path;
            Steps steps = [this, id, path] { return inner_duplicate(id, path); };
            co_await in_session(std::move(steps), "Failed to duplicate project", false, std::move(duplicate->reply), loop_result);
        } else if (auto* remove = std::get_if<requests::Delete>(&request)) {
            if (remove->project_id) {
                auto closing = project_command(Kind(Kind::ProjectClosingUpdate { true }), *remove->project_id);
                ZV_CO_TRY_VOID(co_await send(std::move(closing)));
            }
            auto deleted = co_await delete_project(remove->project_id, remove->project_path);
            if (deleted.is_error()) {
                // The user confirmed the deletion: a refusal is theirs to hear.
                co_await tell(store::NotificationKind::Failure, "Project could not be deleted",
                    bounded_text(deleted.error().to_string()));
                deleted = std::move(deleted).error().context("Failed to delete project");
            }
            loop_result = answer(remove->reply, std::move(deleted));
        } else if (auto* medias = std::get_if<requests::DeleteMedias>(&request)) {
            auto deleted = co_await delete_medias(medias->project_id, medias->delete_takes);
            if (deleted.is_error())
                co_await tell(store::NotificationKind::Failure, "Medias could not be deleted",
                    bounded_text(deleted.error().to_string()));
            loop_result = answer(medias->reply, std::move(deleted));
        } else if (auto* save_request = std::get_if<requests::Save>(&request)) {
            loop_result = co_await save(save_request->project_id);
        } else if (auto* listing = std::get_if<requests::OpenProjects>(&request)) {
            loop_result = answer(listing->reply, Result<OpenProjects>(co_await list_open()));
        } else if (auto* end = std::get_if<requests::EndCopies>(&request)) {
            // A copy that was under way has ended before this is handled.
            m_stop_copies->store(true);
            loop_result = answer(end->reply, Result<void> {});
        } else if (auto* close_request = std::get_if<requests::Close>(&request)) {
            auto closing = project_command(Kind(Kind::ProjectClosingUpdate { true }), close_request->project_id);
            ZV_CO_TRY_VOID(co_await send(std::move(closing)));
            auto closed = co_await close(close_request->project_id);
            std::optional<Error> failure;
            if (closed.is_error()) {
                failure = closed.error();
                closed = std::move(closed).error().context("Failed to close project");
            }
            loop_result = answer(close_request->reply, std::move(closed));
            if (failure && !loop_result.is_error())
                loop_result = std::move(*failure);
        }
        co_return loop_result;
    }

    asio::awaitable<OpenProjects> Actor::list_open()
    {
        OpenProjects open;
        for (auto& [id, handle] : m_handles) {
            // Where the folder is now, for a take's files among others:
            // never a folder that took the old path.
            auto followed = co_await follow(id, handle);
            open.emplace(id,
                OpenProject { handle.root, handle.database_path, handle.medias_path, handle.dirty, handle.read_only,
                    followed.is_error() ? std::optional<std::string>(followed.error().to_string()) : std::nullopt });
        }
        co_return open;
    }

    asio::awaitable<Result<void>> Actor::blocking_serving(std::function<Result<void>()> job)
    {
        auto [sender, done] = rt::oneshot<Result<void>>();
        auto executor = co_await asio::this_coro::executor;
        rt::spawn(executor, "project-copy",
            [](std::function<Result<void>()> job, rt::OneshotSender<Result<void>> sender) -> asio::awaitable<void> {
                (void)sender.send(co_await blocking(std::move(job)));
            }(std::move(job), std::move(sender)));
        for (;;) {
            auto event = co_await rt::select(m_receiver, done);
            if (event.index() == 1) {
                auto& finished = std::get<1>(event);
                if (finished.is_error())
                    co_return Error("background task failed");
                co_return std::move(finished).value();
            }
            auto& request = std::get<0>(event);
            if (!request) {
                // No request can come any more: only the job is left to wait for.
                auto finished = co_await done.recv();
                if (finished.is_error())
                    co_return Error("background task failed");
                co_return std::move(finished).value();
            }
            if (auto* listing = std::get_if<requests::OpenProjects>(&*request)) {
                auto answered = answer(listing->reply, Result<OpenProjects>(co_await list_open()));
                if (answered.is_error())
                    ZV_ERROR(target, "Failed to handle project actor request: {}", bounded_text(answered.error().to_string()));
                continue;
            }
            if (std::holds_alternative<requests::EndCopies>(*request)) {
                ZV_INFO(target, "The application is exiting, stopping the copy of a duplicate");
                m_stop_copies->store(true);
            }
            m_deferred.push_back(std::move(*request));
        }
    }

    asio::awaitable<void> Actor::in_session(Steps steps, std::string_view prefix, bool returned,
        Reply<ProjectMetadata> reply, Result<void>& loop_result)
    {
        auto session_id = m_options.uuids->new_v4();
        auto started = co_await ProjectLoadingSessionGuard::start(m_commands, std::move(session_id));
        if (started.is_error()) {
            loop_result = std::move(started).error();
            co_return;
        }
        auto outcome = co_await steps();
        if (!outcome.is_error()) {
            auto guard = std::move(started).value();
            auto closed = co_await ProjectLoadingSessionGuard::close(std::move(guard));
            if (closed.is_error()) {
                loop_result = std::move(closed).error();
                co_return;
            }
            loop_result = answer(reply, std::move(outcome));
            co_return;
        }
        auto failure = std::move(outcome).error();
        auto guard = std::move(started).value();
        failure = bounded_error(failure);
        auto failed = co_await ProjectLoadingSessionGuard::fail(std::move(guard), failure.message());
        if (failed.is_error()) {
            loop_result = std::move(failed).error();
            co_return;
        }
        loop_result = answer(reply, Result<ProjectMetadata>(failure.context(std::string(prefix))));
        if (returned && !loop_result.is_error())
            loop_result = std::move(failure);
    }

    asio::awaitable<Result<store::Project>> Actor::new_project_from(std::optional<std::string> const& template_name)
    {
        co_return ProjectActor::template_project(template_name.value_or("empty"), *m_options.uuids);
    }

    asio::awaitable<Result<ProjectMetadata>> Actor::put_into_service(ProjectHandle handle, store::Project project)
    {
        ProjectMetadata metadata { project.id, handle.root, project.name, media_ids_of(project) };
        handle.saved = project;
        m_handles.insert_or_assign(project.id, std::move(handle));
        // What the store holds may differ from the file's project until the
        // first save has compared everything.
        m_changes.insert_or_assign(project.id, store_persistence::SavedChanges {});
        GenericCommand create;
        create.kind = Kind(Kind::ProjectCreate { std::move(project) });
        ZV_CO_TRY_VOID(co_await send(std::move(create)));
        co_return metadata;
    }

    asio::awaitable<Result<ProjectHandle>> Actor::create_with(fs::path root, store::Project const& project)
    {
        auto take = [root] { return lock_folder(root); };
        ZV_CO_TRY(auto folder_lock, co_await blocking(std::move(take)));
        if (folder_lock.forbidden)
            co_return Error(*folder_lock.forbidden);
        auto const* value = &project;
        auto make_dirs = [root, value] { return ProjectActor::create_project_dirs(root, *value); };
        auto made = co_await blocking(std::move(make_dirs));
        if (auto* failure = std::get_if<ProjectDirError>(&made)) {
            auto release = [root, held = std::move(folder_lock)]() mutable -> Result<void> {
                release_folder(root, std::move(held));
                return {};
            };
            (void)co_await blocking(std::move(release));
            co_return failure->to_error();
        }
        auto handle = std::get<ProjectHandle>(std::move(made));
        handle.lock = std::exchange(folder_lock.lock, std::nullopt);
        handle.dirty = false;
        co_return handle;
    }

    asio::awaitable<Result<fs::path>> Actor::new_project_folder()
    {
        auto name = m_options.folder_name();
        auto make_path = m_options.unique_project_path;
        auto make_folder = [make_path, name] { return make_path(name); };
        ZV_CO_TRY(auto root, co_await blocking(std::move(make_folder)));
        co_return root;
    }

    asio::awaitable<Result<ProjectMetadata>> Actor::inner_create(std::optional<std::string> template_name)
    {
        ZV_INFO(target, "Creating new project from template {}",
            template_name ? "Some(" + quoted_text(*template_name) + ")" : std::string("None"));
        ZV_CO_TRY(auto project, co_await new_project_from(template_name));
        ZV_CO_TRY(auto root, co_await new_project_folder());
        auto handle = co_await create_with(root, project);
        if (handle.is_error()) {
            (void)co_await blocking([root] { return remove_empty_folder(root); });
            co_return std::move(handle).error();
        }
        co_return co_await put_into_service(std::move(handle).value(), std::move(project));
    }

    asio::awaitable<Result<ProjectMetadata>> Actor::told_open(
        fs::path project_path, std::optional<std::optional<std::string>> template_name)
    {
        auto const told = m_failures_told;
        auto opened = co_await inner_open(std::move(project_path), std::move(template_name));
        if (opened.is_error() && m_failures_told == told)
            co_await tell(store::NotificationKind::Failure, "Project could not be opened",
                bounded_text(opened.error().to_string()));
        co_return opened;
    }

    asio::awaitable<Result<ProjectMetadata>> Actor::inner_open(
        fs::path project_path, std::optional<std::optional<std::string>> template_name)
    {
        ZV_INFO(target, "Opening project from path: {}", shown_path(project_path));
        if (project_path.empty())
            co_return Error("No project folder was given");
        fs::path directory;
        std::error_code code;
        auto status = fs::status(project_path, code);
        if (code == std::errc::filename_too_long)
            co_return Error(fmt::format("The project path is longer than the system takes ({} bytes): {}",
                project_path.native().size(), shown_path(project_path)));
        if (!nothing_there(code, status))
            co_return unreadable_folder(code, project_path);
        if (code || !fs::exists(status)) {
            if (!template_name)
                co_return Error("Project does not exist in path: " + shown_path(project_path));
            directory = project_path;
        } else if (fs::is_directory(status)) {
            directory = project_path;
        } else if (fs::is_regular_file(status) && project_path.extension() == ".zvproj") {
            if (!project_path.has_parent_path())
                co_return Error("Project path must be a directory");
            directory = project_path.parent_path();
        } else {
            co_return Error(
                "Project path must be a directory or a file with the .zvproj extension: " + shown_path(project_path));
        }
        ZV_INFO(target, "Actualized project path to: {}", shown_path(directory));
        {
            // A folder that is there but whose entries cannot be looked at.
            std::error_code inner;
            auto inside = fs::symlink_status(directory / "project.zvproj", inner);
            if (!nothing_there(inner, inside))
                co_return unreadable_folder(inner, directory);
        }

        {
            // Open projects are compared where their folders are now: one
            // renamed or moved is no longer at its old path, whatever took
            // that path since, and one whose folder is gone is nowhere.
            co_await follow_all();
            for (auto const& [id, handle] : m_handles) {
                if (!open_from(handle, directory))
                    continue;
                ZV_WARN(target, "Requested to open project that is already open, focusing it instead");
                auto focus = project_command(Kind(Kind::ProjectFocus {}), id);
                ZV_CO_TRY_VOID(co_await send(std::move(focus)));
                auto const* store = &handle.store;
                auto read_name = [store] { return store->read_name(); };
                ZV_CO_TRY(auto name, co_await blocking(std::move(read_name)));
                // Its medias were resolved when it was opened: none is again.
                // It stays known by the folder it is open from: a link or a
                // mount that led here may be gone tomorrow.
                co_return ProjectMetadata { id, handle.root, std::move(name), {} };
            }
        }

        // A deletion the user confirmed and a kill cut short is finished,
        // never opened as a project whose files are gone.
        if (auto deleted = co_await finish_deletion_in(directory))
            co_return std::move(*deleted);

        // Held before the database is opened (opening may migrate it), and
        // only where a project is: a folder without one is left as it was.
        FolderLock folder_lock;
        // An open refused once the lock is taken leaves the folder as it was
        // found: a lock file it made goes again. A project put into service
        // took the lock along, and this lets go of nothing.
        struct ReleaseOnReturn {
            fs::path const& root;
            FolderLock& held;
            ~ReleaseOnReturn() { release_folder(root, std::move(held)); }
        } release_on_return { directory, folder_lock };
        ZV_CO_TRY(auto shape, project_file_shape(directory / "project.zvproj"));
        if (shape.exists) {
            ZV_CO_TRY_VOID(refuse_database_open_elsewhere(directory));
            auto take = [directory] { return lock_folder(directory); };
            ZV_CO_TRY(auto taken, co_await blocking(std::move(take)));
            folder_lock = std::move(taken);
            if (folder_lock.writable && shape.names > 1) {
                folder_lock.writable = false;
                folder_lock.read_only_reason = "Its project file has other names (hard links), through which another "
                                               "window may be writing it";
            }
            if (folder_lock.writable)
                co_await remake_medias(directory);
        }
        auto check = [directory] { return ProjectActor::check_project_dirs(directory); };
        auto checked = co_await blocking(std::move(check));
        if (auto const* failure = std::get_if<ProjectDirError>(&checked); failure && folder_lock.forbidden
            && failure->kind != ProjectDirError::Kind::ProjectNotFound)
            co_return Error(*folder_lock.forbidden + ", and the project cannot be opened read-only: "
                + failure->to_error().to_string());
        if (auto* handle = std::get_if<ProjectHandle>(&checked)) {
            ZV_CO_TRY(auto project, co_await load(*handle));
            if (folder_lock.writable)
                co_await finish_media_removal_in(directory, project);
            // A copy of an open project made outside the application holds
            // its id: putting it in service would replace the open one, whose
            // unsaved changes would then be saved nowhere.
            if (auto open = m_handles.find(project.id); open != m_handles.end())
                co_return Error("The same project is already open from another folder: " + shown_path(open->second.root));
            handle->lock = std::exchange(folder_lock.lock, std::nullopt);
            handle->read_only = !folder_lock.writable;
            bool read_only = handle->read_only;
            ZV_CO_TRY(auto metadata, co_await put_into_service(std::move(*handle), std::move(project)));
            if (read_only) {
                ZV_WARN(target, "Opened read-only project: {}", shown_path(directory));
                co_await tell(store::NotificationKind::Warning, "Project opened read-only",
                    folder_lock.read_only_reason + ", so changes to it will not be saved: " + shown_path(directory));
            }
            co_await tell_medias_not_folder(directory);
            co_return metadata;
        }
        auto const& failure = std::get<ProjectDirError>(checked);
        if (failure.kind != ProjectDirError::Kind::ProjectNotFound)
            co_return failure.to_error();
        if (!template_name) {
            co_await tell(store::NotificationKind::Failure, "Project could not be opened",
                "There is no project in " + shown_path(directory) + ": it holds no project file.");
            co_return Error("Project does not exist in path: " + directory.string());
        }
        ZV_INFO(target, "Project did not exist, creating new project from template: {}",
            *template_name ? "Some(" + quoted_text(**template_name) + ")" : std::string("None"));
        ZV_CO_TRY(auto project, co_await new_project_from(*template_name));
        folder_lock = {};
        // The folder asked for is made with its parents; what keeps it or the
        // project in it from being made is told to the user, who asked, and
        // every folder made for it goes again.
        auto make_folder = [directory]() -> Result<std::vector<fs::path>> {
            auto made = missing_folders(directory);
            std::error_code code;
            fs::create_directories(directory, code);
            if (code) {
                remove_made_folders(made);
                return fs_error(code, directory).context("The project folder could not be made");
            }
            return made;
        };
        auto created = co_await blocking(std::move(make_folder));
        Result<ProjectHandle> handle = Error("");
        if (created.is_error())
            handle = std::move(created).error();
        else
            handle = co_await create_with(directory, project);
        if (handle.is_error()) {
            if (created)
                (void)co_await blocking([made = created.value()]() -> Result<void> {
                    remove_made_folders(made);
                    return {};
                });
            co_await tell(store::NotificationKind::Failure, "Project could not be created",
                "No project could be created in " + shown_path(directory) + ": " + bounded_text(handle.error().to_string()));
            co_return std::move(handle).error();
        }
        co_return co_await put_into_service(std::move(handle).value(), std::move(project));
    }

    asio::awaitable<Result<fs::path>> Actor::root_of(
        std::optional<std::string> const& project_id, std::optional<fs::path> const& project_path)
    {
        if (project_path)
            co_return *project_path;
        if (!project_id)
            co_return Error("Either project path or project id must be provided");
        auto found = m_handles.find(*project_id);
        if (found == m_handles.end())
            co_return Error("Project with id " + quoted_text(*project_id) + " not found");
        // Where the folder is now, never a path that another folder may
        // have taken since it moved.
        ZV_CO_TRY_VOID(co_await follow(*project_id, found->second));
        co_return found->second.root;
    }

    asio::awaitable<Result<ProjectMetadata>> Actor::inner_duplicate(
        std::optional<std::string> project_id, std::optional<fs::path> project_path)
    {
        if (m_stop_copies->load())
            co_return Error("The application is exiting");
        auto found_root = co_await root_of(project_id, project_path);
        if (found_root.is_error()) {
            co_await tell(store::NotificationKind::Failure, "Project could not be duplicated",
                bounded_text(found_root.error().to_string()));
            co_return std::move(found_root).error();
        }
        auto source_root = std::move(found_root).value();
        ZV_INFO(target, "Duplicating project from path: {}", shown_path(source_root));
        auto check = [source_root] { return ProjectActor::check_project_dirs(source_root); };
        auto checked = co_await blocking(std::move(check));
        if (auto* failure = std::get_if<ProjectDirError>(&checked)) {
            co_await tell(store::NotificationKind::Failure, "Project could not be duplicated",
                "The project in " + shown_path(source_root) + " cannot be read: " + bounded_text(failure->to_error().to_string()));
            co_return failure->to_error();
        }
        auto source = std::get<ProjectHandle>(std::move(checked));
        ZV_CO_TRY(auto project, co_await load(source));
        project.id = m_options.uuids->new_v4();
        project.name = "Copy of " + project.name;

        ZV_CO_TRY(auto projects, co_await blocking(m_options.projects_folder));
        auto name = m_options.folder_name();
        // The copy is made in a hidden folder beside the projects, and its
        // name is made only by renaming the whole copy: a failure, a kill or
        // a power cut never leaves a half copy, or an empty folder, under a
        // name that looks like a project.
        auto partial = projects
            / ProjectActor::partial_copy_name(path::project_folder_name(name, 1), m_options.uuids->new_v4());
        ZV_INFO(target, "Duplicating project {} into: {}", shown_path(source_root), shown_path(partial));
        auto copied = co_await fill_copy(partial, name, source, project);
        if (copied.is_error()) {
            auto undo = [partial]() -> Result<void> {
                if (auto parent = platform::Folder::open(partial.parent_path()); parent)
                    (void)parent.value().remove_tree(partial.filename().native());
                return {};
            };
            (void)co_await blocking(std::move(undo));
            auto reason = bounded_error(copied.error()).to_string();
            ZV_ERROR(target, "Failed to duplicate project {}: {}", shown_path(source_root), reason);
            if (m_stop_copies->load())
                co_return std::move(copied).error();
            co_await tell(store::NotificationKind::Failure, "Project could not be duplicated",
                "No copy of the project in " + shown_path(source_root) + " was made, and the project is as it was: "
                    + reason);
            co_return std::move(copied).error();
        }
        co_return co_await put_into_service(std::move(copied).value(), std::move(project));
    }

    asio::awaitable<Result<ProjectHandle>> Actor::fill_copy(
        fs::path partial, std::string name, ProjectHandle const& source, store::Project const& project)
    {
        auto make_partial = [partial]() -> Result<void> {
            std::error_code code;
            fs::create_directories(partial.parent_path(), code);
            if (code)
                return fs_error(code, partial.parent_path()).context("Failed to create projects directory");
            fs::create_directory(partial, code);
            if (code)
                return fs_error(code, partial).context("Failed to make the folder for the copy");
            return {};
        };
        ZV_CO_TRY_VOID(co_await blocking(std::move(make_partial)));
        ZV_CO_TRY(auto handle, co_await create_with(partial, project));

        ZV_INFO(target, "Copying medias to duplicate project...");
        std::vector<fs::directory_entry> entries;
        if (medias_leads_outside(source.root)) {
            // The files there are not the project's: a copy would carry
            // someone else's files into the new project.
            ZV_WARN(target, "Not copying medias: the medias folder {} is a link that leads outside the project folder",
                shown_path(source.medias_path));
            co_await tell(store::NotificationKind::Warning, "Medias not copied",
                "The medias folder " + shown_path(source.medias_path)
                    + " is a link that leads outside the project folder, so the copy has none of its files.");
        } else {
            auto list_entries = [from = source.medias_path] { return list(from); };
            ZV_CO_TRY(auto listed, co_await blocking(std::move(list_entries)));
            entries = std::move(listed);
        }
        for (auto const& entry : entries) {
            if (!is_plain_file(entry))
                continue;
            if (!entry.path().has_filename()) {
                ZV_WARN(target, "Media has no name: {}", entry.path().string());
                continue;
            }
            // The raw file name: media ids are file names, whatever bytes they hold.
            auto destination = handle.medias_path / entry.path().filename();
            ZV_INFO(target, "Copying media: {} -> {}", entry.path().string(), destination.string());
            if (m_stop_copies->load())
                co_return Error("The copy was stopped: the application is exiting");
            std::function<Result<void>()> copy = [from = entry.path(), destination, stop = m_stop_copies]() -> Result<void> {
                // As private as the medias of the project it copies.
                auto copied = platform::copy_file_contents(from, destination, true, stop.get());
                if (copied.is_error())
                    return Error(fmt::format(
                        "Failed to copy the media {} into the copy: {}", shown_path(from), copied.error().message()));
                return {};
            };
            ZV_CO_TRY_VOID(co_await blocking_serving(std::move(copy)));
        }
        // Whole: on the disk (its files, its database, its folders) before
        // it takes the first free name, and that name on the disk before the
        // copy is opened; its database follows it there.
        auto* made = &handle;
        auto name_it = [partial, name, made]() -> Result<void> {
            ZV_TRY(auto projects, platform::Folder::open(partial.parent_path()));
            auto const hidden = partial.filename().native();
            ZV_TRY_VOID(projects.sync_tree(hidden), "Failed to write the copy to the disk");
            auto renamed = path::first_free_project_folder(
                partial.parent_path(), name, [&](std::string const& candidate) -> Result<bool> {
                    auto moved = projects.rename_new(hidden, candidate);
                    if (moved)
                        return true;
                    if (projects.info(candidate).is_error())
                        return std::move(moved).error().context("Failed to give the copy its folder");
                    return false;
                });
            ZV_TRY(auto taken, std::move(renamed));
            if (auto flushed = projects.sync(); flushed.is_error()) {
                // Not reported made while its name may not outlast a power
                // cut: it goes back to its hidden name and is removed.
                (void)projects.rename_new(taken, hidden);
                return std::move(flushed).error().context("Failed to write the copy's folder name to the disk");
            }
            ZV_TRY_VOID(ProjectActor::follow_folder(*made));
            return {};
        };
        ZV_CO_TRY_VOID(co_await blocking(std::move(name_it)));
        co_return handle;
    }

    asio::awaitable<void> Actor::tell(store::NotificationKind kind, std::string title, std::string description)
    {
        notification::NewNotification told;
        told.title = std::move(title);
        told.description = std::move(description);
        told.kind = kind;
        if (kind == store::NotificationKind::Failure)
            ++m_failures_told;
        auto created = co_await notification::create(m_commands, std::move(told));
        if (created.is_error())
            ZV_WARN(target, "Failed to notify the user: {}", created.error().to_string());
    }

    asio::awaitable<void> Actor::tell_save_failure(ProjectHandle& handle, Error const& error)
    {
        if (handle.save_failure_told)
            co_return;
        handle.save_failure_told = true;
        co_await tell(store::NotificationKind::Failure, "Project could not be saved",
            "Changes to the project in " + shown_path(handle.root) + " are not saved: " + bounded_text(error.to_string()));
    }

    asio::awaitable<Result<void>> Actor::save_project(std::string project_id)
    {
        ZV_INFO(target, "Saving project... ({})", quoted_text(project_id));
        // Nothing but this request touches the kept copy until the save is
        // written: the actor takes its next event only after it.
        auto found = m_handles.find(project_id);
        bool in_store = false;
        {
            auto state_lock = m_store_manager.state();
            // Held for the refresh only, which awaits nothing.
            auto state = co_await state_lock->read();
            if (auto const* project = store::find_project(state->store.root, project_id)) {
                in_store = true;
                if (found != m_handles.end()) {
                    // A handle without a set yet gets a new one, which stands
                    // for everything.
                    auto& changes = m_changes[project_id];
                    store_persistence::refresh_saved_copy(found->second.saved, *project, changes);
                    changes.clear();
                }
            }
        }
        if (!in_store)
            co_return Error("Project not found: " + quoted_text(project_id));
        if (found == m_handles.end())
            co_return Error("Project handle not found for project: " + quoted_text(project_id));
        ZV_CO_TRY_VOID(co_await follow(project_id, found->second));
        auto const* store = &found->second.store;
        auto const* value = &found->second.saved;
        auto write = [store, value] { return store->save(*value); };
        ZV_CO_TRY_VOID(co_await blocking(std::move(write)));
        found->second.dirty = false;
        found->second.save_failure_told = false;
        ZV_INFO(target, "Project saved. ({})", quoted_text(project_id));
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> Actor::follow(std::string const& project_id, ProjectHandle& handle)
    {
        auto from = handle.root;
        auto* followed = &handle;
        auto job = [followed] { return ProjectActor::follow_folder(*followed); };
        auto outcome = co_await blocking(std::move(job));
        // A folder that could not be reached (its disk away) and now can:
        // the medias whose files were not found are looked for again.
        bool const back = !outcome.is_error() && std::exchange(handle.unreachable, false);
        if (outcome.is_error())
            handle.unreachable = true;
        ZV_CO_TRY(auto moved, std::move(outcome));
        if (moved) {
            ZV_INFO(target, "The project folder moved from {} to {}, following it ({})", shown_path(from),
                shown_path(handle.root), quoted_text(project_id));
            co_await relocate(project_id, from, handle.root);
        }
        if (back && m_options.reachable_again) {
            ZV_INFO(target, "The project folder can be reached again: {} ({})", shown_path(handle.root), quoted_text(project_id));
            m_options.reachable_again(project_id, handle.root);
        }
        co_return Result<void> {};
    }

    asio::awaitable<void> Actor::follow_all()
    {
        // A folder that was removed is told by the request that needs it
        // (a save, a deletion), not at every tick.
        for (auto& [id, handle] : m_handles)
            (void)co_await follow(id, handle);
    }

    asio::awaitable<void> Actor::relocate(std::string const& project_id, fs::path const& from, fs::path const& to)
    {
        std::vector<GenericCommand> commands;
        std::map<std::string, std::string> locations; // media id -> its new location
        {
            auto state_lock = m_store_manager.state();
            auto state = co_await state_lock->read();
            if (auto const* project = store::find_project(state->store.root, project_id)) {
                for (auto const& [media_id, media] : project->medias) {
                    if (!media.location)
                        continue;
                    auto location = moved_path(*media.location, from, to);
                    if (!location)
                        continue;
                    std::optional<std::string> cursor = media.cursor_tracking_location;
                    if (cursor)
                        if (auto moved = moved_path(*cursor, from, to))
                            cursor = std::move(moved);
                    locations.emplace(media_id, *location);
                    GenericCommand command;
                    command.kind = Kind(Kind::MediaLocationUpdate { std::move(*location), std::move(cursor) });
                    command.scope = store::Scope(store::MediaScope { media_id, project_id });
                    commands.push_back(std::move(command));
                }
            }
            auto const& recent = state->store.root.app.activity.recent_projects;
            if (auto entry = recent.find(project_id); entry != recent.end()) {
                auto moved = entry->second;
                moved.path = path_bytes_to_text(to.native());
                GenericCommand command;
                command.kind = Kind(Kind::AppActivityRecentProjectsInsert { std::move(moved) });
                commands.push_back(std::move(command));
            }
        }
        for (auto& command : commands) {
            auto sent = co_await send(std::move(command));
            if (sent.is_error())
                ZV_WARN(target, "Failed to tell where the moved project's files are: {}", sent.error().to_string());
        }
        if (locations.empty())
            co_return;
        // The request that followed the folder answers once the store names
        // the files where they are: an export or a repair asked right after
        // a move reads them there.
        std::function<std::optional<bool>(store::Store const&)> named
            = [project_id, locations](store::Store const& store) -> std::optional<bool> {
            auto const* project = store::find_project(store.root, project_id);
            if (!project)
                return true;
            for (auto const& [media_id, location] : locations) {
                auto const* media = store::find_media(*project, media_id);
                if (media && media->location != location)
                    return std::nullopt;
            }
            return true;
        };
        auto waited = co_await util::wait::wait_for_condition<bool>(m_store_manager, relocation_limit, std::move(named));
        if (waited.is_error())
            ZV_WARN(target, "The moved project's files are not yet named at their new place: {}", waited.error().to_string());
    }

    asio::awaitable<Result<void>> Actor::save(std::string project_id)
    {
        ZV_CO_TRY_VOID(co_await ProjectActor::storage_status_command(m_commands, project_id, store::ProjectStorageStatus::Saving));
        auto saved = co_await save_project(project_id);
        auto status = store::ProjectStorageStatus::Saved;
        if (saved.is_error()) {
            ZV_ERROR(target, "Failed to save project: {}", bounded_text(saved.error().to_string()));
            status = store::ProjectStorageStatus::Error;
            if (auto found = m_handles.find(project_id); found != m_handles.end())
                co_await tell_save_failure(found->second, saved.error());
        }
        co_return co_await ProjectActor::storage_status_command(m_commands, project_id, status);
    }

    asio::awaitable<Result<void>> Actor::close(std::string project_id)
    {
        ZV_INFO(target, "Closing project... ({})", quoted_text(project_id));
        // The last save compares everything: patches the store applied whose
        // updates still wait in this actor's queue would never be noted.
        if (auto changes = m_changes.find(project_id); changes != m_changes.end())
            changes->second.note_everything();
        auto open = m_handles.find(project_id);
        if (open != m_handles.end() && open->second.read_only) {
            ZV_INFO(target, "Closing read-only project without saving ({})", quoted_text(project_id));
        } else if (auto saved = co_await save_project(project_id); saved.is_error()) {
            // A project whose folder or file went read-only since it was
            // opened, or whose folder was removed, can never be saved again:
            // keeping it open would only keep the user from closing it. Any
            // other failure keeps it open with its changes, for a save that
            // may yet work.
            bool removed = open != m_handles.end() && open->second.folder
                && open->second.folder->current_path().is_error();
            if (open == m_handles.end()
                || (!removed && platform::may_write(open->second.root) && platform::may_write(open->second.database_path)))
                co_return saved;
            ZV_WARN(target, "Closing project without saving, its folder or file cannot be written ({}): {}",
                quoted_text(project_id), bounded_text(saved.error().to_string()));
            co_await tell_save_failure(open->second, saved.error());
        }
        auto found = m_handles.find(project_id);
        if (found == m_handles.end())
            co_return Error("Project handle not found for project: " + quoted_text(project_id));
        m_handles.erase(found);
        m_changes.erase(project_id);
        auto close = project_command(Kind(Kind::ProjectClose {}), project_id);
        co_return co_await send(std::move(close));
    }

    asio::awaitable<Result<void>> Actor::delete_project(std::optional<std::string> project_id, std::optional<fs::path> project_path)
    {
        ZV_CO_TRY(auto root, co_await root_of(project_id, project_path));
        co_await follow_all();
        ZV_INFO(target, "Deleting project from path: {}", shown_path(root));
        std::string id;
        std::set<std::string> media_ids;
        {
            auto check = [root] { return ProjectActor::check_project_dirs(root); };
            auto checked = co_await blocking(std::move(check));
            if (auto* failure = std::get_if<ProjectDirError>(&checked)) {
                if (failure->kind == ProjectDirError::Kind::ProjectNotFound)
                    co_return Error("unable to delete project, project not found in path: " + shown_path(root));
                co_return failure->to_error();
            }
            ZV_CO_TRY(auto project, co_await load(std::get<ProjectHandle>(checked)));
            id = project.id;
            auto const saved = media_ids_of(project);
            media_ids.insert(saved.begin(), saved.end());
        }
        // Only the project open from this very folder closes: a copy of a
        // folder holds the same id, and deleting the copy leaves the open
        // original, and the store's project, as they are.
        bool open_elsewhere = false;
        if (auto found = m_handles.find(id); found != m_handles.end()) {
            if (open_from(found->second, root)) {
                // A media recorded since the last save is the project's too.
                auto const recorded = co_await stored_media_ids(id);
                media_ids.insert(recorded.begin(), recorded.end());
                co_await end_recording_in(id);
                m_handles.erase(found);
                m_changes.erase(id);
                auto close = project_command(Kind(Kind::ProjectClose {}), id);
                ZV_CO_TRY_VOID(co_await send(std::move(close)));
            } else {
                open_elsewhere = true;
            }
        }
        ZV_INFO(target, "Deleting project files...");
        // The folder's own lock, taken once this actor's handle has let go of
        // it: a project another process has open is not taken from under it.
        // Then what the project is made of goes, in the folder that holds it
        // (the one a link to it names), each entry as itself: a link inside
        // goes, never what it leads to.
        auto remove_files = [root, media_ids]() -> Result<ProjectRemoval> {
            return remove_locked(root, [&](fs::path const& real, std::optional<platform::FileLock> lock) {
                return remove_project_files(real, media_ids, std::move(lock));
            });
        };
        ZV_CO_TRY(auto removal, co_await blocking(std::move(remove_files)));
        co_await tell_folder_kept(root, removal);
        if (open_elsewhere)
            co_return Result<void> {};
        auto deleted = project_command(Kind(Kind::ProjectDelete {}), id);
        co_return co_await send(std::move(deleted));
    }

    asio::awaitable<void> Actor::tell_folder_kept(fs::path const& root, ProjectRemoval const& removal)
    {
        if (removal.folder_removed)
            co_return;
        ZV_INFO(target, "Kept the project folder, it holds files the project did not make: {}", shown_path(root));
        co_await tell(store::NotificationKind::Warning, "Project folder kept",
            "The project was deleted, but its folder " + shown_path(root)
                + " was kept: it holds files that are not part of the project (" + some_names(removal.kept) + ").");
    }

    asio::awaitable<std::optional<Error>> Actor::finish_deletion_in(fs::path const& directory)
    {
        auto finish = [directory]() -> Result<std::optional<ProjectRemoval>> {
            if (!holds_project_removal(directory)) {
                // Cut short after its record went, before its folder did.
                if (finish_folder_removal(directory))
                    return std::optional<ProjectRemoval>(ProjectRemoval { true, {} });
                return std::optional<ProjectRemoval> {};
            }
            ZV_TRY(auto removal, remove_locked(directory, finish_project_removal));
            return std::optional<ProjectRemoval>(std::move(removal));
        };
        auto finished = co_await blocking(std::move(finish));
        if (finished.is_error()) {
            ZV_WARN(target, "Failed to finish deleting the project in {}: {}", shown_path(directory),
                bounded_text(finished.error().to_string()));
            co_await tell(store::NotificationKind::Failure, "Project could not be deleted",
                "The project in " + shown_path(directory) + " was being deleted when the program last ended, and "
                    "what is left of it could not be deleted: " + bounded_text(finished.error().to_string()));
            co_return Error("The project in " + shown_path(directory) + " is being deleted: "
                + finished.error().to_string());
        }
        if (!finished.value())
            co_return std::nullopt;
        ZV_INFO(target, "Finished deleting the project in {}, whose deletion was cut short", shown_path(directory));
        co_await tell(store::NotificationKind::Warning, "Project deleted",
            "The project in " + shown_path(directory)
                + " was being deleted when the program last ended; its deletion is finished now.");
        co_await tell_folder_kept(directory, *finished.value());
        co_return Error("Project does not exist in path: " + shown_path(directory));
    }

    asio::awaitable<Result<void>> Actor::delete_medias(std::string project_id, bool delete_takes)
    {
        auto found = m_handles.find(project_id);
        if (found == m_handles.end())
            co_return Error("Project handle not found for project: " + quoted_text(project_id));
        // The folder where it is now: a folder that took its old path holds
        // someone else's files.
        ZV_CO_TRY_VOID(co_await follow(project_id, found->second));
        if (found->second.read_only)
            co_return Error("Refusing to delete medias: the project was opened read-only, so their removal could not "
                            "be saved: " + shown_path(found->second.root));
        fs::path root = found->second.root;
        fs::path medias = found->second.medias_path;
        // The files of the medias the project holds now, recorded since the
        // last save included; nothing else in the folder is the project's.
        auto const ids = co_await stored_media_ids(project_id);
        std::set<std::string> media_ids(ids.begin(), ids.end());
        ZV_INFO(target, "Deleting project medias from path: {}", shown_path(medias));
        // Refused, when it is, before anything changes.
        auto plan = [root, medias, media_ids] { return plan_media_removal(root, medias, media_ids); };
        ZV_CO_TRY(auto removal, co_await blocking(std::move(plan)));
        std::vector<std::string> removing;
        for (std::size_t at = 0; at < removal.names.size(); ++at)
            if (removal.removed[at])
                removing.push_back(removal.names[at]);
        // What goes is recorded before the save: an open after a kill
        // between the save and the last removal finishes it.
        if (!removing.empty()) {
            auto record = [root, removing] { return record_media_removal(root, removing); };
            ZV_CO_TRY_VOID(co_await blocking(std::move(record)));
        }
        auto drop_record = [root] { return drop_media_removal_record(root); };

        // The project without its medias is saved before any file goes: a
        // kill in between leaves the project as it was or without those
        // medias (their files then removed at the next open, by the record),
        // never medias whose files are gone.
        ZV_CO_TRY_VOID(co_await send(project_command(Kind(Kind::ProjectContentsDelete { true, delete_takes }), project_id)));
        std::function<std::optional<bool>(store::Store const&)> applied
            = [project_id, media_ids](store::Store const& store) -> std::optional<bool> {
            auto const* project = store::find_project(store.root, project_id);
            if (!project)
                return true;
            for (auto const& id : media_ids)
                if (project->medias.contains(id))
                    return std::nullopt;
            return true;
        };
        ZV_CO_TRY_VOID(co_await util::wait::wait_for_condition<bool>(m_store_manager, medias_removal_limit, std::move(applied)));
        if (auto changes = m_changes.find(project_id); changes != m_changes.end())
            changes->second.note_everything();
        ZV_CO_TRY_VOID(co_await ProjectActor::storage_status_command(m_commands, project_id, store::ProjectStorageStatus::Saving));
        auto saved = co_await save_project(project_id);
        ZV_CO_TRY_VOID(co_await ProjectActor::storage_status_command(m_commands, project_id,
            saved.is_error() ? store::ProjectStorageStatus::Error : store::ProjectStorageStatus::Saved));
        if (saved.is_error()) {
            (void)co_await blocking(drop_record);
            co_return std::move(saved).error().context("The medias were not deleted: the project could not be saved without them");
        }

        for (std::size_t at = 0; at < removal.names.size(); ++at) {
            if (!removal.removed[at]) {
                ZV_INFO(target, "Keeping a file that is not one of the project's medias: {}",
                    shown_path(medias / removal.names[at]));
                continue;
            }
            ZV_INFO(target, "Deleting media: {}", shown_path(medias / removal.names[at]));
            auto remove_file = [folder = removal.folder, name = removal.names[at]] { return folder->remove(name); };
            ZV_CO_TRY_VOID(co_await blocking(std::move(remove_file)));
        }
        // Reported done only once the removals are on the disk.
        if (!removing.empty()) {
            auto sync = [folder = removal.folder] { return folder->sync(); };
            ZV_CO_TRY_VOID(co_await blocking(std::move(sync)));
        }
        ZV_CO_TRY_VOID(co_await blocking(std::move(drop_record)));
        // The user's own files stay, and the user hears of them now, not at
        // the next open.
        std::vector<std::string> kept;
        for (std::size_t at = 0; at < removal.names.size(); ++at)
            if (!removal.removed[at] && !removal.names[at].starts_with('.'))
                kept.push_back(removal.names[at]);
        std::sort(kept.begin(), kept.end());
        if (!kept.empty())
            co_await tell(store::NotificationKind::Warning, "Recordings folder kept files",
                "The project's recordings were deleted, but its medias folder " + shown_path(medias)
                    + " keeps files that are not recordings of the project (" + some_names(kept) + ").");
        co_return Result<void> {};
    }

}

ProjectActorOptions ProjectActorOptions::with_defaults() &&
{
    if (!uuids)
        uuids = store_handlers::random_uuids();
    if (!folder_name)
        folder_name = local_time_name;
    if (!unique_project_path)
        unique_project_path = [](std::string name) { return path::unique_project_path(name); };
    if (!projects_folder)
        projects_folder = [] { return path::default_projects_directory(); };
    return std::move(*this);
}

template<typename T, typename Request>
asio::awaitable<Result<T>> ProjectActorHandle::ask(Request request, rt::OneshotReceiver<Result<T>> answer)
{
    ProjectActorRequest erased(std::move(request));
    auto sent = co_await m_sender.send(std::move(erased));
    // One message, not a context: the handlers log an error's outermost
    // message alone, and this one must name the closed channel.
    if (sent.is_error())
        co_return Error("Failed to send request to project actor: " + sent.error().to_string());
    auto reply = co_await answer.recv();
    if (reply.is_error())
        co_return std::move(reply).error();
    co_return std::move(reply).value();
}

asio::awaitable<Result<ProjectMetadata>> ProjectActorHandle::create(std::optional<std::string> template_name)
{
    auto [reply, answer] = rt::oneshot<Result<ProjectMetadata>>();
    requests::Create request { std::move(template_name), std::move(reply) };
    co_return co_await ask<ProjectMetadata>(std::move(request), std::move(answer));
}

asio::awaitable<Result<ProjectMetadata>> ProjectActorHandle::open(
    fs::path project_path, std::optional<std::optional<std::string>> template_name)
{
    auto [reply, answer] = rt::oneshot<Result<ProjectMetadata>>();
    requests::Open request { std::move(project_path), std::move(template_name), std::move(reply) };
    co_return co_await ask<ProjectMetadata>(std::move(request), std::move(answer));
}

asio::awaitable<Result<ProjectMetadata>> ProjectActorHandle::duplicate(
    std::optional<std::string> project_id, std::optional<fs::path> project_path)
{
    auto [reply, answer] = rt::oneshot<Result<ProjectMetadata>>();
    requests::Duplicate request { std::move(project_id), std::move(project_path), std::move(reply) };
    co_return co_await ask<ProjectMetadata>(std::move(request), std::move(answer));
}

asio::awaitable<Result<void>> ProjectActorHandle::delete_project(
    std::optional<std::string> project_id, std::optional<fs::path> project_path)
{
    auto [reply, answer] = rt::oneshot<Result<void>>();
    requests::Delete request { std::move(project_id), std::move(project_path), std::move(reply) };
    co_return co_await ask<void>(std::move(request), std::move(answer));
}

asio::awaitable<Result<void>> ProjectActorHandle::delete_medias(std::string project_id, bool delete_takes)
{
    auto [reply, answer] = rt::oneshot<Result<void>>();
    requests::DeleteMedias request { std::move(project_id), delete_takes, std::move(reply) };
    co_return co_await ask<void>(std::move(request), std::move(answer));
}

asio::awaitable<Result<OpenProjects>> ProjectActorHandle::open_projects()
{
    auto [reply, answer] = rt::oneshot<Result<OpenProjects>>();
    requests::OpenProjects request { std::move(reply) };
    co_return co_await ask<OpenProjects>(std::move(request), std::move(answer));
}

asio::awaitable<Result<void>> ProjectActorHandle::end_copies()
{
    auto [reply, answer] = rt::oneshot<Result<void>>();
    requests::EndCopies request { std::move(reply) };
    co_return co_await ask<void>(std::move(request), std::move(answer));
}

asio::awaitable<Result<void>> ProjectActorHandle::close_project(std::string project_id)
{
    auto [reply, answer] = rt::oneshot<Result<void>>();
    requests::Close request { std::move(project_id), std::move(reply) };
    co_return co_await ask<void>(std::move(request), std::move(answer));
}

ProjectActorHandle ProjectActor::spawn(rt::Executor const& executor, CommandSender commands,
    store_manager::StoreManager store_manager, ProjectActorOptions options)
{
    auto [sender, receiver] = rt::bounded<ProjectActorRequest>(request_capacity);
    auto actor = std::make_shared<Actor>(
        std::move(commands), std::move(store_manager), std::move(options).with_defaults(), sender, std::move(receiver));
    rt::spawn(executor, "project-actor", [](std::shared_ptr<Actor> actor) -> asio::awaitable<void> {
        co_await actor->run();
    }(std::move(actor)));
    return ProjectActorHandle(std::move(sender));
}

}
