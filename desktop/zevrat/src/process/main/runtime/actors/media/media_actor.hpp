#pragma once

// The media actor finds the files of an opened project's medias and serves
// their waveforms and thumbnails to the pages.
//
// Resolution: `resolve_medias` queues a request (16); the actor takes them
// one at a time, copies the project's medias out of the store, probes the
// `medias` folder on the pool for blocking work (by media id: ".mp4",
// ".mov", ".wav", ".m4a", then ".cursor"), sends one location or error
// status command per media, and hands every media whose recording was cut
// short, whose recovery failed for a cause that may have passed (a full
// disk), or whose file was not found before and is there now, to recovery
// once its location is in the store (or after 2 s). A `medias` that is not a
// folder sets every media of the load `Error`, saying so. Files
// of the folder that belong to no media are named to the user in a
// notification and left where they are. A
// media id is used as a file name only when it is one: an id that is empty
// or holds '/', '\' or NUL probes nothing and gets the `Error` status, so no
// file outside `medias` is ever served or recovered.
//
// Resources: the handle is the resource handler of "waveform", "thumbnail"
// and "take_thumbnail"; those requests run in the resource server's task,
// take the store's read lock for their lookups only, and run the two task
// kinds through `MediaTasks`, so equal computations are shared and finished
// ones come from the result cache. A media whose file is not where the store
// names it has its project's folder followed at once (the project actor
// names the files at a moved folder's new place) and is looked up again.
//
// One task on the main runtime with a request queue of 16; it follows no
// broadcast and has no timer or shutdown token of its own: it ends once every
// handle is gone. It resolves one request at a time, up to the 2 s wait for
// the locations, and only it touches its state (its options and its senders).
// The handle's resource requests run in their caller's task and share nothing
// with the actor but cheap handles (the store manager, the task runner).

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/task/blake3.hpp>
#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/media_file.hpp>
#include <zevrat/thumbnail/types.hpp>
#include <zevrat/window/resource.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::media {

namespace fs = std::filesystem;
using command::CommandSender;
using store::commands::GenericCommand;

inline constexpr char const* log_target = "zevrat::process::main::runtime::actors::media";
inline constexpr std::size_t request_capacity = 16;

using zevrat::thumbnail::Thumbnail;
using zevrat::tasks::compute_thumbnail::ComputeThumbnailTask;
using zevrat::tasks::compute_waveform::ComputeWaveformTask;

struct ResolveMediasRequest {
    std::string project_id;
    fs::path project_path;
    // The medias the project held when it was loaded; none: all it holds.
    // A media added since (a take recorded at once) is its recording's own.
    std::optional<std::vector<std::string>> loaded;
};

// Hands a media whose recording or recovery was cut short to recovery;
// returns once the request is queued. The recovery actor's handle in the
// application.
class MediaRecovery {
public:
    virtual ~MediaRecovery() = default;
    virtual asio::awaitable<Result<void>> recover(std::string project_id, std::string media_id) = 0;
};

// Runs the two media task kinds and keeps what the pages need of their results.
class MediaTasks {
public:
    virtual ~MediaTasks() = default;
    virtual asio::awaitable<Result<std::vector<std::uint8_t>>> waveform(fs::path path) = 0;
    virtual asio::awaitable<Result<Thumbnail>> thumbnail(fs::path path, double time) = 0;
};

// A cached thumbnail or waveform answers only for the file it was made from:
// the request's key names the file as it is now (`platform::file_identity`),
// so one replaced, emptied, cut or written to since is read again.
inline zevrat::task::SharedTaskRequest keyed_by_file(zevrat::task::SharedTaskRequest request, fs::path const& path)
{
    auto keyed = std::make_shared<zevrat::task::TaskRequest>(*request);
    keyed->hash = zevrat::task::blake3_hex(request->hash + ":" + platform::file_identity(path).value_or("absent"));
    return keyed;
}

// `MediaTasks` over anything that creates and runs typed requests: the task
// actor's handle in the application (which closes each request's update
// channel), a bare task manager in tests. Requests are `Normal`.
template<typename Runner> class RunnerMediaTasks final : public MediaTasks {
public:
    explicit RunnerMediaTasks(Runner runner)
        : m_runner(std::move(runner))
    {
    }
    asio::awaitable<Result<std::vector<std::uint8_t>>> waveform(fs::path path) override
    {
        typename ComputeWaveformTask::Args args(zevrat::tasks::forms::ComputeWaveformTaskArgs { path });
        ZV_CO_TRY(auto request, co_await m_runner.template create_request<ComputeWaveformTask>(std::move(args), zevrat::task::TaskPriority::Normal));
        ZV_CO_TRY(auto result, co_await m_runner.template run<ComputeWaveformTask>(keyed_by_file(std::move(request), path)));
        co_return result->waveform;
    }
    asio::awaitable<Result<Thumbnail>> thumbnail(fs::path path, double time) override
    {
        typename ComputeThumbnailTask::Args args(zevrat::tasks::forms::ComputeThumbnailTaskArgs { path, time });
        ZV_CO_TRY(auto request, co_await m_runner.template create_request<ComputeThumbnailTask>(std::move(args), zevrat::task::TaskPriority::Normal));
        ZV_CO_TRY(auto result, co_await m_runner.template run<ComputeThumbnailTask>(keyed_by_file(std::move(request), path)));
        co_return result->thumbnail;
    }

private:
    Runner m_runner;
};

// Whether a file is the recording the store knows (`tasks::check_recording`
// against `tasks::expectation_of`); the error names the file.
using RecordingCheck = std::function<Result<void>(fs::path const&, store::Media const&)>;
RecordingCheck recording_check();
// `check` against what each media expects of its file.
RecordingCheck recording_check(std::function<Result<void>(fs::path const&, tasks::RecordingExpectation const&)> check);

struct MediaActorOptions {
    // How long recovery waits for the locations to reach the store.
    rt::Duration locations_limit = std::chrono::seconds(2);
    // Run on each file an open finds and before each waveform or thumbnail
    // is made; empty: files are taken as they are.
    RecordingCheck check_recording = recording_check();
};

// What one lookup job found: the commands to send and the medias to recover,
// both in the order of the medias given.
struct FoundMedias {
    std::vector<GenericCommand> commands;
    std::vector<std::string> corrupted;
    // The files of the folder that belong to no media (a take whose medias
    // never reached the project file), in name order.
    std::vector<std::string> strays;
    // Why each media's file is missing or is not its recording, naming the
    // file: what the open tells the user, at once.
    std::vector<std::string> told;
};

class MediaActorHandle final : public zevrat::window::ResourceHandler {
public:
    MediaActorHandle(store_manager::StoreManager store_manager, std::shared_ptr<MediaTasks> tasks,
        rt::Sender<ResolveMediasRequest> sender, std::function<asio::awaitable<void>()> follow_folders = {},
        RecordingCheck check_recording = {}, std::optional<CommandSender> commands = std::nullopt);

    // Waits for room and queues the request; does not wait for the
    // resolution. Fails once the actor is gone.
    asio::awaitable<Result<void>> resolve_medias(
        std::string project_id, fs::path project_path, std::optional<std::vector<std::string>> loaded = std::nullopt);

    // "waveform", "thumbnail" and "take_thumbnail", case and all.
    bool matches(zevrat::window::ResourceRequest const& request) const override;
    asio::awaitable<zevrat::window::ResourceAnswer> handle(zevrat::window::ResourceRequest request) override;

    asio::awaitable<Result<std::vector<std::uint8_t>>> request_waveform(fs::path path) const;
    asio::awaitable<Result<Thumbnail>> request_thumbnail(fs::path path, double time) const;

private:
    asio::awaitable<zevrat::window::ResourceAnswer> waveform(zevrat::window::ResourceRequest request) const;
    asio::awaitable<zevrat::window::ResourceAnswer> thumbnail(zevrat::window::ResourceRequest request) const;
    asio::awaitable<zevrat::window::ResourceAnswer> take_thumbnail(zevrat::window::ResourceRequest request) const;
    // Whether no file is at `location` and the open projects' folders were
    // followed at once: the caller then looks the location up again.
    asio::awaitable<bool> followed_folders(std::string const& location) const;
    // `look_again` for what the request reads, before its lookup.
    asio::awaitable<void> looked_again(std::string const& project_id, std::optional<std::string> const& media_id) const;

    store_manager::StoreManager m_store_manager;
    std::shared_ptr<MediaTasks> m_tasks;
    rt::Sender<ResolveMediasRequest> m_sender;
    // Follows the open projects' folders at once (the project actor's
    // listing); empty where no project actor runs.
    std::function<asio::awaitable<void>()> m_follow_folders;
    RecordingCheck m_check_recording;
    // Where a media found again sends its state; none, the state is left.
    std::optional<CommandSender> m_commands;
};

// Looks again at the medias of `project_id` (only `media_id` when given)
// that are `Error` because their file was away from where it belongs or was
// not their recording: a file there now (by the media's id in that folder,
// whatever its extension) that passes `check` turns its media `Ready` at that
// location; a file put back that fails it turns a missing media `Error`
// with why, naming the file. A media still away is left as it is, and
// nothing is told: the open told it. Every reader of a recording calls it
// before it reads; the checks run on the blocking pool.
asio::awaitable<void> look_again(store_manager::StoreManager const& store_manager, CommandSender& commands,
    RecordingCheck const& check, std::string const& project_id, std::optional<std::string> const& media_id = std::nullopt);

class MediaActor {
public:
    // Starts the actor's loop (detached) on `executor` and returns its handle.
    // `follow_folders` follows the projects' folders for the resources, so
    // that the store names the medias' files where they are now (the project
    // actor's listing); empty, the store's locations stay as they are.
    static std::shared_ptr<MediaActorHandle> spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
        std::shared_ptr<MediaTasks> tasks, std::shared_ptr<MediaRecovery> recovery, CommandSender commands,
        MediaActorOptions options = {}, std::function<asio::awaitable<void>()> follow_folders = {});

    // The blocking lookup job: probes `medias` for each media in order.
    // With `check`, the file of a `Ready` media (or of one `Error` for its
    // file's damage) is checked too: one that fails turns `Error` with why,
    // one that passes again turns `Ready`.
    static FoundMedias find_media_file(std::vector<store::Media> const& medias, fs::path const& folder,
        std::string const& project_id, RecordingCheck const& check = {});
};

// The thumbnail time parameter: a decimal float (sign, digits, point,
// exponent); anything else, and any non-finite value, reads as 0.
double parse_time(std::string_view text);

}
