/*
 * Matches a project's stored medias to files in its medias folder and serves waveforms and
 * thumbnails from them. Resolve requests go through a channel to one task, which copies the medias
 * under the read lock, scans the folder on the blocking pool, sends location and status commands,
 * then tells the user and starts recoveries. Readers take another path: they look again at medias
 * marked missing or damaged, read the location, check the file and then ask the media tasks for
 * data. Neither path writes the store itself; changes go out as commands, and code that builds on
 * them waits a limited time for the store to show them.
 */
#include "process/main/runtime/actors/media/media_actor.hpp"

#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "util/wait.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <fmt/format.h>

#include <array>
#include <map>
#include <set>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace zevrat::process::main::runtime::actors::media {

namespace {

    using Kind = store::commands::CommandKind;
    constexpr char const* target = log_target;
    // Tried in this order, and the first regular file wins: with both "a.mp4" and "a.mov" in the
    // folder, media "a" gets the ".mp4".
    constexpr std::array<char const*, 4> extensions { ".mp4", ".mov", ".wav", ".m4a" };
    // How long a reader waits for the store to hold a media found again.
    constexpr std::chrono::seconds found_again_limit { 1 };

    bool is_file(fs::path const& path)
    {
        // The error code overload keeps a failed lookup from throwing; a path that cannot be read
        // then counts as no file. Symbolic links are followed, so a link to a regular file passes.
        std::error_code code;
        return fs::is_regular_file(fs::status(path, code));
    }

    // A media id names files of the `medias` folder only when it is a plain
    // file name.
    bool is_file_name(std::string_view id)
    {
        // The explicit length 3 keeps the NUL character in the searched set, which would otherwise
        // end before it. "take.1" passes, while "", ".." and "a/b" fail.
        return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
    }

    // The name the recorder gives a media's file, for one whose file is
    // away: the sound as ".wav", a picture as ".mp4" (a ".mov" put back in
    // its place is found by its id when a reader looks again).
    std::string belonging_name(store::Media const& media)
    {
        return media.id + (media.kind == store::MediaKind::Audio ? ".wav" : ".mp4");
    }

    // Whether `media` was recorded whole: `Ready`, or `Error` only for
    // where its file is or what is there (its folder away included).
    bool recorded(store::Media const& media)
    {
        auto const* failed = media.status.get_if<store::MediaStatus::Error>();
        // Without an error just `Ready` counts, so a media left in `Recording` or `Recovering` is
        // not whole.
        if (!failed)
            return media.status.is<store::MediaStatus::Ready>();
        // The cause is known by how the error text starts, so errors set elsewhere must keep these
        // prefixes; what follows them, such as a path or a reason, may vary.
        return failed->error.starts_with(recovery::no_media_file_text) || failed->error.starts_with(recovery::no_medias_folder_text)
            || failed->error.starts_with(recovery::file_not_found_text) || failed->error.starts_with(recovery::damaged_file_text);
    }

    GenericCommand media_command(Kind kind, std::string const& project_id, std::string const& media_id)
    {
        GenericCommand command;
        command.kind = std::move(kind);
        // The scope takes the media id first, the reverse of this function's parameters; when both
        // are strings, a swap would still compile.
        command.scope = store::Scope(store::MediaScope { media_id, project_id });
        return command;
    }

    // Files a media's own names it (its file, cursor track, or a repair's
    // copy and set-aside original).
    bool belongs_to(std::string_view name, std::set<std::string, std::less<>> const& ids)
    {
        constexpr std::string_view copy = "recovery-";
        if (name.starts_with(copy))
            name.remove_prefix(copy.size());
        // Tests each part that ends before a dot, because an id may hold dots itself:
        // "recovery-a.b.mp4" loses its prefix, then "a" and "a.b" are looked up. A name without a
        // dot belongs to no media.
        for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1))
            if (ids.contains(name.substr(0, dot)))
                return true;
        return false;
    }

    // Looks at the folder's top level and passes over dot files and whatever is not a regular
    // file, so subfolders are not reported.
    std::vector<std::string> stray_files(std::vector<store::Media> const& medias, fs::path const& folder)
    {
        // The transparent comparison lets `belongs_to` look up a piece of a name without building
        // a string for it.
        std::set<std::string, std::less<>> ids;
        for (auto const& media : medias)
            ids.insert(media.id);
        std::vector<std::string> strays;
        std::error_code code;
        // The error code forms end the walk at the first failure instead of throwing, so a folder
        // that cannot be read gives the strays found up to then, or none.
        for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
            auto name = it->path().filename().string();
            std::error_code kind;
            if (name.starts_with('.') || !it->is_regular_file(kind) || belongs_to(name, ids))
                continue;
            strays.push_back(std::move(name));
        }
        // Directory order is unspecified; sorting keeps the notice the same from one open to the
        // next and settles which names make it into the shortened list.
        std::sort(strays.begin(), strays.end());
        return strays;
    }

    // Names the files no media holds to the user, who may still want them:
    // they are kept where they are.
    asio::awaitable<void> tell_strays(CommandSender& commands, fs::path const& folder, std::vector<std::string> const& strays)
    {
        constexpr std::size_t named = 10;
        ZV_WARN(target, "Found {} files that belong to no media in {}", strays.size(), quoted_text(folder.string()));
        std::string names;
        for (std::size_t at = 0; at < strays.size() && at < named; ++at)
            names += (at ? ", " : "") + strays[at];
        // With 12 strays the notice lists the first ten and ends with " and 2 more".
        if (strays.size() > named)
            names += fmt::format(" and {} more", strays.size() - named);
        notification::NewNotification told;
        told.title = "Recordings without a take";
        told.description = "The project's medias folder " + folder.string()
            + " holds files that belong to no recording of the project (a recording cut short before it was saved may "
              "have left them); they are kept there: "
            + names;
        told.kind = store::NotificationKind::Warning;
        // A notice that cannot be created is logged and nothing more: the files are untouched, and
        // resolving goes on.
        auto created = co_await notification::create(commands, std::move(told));
        if (created.is_error())
            ZV_WARN(target, "Failed to notify the user: {}", created.error().to_string());
    }

    // One notice for every recording of the open that is missing or is not
    // what was recorded, each named with why.
    asio::awaitable<void> tell_missing(CommandSender& commands, fs::path const& folder, std::vector<std::string> const& told)
    {
        ZV_WARN(target, "{} recordings of {} are missing or damaged", told.size(), quoted_text(folder.string()));
        std::string reasons;
        for (auto const& why : told)
            reasons += (reasons.empty() ? "" : "; ") + why;
        notification::NewNotification notice;
        notice.title = told.size() == 1 ? "A recording is missing or damaged" : "Recordings are missing or damaged";
        notice.description = reasons + ". " + (told.size() == 1 ? "It does" : "They do")
            + " not play or export until the right file is back in " + folder.string() + ".";
        notice.kind = store::NotificationKind::Warning;
        auto created = co_await notification::create(commands, std::move(notice));
        if (created.is_error())
            ZV_WARN(target, "Failed to notify the user: {}", created.error().to_string());
    }

    // Takes one project from its stored medias to commands, notices and recoveries, in that order.
    // A command that cannot be sent ends the run with its error, so the notices and recoveries
    // after it do not happen.
    asio::awaitable<Result<void>> resolve(store_manager::StoreManager const& store_manager, CommandSender& commands,
        MediaRecovery& recovery, MediaActorOptions const& options, ResolveMediasRequest request)
    {
        ZV_INFO(target, "Resolving medias for project: {}", quoted_text(request.project_id));
        std::vector<store::Media> medias;
        std::vector<store::Media> others; // added since the load: no file of theirs is a stray
        {
            // The block ends the read lock before the folder scan and the sends below, so neither
            // runs while it is held; the medias are copied out for that reason.
            auto state_lock = store_manager.state();
            auto state = co_await state_lock->read();
            auto const* project = store::find_project(state->store.root, request.project_id);
            if (!project)
                co_return Error("Project not found for media resolution");
            // Without a loaded list all medias are resolved. With one, the rest just count as
            // owners of files: for loaded "a" and stored "a" and "b", media "b" gets no command,
            // yet "b.mp4" is not reported as a stray.
            for (auto const& [id, media] : project->medias)
                (!request.loaded || std::ranges::find(*request.loaded, id) != request.loaded->end() ? medias : others)
                    .push_back(media);
        }
        auto folder = request.project_path / "medias";
        std::error_code code;
        if (!fs::is_directory(fs::status(folder, code))) {
            // No media of the load can have its file: each says why, rather
            // than staying as the last run left it (`Recording` among others).
            auto error = std::string(recovery::no_medias_folder_text) + quoted_text(folder.string());
            for (auto const& media : medias) {
                Kind failed = Kind::MediaStatusUpdate { store::MediaStatus(store::MediaStatus::Error { error }) };
                ZV_CO_TRY_VOID(co_await commands.send(media_command(std::move(failed), request.project_id, media.id)));
            }
            // Leaves before the notices and recoveries, which need the result of a scan.
            co_return Error(std::move(error));
        }
        ZV_INFO(target, "Found {} medias, mapping locations", medias.size());

        std::optional<FoundMedias> found;
        // A standard exception from the job becomes the error of this one request, so the actor's
        // loop goes on with the next.
        try {
            // The job runs on another thread and owns what it uses. `medias` and `others` are
            // moved into it and must not be read after this point, which is why their count is
            // logged before.
            auto job = [medias = std::move(medias), others = std::move(others), folder, id = request.project_id,
                           check = options.check_recording] {
                auto found = MediaActor::find_media_file(medias, folder, id, check);
                // The scan knew the owners of the loaded medias alone, so its stray list may name
                // files of the added ones; it is worked out again with both lists.
                if (!others.empty()) {
                    auto every = medias;
                    every.insert(every.end(), others.begin(), others.end());
                    found.strays = stray_files(every, folder);
                }
                return found;
            };
            found.emplace(co_await rt::spawn_blocking(std::move(job)));
        } catch (std::exception const& failure) {
            co_return Error(std::string("background task failed: ") + failure.what());
        }
        // The order is kept because a media's location command stands before its status command in
        // the list.
        for (auto& command : found->commands)
            ZV_CO_TRY_VOID(co_await commands.send(std::move(command)));
        if (!found->strays.empty())
            co_await tell_strays(commands, folder, found->strays);
        if (!found->told.empty())
            co_await tell_missing(commands, folder, found->told);
        if (found->corrupted.empty())
            co_return Result<void> {};

        ZV_WARN(target, "Found {} corrupted medias, attempting recovery...", found->corrupted.size());
        // Recovery is to start once each corrupted media has a location in the store. An empty
        // answer means not yet; a project or media that is gone gives that too, so the wait then
        // lasts until its limit.
        std::function<std::optional<bool>(store::Store const&)> located
            = [project_id = request.project_id, ids = found->corrupted](store::Store const& store) -> std::optional<bool> {
            auto const* project = store::find_project(store.root, project_id);
            if (!project)
                return std::nullopt;
            for (auto const& id : ids) {
                auto const* media = store::find_media(*project, id);
                if (!media || !media->location)
                    return std::nullopt;
            }
            return true;
        };
        auto waited = co_await util::wait::wait_for_condition<bool>(store_manager, options.locations_limit, std::move(located));
        // A wait that runs out is logged and not returned, so recovery is still asked for each of
        // the medias.
        if (waited.is_error())
            ZV_ERROR(target, "Error while waiting for medias to be resolved: {}", waited.error().to_string());
        for (auto const& id : found->corrupted)
            ZV_CO_TRY_VOID(co_await recovery.recover(request.project_id, id));
        co_return Result<void> {};
    }

    // Takes its arguments by value because the coroutine goes on running after `spawn` has
    // returned.
    asio::awaitable<void> run(store_manager::StoreManager store_manager, std::shared_ptr<MediaRecovery> recovery,
        CommandSender commands, MediaActorOptions options, rt::Receiver<ResolveMediasRequest> receiver)
    {
        // A request is resolved to its end before the next one is received, so scans of this task
        // do not overlap. An empty receive ends the task.
        for (;;) {
            auto request = co_await receiver.recv();
            if (!request)
                co_return;
            auto resolved = co_await resolve(store_manager, commands, *recovery, options, std::move(*request));
            // The requester got its result when the request was handed over, so a failure is
            // logged here and the loop goes on.
            if (resolved.is_error())
                ZV_ERROR(target, "Error resolving medias: {}", resolved.error().to_string());
        }
    }

    zevrat::window::ResourceAnswer bad_request(char const* message) { return zevrat::window::ResourceError::bad_request(message); }
    zevrat::window::ResourceAnswer not_found(char const* message) { return zevrat::window::ResourceError::not_found(message); }

    // The location of the media the request names, or the answer that says
    // why there is none. Holds the store's read lock for the lookup only.
    asio::awaitable<std::variant<std::string, zevrat::window::ResourceAnswer>> media_location(
        store_manager::StoreManager const& store_manager, std::string const& project_id, std::string const& media_id)
    {
        auto state_lock = store_manager.state();
        auto state = co_await state_lock->read();
        auto const* project = store::find_project(state->store.root, project_id);
        if (!project)
            co_return not_found("Project not found");
        auto const* media = store::find_media(*project, media_id);
        if (!media)
            co_return not_found("Media not found");
        if (!media->location)
            co_return not_found("Media location not found");
        // Returned as a copy, since the media in the store may change once the lock is gone.
        co_return *media->location;
    }

    // The answer for a media whose file is not its recording (as every
    // reader checks it, on the blocking pool), naming the file; none when
    // it is.
    asio::awaitable<std::optional<zevrat::window::ResourceAnswer>> refused_file(store_manager::StoreManager const& store_manager,
        RecordingCheck const& check, std::string const& project_id, std::string const& media_id, fs::path const& path)
    {
        // Without a check any file is accepted, and the store is not read.
        if (!check)
            co_return std::nullopt;
        // Copied under the lock so that the check on the pool works on a snapshot while the store
        // stays free for others.
        std::optional<store::Media> media;
        {
            auto state_lock = store_manager.state();
            auto state = co_await state_lock->read();
            if (auto const* found = store::find_media(state->store.root, project_id, media_id))
                media = *found;
        }
        // The media may have been removed since its location was read, as the lock was released in
        // between.
        if (!media)
            co_return zevrat::window::ResourceError::not_found("Media not found");
        auto checked = co_await rt::spawn_blocking([check, path, media = std::move(*media)] { return check(path, media); });
        if (checked.is_error())
            co_return zevrat::window::ResourceError::other(std::move(checked).error());
        co_return std::nullopt;
    }

    zevrat::window::ResourceAnswer jpeg(Result<Thumbnail> thumbnail)
    {
        if (thumbnail.is_error())
            return zevrat::window::ResourceError::other(std::move(thumbnail).error());
        zevrat::window::ResourceResponse response { "image/jpeg", { zevrat::window::ResourceBody::Bytes { std::move(thumbnail).value().bytes } } };
        return response;
    }

}

// Does not fail: text that is not wholly a finite number gives 0, the start of the media. "+1.5"
// gives 1.5, while "1.5s", "" and "inf" give 0.
double parse_time(std::string_view text)
{
    // `std::from_chars` does not take a leading plus sign, so one is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing `end` refuses text after the number, and the finite test refuses "inf" and "nan",
    // which `std::from_chars` reads without an error.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return 0.0;
    return value;
}

// Adapts a check on an expectation to one on a media. The expectation is derived at each call, so
// a media is held to the values it has when it is checked.
RecordingCheck recording_check(std::function<Result<void>(fs::path const&, tasks::RecordingExpectation const&)> check)
{
    return [check = std::move(check)](fs::path const& path, store::Media const& media) {
        return check(path, tasks::expectation_of(media));
    };
}

RecordingCheck recording_check()
{
    return [](fs::path const& path, store::Media const& media) -> Result<void> {
        ZV_TRY_VOID(tasks::check_recording(path, tasks::expectation_of(media)));
        return {};
    };
}

// Sends nothing itself: it returns the commands, the ids to recover, the reasons to tell and the
// strays for `resolve` to act on. A media without a file gets an error status, one that is `Ready`
// or marked damaged is checked against its recording, and the others are listed for recovery when
// their status allows it.
FoundMedias MediaActor::find_media_file(
    std::vector<store::Media> const& medias, fs::path const& folder, std::string const& project_id, RecordingCheck const& check)
{
    FoundMedias found;
    for (auto const& media : medias) {
        std::optional<fs::path> file;
        // An id that is not a plain file name is not joined to the folder, so it cannot name a
        // file elsewhere; the media is then treated as one without a file.
        if (is_file_name(media.id)) {
            for (auto const* extension : extensions) {
                auto candidate = folder / (media.id + extension);
                if (is_file(candidate)) {
                    file = std::move(candidate);
                    break;
                }
            }
        }
        if (!file) {
            // Stays the stored error just for a media that was not recorded whole; for one that
            // was, it is replaced below by an error that names the path.
            auto error = std::string(recovery::no_media_file_text) + quoted_text(media.id);
            // Named as the user would look for it: what is in its place, or
            // that nothing is.
            std::string why = fmt::format("no file of media {} in {}", quoted_text(media.id), folder.string());
            std::optional<fs::path> in_place;
            if (is_file_name(media.id))
                for (auto const* extension : extensions) {
                    std::error_code there;
                    auto candidate = folder / (media.id + extension);
                    // Looks at the entry itself and not at a link's target, so a dangling link or
                    // a folder named "a.mp4" is reported as being in the way. When several
                    // extensions are taken, the last one found is named.
                    if (fs::exists(fs::symlink_status(candidate, there))) {
                        why = candidate.string() + " is not a regular file";
                        in_place = std::move(candidate);
                    }
                }
            // Told at each open while it is missing, unless it has no file
            // for another reason it says (its take failed).
            if (!media.status.is<store::MediaStatus::Error>() || recorded(media))
                found.told.push_back(std::move(why));
            // A whole recording whose file is away keeps where its file
            // belongs, so that every reader looks there again and finds it
            // once it is put back, without a reopen.
            if (recorded(media) && is_file_name(media.id)) {
                // Prefers the path of what is in the way. With nothing there, an audio media "a"
                // gets "a.wav" in the folder, and another kind gets "a.mp4".
                auto belongs = in_place.value_or(folder / belonging_name(media));
                auto text = path_bytes_to_text(belongs.native());
                error = recovery::file_not_found(text);
                // `look_again` passes over a media without a location, so this update is what lets
                // the file be noticed when it returns.
                found.commands.push_back(
                    media_command(Kind(Kind::MediaLocationUpdate { std::move(text), std::nullopt }), project_id, media.id));
            }
            ZV_ERROR(target, "Error finding media file for media: {}, error: {}", quoted_text(media.id), error);
            found.commands.push_back(media_command(
                Kind(Kind::MediaStatusUpdate { store::MediaStatus(store::MediaStatus::Error { error }) }), project_id, media.id));
            // Skips the check and the recovery list, as both need a file.
            continue;
        }
        ZV_INFO(target, "Found media file for media: {}, path: {}", quoted_text(media.id), quoted_text(file->string()));
        std::optional<std::string> cursor;
        // The cursor track is optional: without a regular ".cursor" file the update carries none.
        if (auto track = folder / (media.id + ".cursor"); is_file(track))
            cursor = path_bytes_to_text(track.native());
        // Added before the check, so that a damaged file has a location too; `look_again` needs it
        // to see the right file put back there.
        found.commands.push_back(
            media_command(Kind(Kind::MediaLocationUpdate { path_bytes_to_text(file->native()), std::move(cursor) }), project_id, media.id));
        // A damaged mark is not final. The file is checked again at each scan that has a check, so
        // putting the right one back makes the media `Ready`.
        auto const* damaged = media.status.get_if<store::MediaStatus::Error>();
        bool const was_damaged = damaged && damaged->error.starts_with(recovery::damaged_file_text);
        // A media still in `Recording` or `Recovering` is not held to the check and goes on to the
        // recovery test below. A `Ready` one that passes needs no status command, since its status
        // already holds.
        if (check && (media.status.is<store::MediaStatus::Ready>() || was_damaged)) {
            auto checked = check(*file, media);
            if (checked.is_error()) {
                auto why = checked.error().to_string();
                ZV_WARN(target, "The file of media {} is not its recording: {}", quoted_text(media.id), why);
                // The status starts with `damaged_file_text` because `recorded`, the next scan and
                // `look_again` know this cause by that prefix.
                found.commands.push_back(media_command(Kind(Kind::MediaStatusUpdate { store::MediaStatus(
                                                           store::MediaStatus::Error { std::string(recovery::damaged_file_text) + why }) }),
                    project_id, media.id));
                found.told.push_back(std::move(why));
            } else if (!checked.is_error() && was_damaged) {
                ZV_INFO(target, "The file of media {} is its recording again", quoted_text(media.id));
                found.commands.push_back(media_command(
                    Kind(Kind::MediaStatusUpdate { store::MediaStatus(store::MediaStatus::Ready {}) }), project_id, media.id));
            }
            // Whatever the check said, a checked media is not listed for recovery.
            continue;
        }
        // A recovery that failed for a cause that may have passed since
        // (a full disk), or a media whose file was not found before (a disk
        // that was away, a folder moved under it), is tried again.
        auto const* failed = media.status.get_if<store::MediaStatus::Error>();
        // Without a check a `Ready` media comes this far too, matches none of these cases and is
        // left as it is.
        if (media.status.is<store::MediaStatus::Recording>() || media.status.is<store::MediaStatus::Recovering>()
            || (failed && recovery::tried_again(failed->error)))
            found.corrupted.push_back(media.id);
    }
    // Knows just the medias passed in; `resolve` replaces this list when the project has gained
    // others since the load.
    found.strays = stray_files(medias, folder);
    return found;
}

std::shared_ptr<MediaActorHandle> MediaActor::spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
    std::shared_ptr<MediaTasks> tasks, std::shared_ptr<MediaRecovery> recovery, CommandSender commands,
    MediaActorOptions options, std::function<asio::awaitable<void>()> follow_folders)
{
    // Requests go from the handle to the task through this channel: the handle keeps the sender,
    // the task the receiver.
    auto [sender, receiver] = rt::bounded<ResolveMediasRequest>(request_capacity);
    // The store manager, the commands and the options are copied here rather than moved, because
    // the handle built below still needs them. The recovery goes to the task alone.
    rt::spawn(executor, "media-actor", run(store_manager, std::move(recovery), commands, options, std::move(receiver)));
    return std::make_shared<MediaActorHandle>(std::move(store_manager), std::move(tasks), std::move(sender),
        std::move(follow_folders), options.check_recording, std::move(commands));
}

MediaActorHandle::MediaActorHandle(store_manager::StoreManager store_manager, std::shared_ptr<MediaTasks> tasks,
    rt::Sender<ResolveMediasRequest> sender, std::function<asio::awaitable<void>()> follow_folders,
    RecordingCheck check_recording, std::optional<CommandSender> commands)
    : m_store_manager(std::move(store_manager))
    , m_tasks(std::move(tasks))
    , m_sender(std::move(sender))
    , m_follow_folders(std::move(follow_folders))
    , m_check_recording(std::move(check_recording))
    , m_commands(std::move(commands))
{
}

// Gives medias marked missing or damaged another chance just before a reader uses them. They are
// picked under the read lock, their files are checked on the pool, and the resulting commands are
// sent and waited for. With a media id just that one is looked at, without it all of the
// project's. Nothing is returned: failures are logged, and the reader goes on with what the store
// holds.
asio::awaitable<void> look_again(store_manager::StoreManager const& store_manager, CommandSender& commands,
    RecordingCheck const& check, std::string const& project_id, std::optional<std::string> const& media_id)
{
    // Without a check a file that is back could not be told from a wrong one, so the stored states
    // are left alone.
    if (!check)
        co_return;
    std::vector<store::Media> away;
    {
        auto state_lock = store_manager.state();
        auto state = co_await state_lock->read();
        auto const* project = store::find_project(state->store.root, project_id);
        if (!project)
            co_return;
        for (auto const& [id, media] : project->medias) {
            auto const* failed = media.status.get_if<store::MediaStatus::Error>();
            if ((media_id && id != *media_id) || !failed || !media.location)
                continue;
            if (failed->error.starts_with(recovery::file_not_found_text) || failed->error.starts_with(recovery::damaged_file_text))
                away.push_back(media);
        }
    }
    // With nothing away the reader goes on at once, without a job, a command or a wait.
    if (away.empty())
        co_return;
    auto job = [away = std::move(away), check, project_id] {
        std::vector<GenericCommand> found;
        for (auto const& media : away) {
            fs::path path(path_text_to_bytes(*media.location));
            // The stored place is tried first, then the known extensions beside it: for a stored
            // "a.mp4" that is gone, an "a.mov" in the same folder is taken.
            if (!is_file(path) && is_file_name(media.id))
                for (auto const* extension : extensions)
                    if (auto candidate = path.parent_path() / (media.id + extension); is_file(candidate)) {
                        path = std::move(candidate);
                        break;
                    }
            // The file is still away, so the stored error stays true and no command is made.
            if (!is_file(path))
                continue;
            auto checked = check(path, media);
            auto const location = path_bytes_to_text(path.native());
            // The selection above let in two causes, so one that is not damaged is missing. It
            // also took medias in error alone, which is why the pointer is used without a test.
            bool const missing = !media.status.get_if<store::MediaStatus::Error>()->error.starts_with(recovery::damaged_file_text);
            // A damaged file that is still damaged at the same place changes nothing. Without
            // this, each reader would send the same status again and wait for it.
            if (checked.is_error() && !missing && location == *media.location)
                continue;
            // Passed over when a missing file is back at its stored place but fails the check: the
            // location is already right, and just the status changes.
            if (location != *media.location || !checked.is_error()) {
                // Keeps the stored cursor track unless one lies beside the file that was found.
                std::optional<std::string> cursor = media.cursor_tracking_location;
                if (auto track = path.parent_path() / (media.id + ".cursor"); is_file(track))
                    cursor = path_bytes_to_text(track.native());
                found.push_back(media_command(Kind(Kind::MediaLocationUpdate { location, std::move(cursor) }), project_id, media.id));
            }
            store::MediaStatus status(store::MediaStatus::Ready {});
            // A file that is there but fails the check makes a missing media a damaged one, or
            // renews the reason of a damaged one found at another path.
            if (checked.is_error()) {
                auto why = checked.error().to_string();
                ZV_WARN(target, "The file of media {} is back but is not its recording: {}", quoted_text(media.id), why);
                status = store::MediaStatus(store::MediaStatus::Error { std::string(recovery::damaged_file_text) + why });
            } else {
                ZV_INFO(target, "The file of media {} is its recording again: {}", quoted_text(media.id), quoted_text(location));
            }
            found.push_back(media_command(Kind(Kind::MediaStatusUpdate { std::move(status) }), project_id, media.id));
        }
        return found;
    };
    std::vector<GenericCommand> found;
    try {
        found = co_await rt::spawn_blocking(std::move(job));
    } catch (std::exception const& failure) {
        ZV_ERROR(target, "Failed to look again at the files of project {}: {}", quoted_text(project_id), failure.what());
        co_return;
    }
    // What the store is to hold once the commands are applied: the reader
    // that looked reads the media as found.
    std::map<std::string, std::pair<std::optional<std::string>, store::MediaStatus>> expected;
    // Built before the sends below move the commands away. The status is filled for each media, as
    // the job ends each found one with a status command; the location stays empty when none was
    // sent.
    for (auto const& command : found) {
        // These commands all come from `media_command`, which sets a media scope, so the scope and
        // its id are used without a test.
        auto const& id = *command.scope->media_id();
        if (auto const* location = command.kind.get_if<Kind::MediaLocationUpdate>())
            expected[id].first = location->location;
        else if (auto const* status = command.kind.get_if<Kind::MediaStatusUpdate>())
            expected[id].second = status->status;
    }
    for (auto& command : found)
        if (auto sent = co_await commands.send(std::move(command)); sent.is_error()) {
            ZV_WARN(target, "Failed to set a media found again: {}", sent.error().to_string());
            // Leaves without the wait, since a state whose commands were not all sent may not come
            // about.
            co_return;
        }
    std::function<std::optional<bool>(store::Store const&)> named
        = [project_id, expected = std::move(expected)](store::Store const& store) -> std::optional<bool> {
        auto const* project = store::find_project(store.root, project_id);
        // A project that is gone has nothing left to wait for, so the wait ends.
        if (!project)
            return true;
        for (auto const& [id, state] : expected) {
            auto const* media = store::find_media(*project, id);
            // Just a media that is present and differs keeps the wait going: a removed one counts
            // as done, and a location is compared when one was sent.
            if (media && ((state.first && media->location != state.first) || !(media->status == state.second)))
                return std::nullopt;
        }
        return true;
    };
    // The reader is held for at most about the one second of `found_again_limit`; after that it
    // reads the store as it is.
    auto waited = co_await util::wait::wait_for_condition<bool>(store_manager, found_again_limit, std::move(named));
    if (waited.is_error())
        ZV_WARN(target, "The medias found again are not yet so in the store: {}", waited.error().to_string());
}

asio::awaitable<void> MediaActorHandle::looked_again(std::string const& project_id, std::optional<std::string> const& media_id) const
{
    // A handle made without commands cannot ask for changes, so it serves the medias as they are
    // stored.
    if (!m_commands)
        co_return;
    // Copied because this method is const while `look_again` sends through a non-const reference.
    auto commands = *m_commands;
    co_await look_again(m_store_manager, commands, m_check_recording, project_id, media_id);
}

// True tells the caller that the folders were followed and that its location must be read again.
// False means the location stands: its file is there, or the handle was given nothing to follow
// folders with.
asio::awaitable<bool> MediaActorHandle::followed_folders(std::string const& location) const
{
    if (!m_follow_folders || is_file(fs::path(path_text_to_bytes(location))))
        co_return false;
    co_await m_follow_folders();
    co_return true;
}

// Returns when the request has been handed to the actor, not when the medias are resolved, so the
// result tells nothing of the scan. An absent `loaded` stands for all medias of the project.
asio::awaitable<Result<void>> MediaActorHandle::resolve_medias(
    std::string project_id, fs::path project_path, std::optional<std::vector<std::string>> loaded)
{
    ResolveMediasRequest request { std::move(project_id), std::move(project_path), std::move(loaded) };
    co_return co_await m_sender.send(std::move(request));
}

// Must name the same tags as `handle`: one accepted here but not dispatched there is answered as a
// bad request.
bool MediaActorHandle::matches(zevrat::window::ResourceRequest const& request) const
{
    return request.tag == "waveform" || request.tag == "thumbnail" || request.tag == "take_thumbnail";
}

// Goes straight to the media tasks with a path; neither the store nor the recording check is
// asked. The resource methods below therefore do both before they call it, and the same holds for
// `request_thumbnail`.
asio::awaitable<Result<std::vector<std::uint8_t>>> MediaActorHandle::request_waveform(fs::path path) const
{
    co_return co_await m_tasks->waveform(std::move(path));
}

asio::awaitable<Result<Thumbnail>> MediaActorHandle::request_thumbnail(fs::path path, double time) const
{
    co_return co_await m_tasks->thumbnail(std::move(path), time);
}

asio::awaitable<zevrat::window::ResourceAnswer> MediaActorHandle::handle(zevrat::window::ResourceRequest request)
{
    if (request.tag == "waveform")
        co_return co_await waveform(std::move(request));
    if (request.tag == "thumbnail")
        co_return co_await thumbnail(std::move(request));
    if (request.tag == "take_thumbnail")
        co_return co_await take_thumbnail(std::move(request));
    co_return zevrat::window::ResourceError::bad_request("Unhandled service request: " + request.tag);
}

// Parameters are read by position, the project id and then the media id, and each missing one has
// its own answer. The steps after that depend on each other: look again, locate, follow moved
// folders, check the file, then read it.
asio::awaitable<zevrat::window::ResourceAnswer> MediaActorHandle::waveform(zevrat::window::ResourceRequest request) const
{
    if (request.params.empty())
        co_return bad_request("Missing 'project_id' parameter");
    if (request.params.size() < 2)
        co_return bad_request("Missing 'id' parameter");
    // Comes before the lookup, so that the location read next is the one just found.
    co_await looked_again(request.params[0], request.params[1]);
    auto location = co_await media_location(m_store_manager, request.params[0], request.params[1]);
    // When no file is at the location, the folders may have moved. After they are followed the
    // string in hand is the old path, so the store is read a second time.
    if (auto* found = std::get_if<std::string>(&location); found && co_await followed_folders(*found))
        location = co_await media_location(m_store_manager, request.params[0], request.params[1]);
    // Tested after the possible second lookup, so a refusal from either one ends here.
    if (auto* answer = std::get_if<zevrat::window::ResourceAnswer>(&location))
        co_return std::move(*answer);
    fs::path path = path_text_to_bytes(std::get<std::string>(location));
    // Checked before the waveform is asked for, so a wrong file gives an error that says so and
    // not the waveform of something else.
    if (auto refused = co_await refused_file(m_store_manager, m_check_recording, request.params[0], request.params[1], path))
        co_return std::move(*refused);
    auto waveform = co_await request_waveform(std::move(path));
    if (waveform.is_error())
        co_return zevrat::window::ResourceError::other(std::move(waveform).error());
    std::string text = "[";
    for (auto value : waveform.value()) {
        // A size above 1 means that a value already follows the bracket. The values 0, 128 and 255
        // give "[0,128,255]", and an empty waveform gives "[]".
        if (text.size() > 1)
            text += ',';
        text += std::to_string(value);
    }
    text += ']';
    zevrat::window::ResourceResponse response { "application/json", { zevrat::window::ResourceBody::Text { std::move(text) } } };
    co_return response;
}

asio::awaitable<zevrat::window::ResourceAnswer> MediaActorHandle::thumbnail(zevrat::window::ResourceRequest request) const
{
    if (request.params.empty())
        co_return bad_request("Missing 'project_id' parameter");
    if (request.params.size() < 2)
        co_return bad_request("Missing 'id' parameter");
    // The time is optional: a missing or unreadable one asks for the picture at 0.
    double time = request.params.size() >= 3 ? parse_time(request.params[2]) : 0.0;
    co_await looked_again(request.params[0], request.params[1]);
    auto location = co_await media_location(m_store_manager, request.params[0], request.params[1]);
    // The same second lookup as for a waveform, needed because following the folders may change
    // the stored location.
    if (auto* found = std::get_if<std::string>(&location); found && co_await followed_folders(*found))
        location = co_await media_location(m_store_manager, request.params[0], request.params[1]);
    if (auto* answer = std::get_if<zevrat::window::ResourceAnswer>(&location))
        co_return std::move(*answer);
    fs::path path = path_text_to_bytes(std::get<std::string>(location));
    if (auto refused = co_await refused_file(m_store_manager, m_check_recording, request.params[0], request.params[1], path))
        co_return std::move(*refused);
    co_return jpeg(co_await request_thumbnail(std::move(path), time));
}

// The request names a take and no media, so a clip has to be chosen first: a screen before a
// camera. The chosen media then goes through the same check as in `thumbnail`.
asio::awaitable<zevrat::window::ResourceAnswer> MediaActorHandle::take_thumbnail(zevrat::window::ResourceRequest request) const
{
    if (request.params.empty())
        co_return bad_request("Missing 'project_id' parameter");
    if (request.params.size() < 2)
        co_return bad_request("Missing 'scene_id' parameter");
    if (request.params.size() < 3)
        co_return bad_request("Missing 'take_id' parameter");
    // The clip is not chosen yet, so all missing or damaged medias of the project are looked at.
    co_await looked_again(request.params[0], std::nullopt);
    std::string location;
    std::string chosen_id;
    double time = 0.0;
    // The first round chooses a clip. The second runs when its file was not there and the folders
    // were followed, and chooses anew from the store as it then is. The limit of two keeps an
    // unreachable file from looping.
    for (int lookup = 0; lookup < 2; ++lookup) {
        // Awaited before this round takes the lock; the first round's lock ended with its scope,
        // so the store can be changed while the folders are followed.
        if (lookup == 1 && !co_await followed_folders(location))
            break;
        auto state_lock = m_store_manager.state();
        auto state = co_await state_lock->read();
        auto const& root = state->store.root;
        auto const& project_id = request.params[0];
        auto const* take = store::find_take(root, project_id, request.params[1], request.params[2]);
        if (!take)
            co_return not_found("Take not found");
        // The last screen clip, else the last camera clip, in the take's order.
        store::Media const* screen = nullptr;
        store::Media const* camera = nullptr;
        for (auto const& [id, clip] : take->clips) {
            auto const* source = store::find_project_source(root, project_id, clip.source);
            auto const* media = store::find_media(root, project_id, clip.media);
            // A clip whose source or media is no longer in the project is passed over, and the
            // others can still be chosen.
            if (!source || !media)
                continue;
            if (source->kind.is<store::SourceKind::Screen>())
                screen = media;
            else if (source->kind.is<store::SourceKind::Camera>())
                camera = media;
        }
        // A screen without a location gives way to a camera that has one; with neither located
        // there is no picture to make.
        store::Media const* chosen = screen && screen->location ? screen : camera && camera->location ? camera : nullptr;
        if (!chosen)
            co_return not_found("Media not found");
        // The location and the id are copied because `chosen` points into the store and must not
        // be used once the lock ends with this round.
        location = *chosen->location;
        chosen_id = chosen->id;
        // A media longer than two seconds shows its middle, so 10 seconds give the picture at 5.
        // For one of 2 seconds or less, or of unknown length, the time is not moved.
        if (chosen->duration && *chosen->duration > 2.0)
            time = *chosen->duration / 2;
    }
    fs::path path = path_text_to_bytes(location);
    if (auto refused = co_await refused_file(m_store_manager, m_check_recording, request.params[0], chosen_id, path))
        co_return std::move(*refused);
    co_return jpeg(co_await request_thumbnail(std::move(path), time));
}

}
