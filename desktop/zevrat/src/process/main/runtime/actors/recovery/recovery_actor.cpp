#include "process/main/runtime/actors/recovery/recovery_actor.hpp"

#include "process/main/runtime/actors/notification/notification.hpp"
#include "service/error_report.hpp"
#include "util/wait.hpp"

#include <zevrat/avbind/error.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zevrat::process::main::runtime::actors::recovery {

// Named, not anonymous: unity builds put this file beside others.
namespace recovery_steps {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    // Takes the media out of the running set when the recovery ends, also
    // when its task is dropped half-way.
    struct Release {
        std::shared_ptr<InProgress> in_progress;
        std::string media_id;
        ~Release() { in_progress->remove(media_id); }
    };

    asio::awaitable<Result<std::filesystem::path>> media_path(
        store_manager::StoreManager const& store, std::string const& project_id, std::string const& media_id)
    {
        auto state = store.state();
        auto guard = co_await state->read();
        auto const* project = store::find_project(guard->store.root, project_id);
        char const* missing = nullptr;
        store::Media const* media = nullptr;
        if (!project)
            missing = "project not found";
        else if (!(media = store::find_media(*project, media_id)))
            missing = "media not found";
        else if (!media->location)
            missing = "media has no location";
        if (missing)
            co_return Error(missing).context("Failed to get media path in recovery actor");
        co_return std::filesystem::path(path_text_to_bytes(*media->location));
    }

    bool is_there(std::filesystem::path const& path)
    {
        std::error_code code;
        return std::filesystem::exists(std::filesystem::status(path, code));
    }

    // Where the media's file `stored` is now: in its project's `medias` as
    // the project actor finds that folder at once (it sends the medias' new
    // locations itself), when the file is no longer at `stored` but there.
    asio::awaitable<std::filesystem::path> followed_path(
        project::ProjectActorHandle projects, std::string const& project_id, std::filesystem::path stored)
    {
        if (!projects.sender() || is_there(stored))
            co_return stored;
        auto open = co_await projects.open_projects();
        if (open.is_error())
            co_return stored;
        auto found = open.value().find(project_id);
        if (found == open.value().end() || found->second.unreachable)
            co_return stored;
        auto now = found->second.medias_path / stored.filename();
        if (now == stored || !is_there(now))
            co_return stored;
        ZV_INFO(log_target, "The project folder moved: recovering {} at {}", quoted_text(stored.string()),
            quoted_text(now.string()));
        co_return now;
    }

    GenericCommand media_command(CommandKind kind, std::string const& media_id, std::string const& project_id)
    {
        return GenericCommand { std::move(kind), store::Scope(store::MediaScope { media_id, project_id }) };
    }

    GenericCommand status_command(store::MediaStatus status, std::string const& media_id, std::string const& project_id)
    {
        return media_command(CommandKind(CommandKind::MediaStatusUpdate { std::move(status) }), media_id, project_id);
    }

    void log_failure(std::string const& media_id, Error const& error)
    {
        ZV_ERROR(log_target, "Failed to recover media (id={}): {}", media_id, error.detailed());
    }

    // The failure as the user reads it: the binding's errors in words,
    // without the task's "other " tag.
    std::string failure_words(std::string_view message)
    {
        constexpr std::string_view tag = "other ";
        if (message.starts_with(tag))
            message.remove_prefix(tag.size());
        return avbind::in_words(message);
    }

    // Tells the user that the file of a take could not be repaired.
    asio::awaitable<void> tell_failure(command::CommandSender commands, std::filesystem::path const& path,
        std::string const& words, bool again)
    {
        notification::NewNotification told;
        told.title = "A recording could not be recovered";
        told.description = path.filename().string() + ": " + words
            + (again ? ". Recovery is tried again when the project is next opened." : ".");
        told.kind = store::NotificationKind::Failure;
        auto created = co_await notification::create(commands, std::move(told));
        if (created.is_error())
            ZV_WARN(log_target, "Failed to notify the user: {}", created.error().to_string());
    }

    // How long a recovery waits for the store to show its own outcome.
    constexpr std::chrono::seconds outcome_limit { 10 };

    // A take without an end (the main process ended mid-take, or before the
    // end was saved) gets one once none of its medias is recorded or
    // recovered any more: the latest end of what it recorded, its start plus
    // the longest of its `Ready` medias' lengths (its start when none was
    // kept). The take the recorder records is left alone. Each recovery
    // first waits for the store to show its own outcome, so the last of a
    // take's recoveries to end sees every other one's.
    asio::awaitable<void> end_take_of(store_manager::StoreManager const& store, command::CommandSender& commands,
        std::string const& project_id, std::string const& media_id)
    {
        std::function<std::optional<bool>(store::Store const&)> settled
            = [project_id, media_id](store::Store const& state) -> std::optional<bool> {
            auto const* media = store::find_media(state.root, project_id, media_id);
            if (media && media->status.is<store::MediaStatus::Recovering>())
                return std::nullopt;
            return true;
        };
        auto waited = co_await util::wait::wait_for_condition<bool>(store, outcome_limit, std::move(settled));
        if (waited.is_error()) {
            ZV_WARN(log_target, "Media {} still shows its recovery: {}", media_id, waited.error().to_string());
            co_return;
        }
        std::optional<GenericCommand> ended;
        {
            auto state = store.state();
            auto guard = co_await state->read();
            auto const& root = guard->store.root;
            auto const* project = store::find_project(root, project_id);
            if (!project)
                co_return;
            for (auto const& [scene_id, scene] : project->scenes)
                for (auto const& [take_id, take] : scene.takes) {
                    bool const holds = std::any_of(take.clips.begin(), take.clips.end(),
                        [&](auto const& clip) { return clip.second.media == media_id; });
                    if (!holds)
                        continue;
                    bool const recorded = root.recorder.active_take == take_id && root.recorder.active_target
                        && root.recorder.active_target->project_id == project_id;
                    if (take.ended_at || recorded)
                        co_return;
                    double longest = 0;
                    for (auto const& [clip_id, clip] : take.clips) {
                        auto const* media = store::find_media(*project, clip.media);
                        if (!media)
                            continue;
                        if (media->status.is<store::MediaStatus::Recording>()
                            || media->status.is<store::MediaStatus::Recovering>())
                            co_return;
                        if (media->status.is<store::MediaStatus::Ready>() && media->duration)
                            longest = std::max(longest, *media->duration);
                    }
                    ZV_INFO(log_target, "Take {} ends with its recovered medias, {:.3f} s after its start", take_id,
                        longest);
                    ended = GenericCommand { CommandKind(CommandKind::TakeEndedAtUpdate { take.started_at + longest }),
                        store::Scope(store::TakeScope {
                            .scene_id = scene_id, .take_id = take_id, .project_id = project_id }) };
                }
        }
        if (ended && (co_await commands.send(std::move(*ended))).is_error())
            ZV_WARN(log_target, "Failed to end the take of media {}", media_id);
    }

}

namespace recovery_steps {

    // How much longer than its take a repaired recording may be: the take's
    // times are the main process's, the file's its packets'.
    constexpr double take_length_tolerance = 0.5;

    // The length of the ended take that holds `media_id`, from its start to
    // its end; none while it records or where none holds it.
    asio::awaitable<std::optional<double>> ended_take_length(
        store_manager::StoreManager const& store, std::string const& project_id, std::string const& media_id)
    {
        auto state = store.state();
        auto guard = co_await state->read();
        auto const* project = store::find_project(guard->store.root, project_id);
        if (!project)
            co_return std::nullopt;
        for (auto const& [scene_id, scene] : project->scenes)
            for (auto const& [take_id, take] : scene.takes)
                for (auto const& [clip_id, clip] : take.clips)
                    if (clip.media == media_id && take.ended_at && *take.ended_at > take.started_at)
                        co_return *take.ended_at - take.started_at;
        co_return std::nullopt;
    }

}

bool may_pass(std::string_view failure)
{
    for (std::string_view task_end : { "cancelled", "busy", "crashed" })
        if (failure == task_end)
            return true;
    for (int number : { ENOSPC, EDQUOT, EFBIG, EIO, ENOMEM, ENOENT })
        if (failure.find(std::strerror(number)) != std::string_view::npos)
            return true;
    return false;
}

bool tried_again(std::string_view error)
{
    return error.ends_with(tried_again_note) || may_pass(error) || error.starts_with(no_media_file_text)
        || error.starts_with(no_medias_folder_text) || error.starts_with(file_not_found_text);
}

std::string file_not_found(std::string const& location)
{
    return std::string(file_not_found_text) + quoted_text(location);
}

asio::awaitable<Result<void>> RecoveryActorHandle::recover(std::string project_id, std::string media_id, bool told) const
{
    auto sender = m_sender;
    if (!sender)
        co_return Error("channel closed");
    RecoveryActorRequest request { std::move(media_id), std::move(project_id), told };
    co_return co_await sender.send(std::move(request));
}

bool InProgress::insert(std::string const& media_id)
{
    std::lock_guard lock(m_mutex);
    return m_medias.insert(media_id).second;
}

void InProgress::remove(std::string const& media_id)
{
    std::lock_guard lock(m_mutex);
    m_medias.erase(media_id);
}

RecoveryActorHandle RecoveryActor::spawn(rt::Executor const& executor, store_manager::StoreManager store,
    task::TaskActorHandle tasks, command::CommandSender commands, rt::CancellationToken shutdown,
    project::ProjectActorHandle projects)
{
    auto [sender, receiver] = rt::bounded<RecoveryActorRequest>(request_capacity);
    auto loop = [](rt::Executor executor, rt::Receiver<RecoveryActorRequest> requests, store_manager::StoreManager store,
                    task::TaskActorHandle tasks, command::CommandSender commands, rt::CancellationToken shutdown,
                    project::ProjectActorHandle projects) -> asio::awaitable<void> {
        auto in_progress = std::make_shared<InProgress>();
        for (;;) {
            auto event = co_await rt::select(requests, shutdown);
            if (event.index() == 1)
                co_return;
            auto& request = std::get<0>(event);
            if (!request) {
                ZV_DEBUG(log_target, "Recovery actor request channel closed");
                co_return;
            }
            if (!in_progress->insert(request->media_id)) {
                ZV_WARN(log_target, "Recovery already in progress for media_id: {}", request->media_id);
                continue;
            }
            rt::spawn(executor, "recover-media",
                recover_media(std::move(request->media_id), std::move(request->project_id), request->told, store,
                    tasks, commands,
                    in_progress, projects));
        }
    };
    rt::spawn(executor, "recovery-actor",
        loop(executor, std::move(receiver), std::move(store), std::move(tasks), std::move(commands), std::move(shutdown),
            std::move(projects)));
    return RecoveryActorHandle(std::move(sender));
}

asio::awaitable<void> RecoveryActor::recover_media(std::string media_id, std::string project_id, bool told,
    store_manager::StoreManager store, task::TaskActorHandle tasks, command::CommandSender commands,
    std::shared_ptr<InProgress> in_progress, project::ProjectActorHandle projects)
{
    using namespace recovery_steps;
    Release release { std::move(in_progress), media_id };
    ZV_INFO(log_target, "Starting recovery for media_id: {}", media_id);

    GenericCommand dialog { CommandKind(CommandKind::ProjectRecoveryDialogMediasAdd { { media_id } }),
        store::Scope(store::ProjectScope { project_id }) };
    if ((co_await commands.send(std::move(dialog))).is_error())
        co_return;

    auto path = co_await media_path(store, project_id, media_id);
    if (path.is_error()) {
        // Nothing was set on the media yet: its status stays as it was.
        log_failure(media_id, path.error());
        co_return;
    }
    path = co_await followed_path(std::move(projects), project_id, std::move(path).value());

    auto recovering = status_command(store::MediaStatus(store::MediaStatus::Recovering { 0.0 }), media_id, project_id);
    if ((co_await commands.send(std::move(recovering))).is_error())
        co_return;

    using Task = tasks::recover_media::RecoverMediaTask;
    Task::Args args(tasks::forms::RecoverMediaTaskArgs { path.value() });
    auto request = co_await tasks.create_request<Task>(std::move(args), zevrat::task::TaskPriority::Normal);
    bool const task_made = !request.is_error();
    Result<std::shared_ptr<Task::Result const>> result = Error("no task run");
    if (!task_made)
        result = std::move(request).error().context("Failed to create recover media task");
    else
        result = co_await tasks.run<Task>(std::move(request).value());

    if (result.is_error()) {
        log_failure(media_id, result.error());
        // A task that could not be made or run says nothing of the file.
        bool const again = !task_made || may_pass(result.error().message());
        auto words = failure_words(result.error().message());
        auto failed = status_command(store::MediaStatus(store::MediaStatus::Error {
                                         again ? words + std::string(tried_again_note) : words }),
            media_id, project_id);
        (void)co_await commands.send(std::move(failed));
        // Told once: a failure its take already told is not told again.
        if (told)
            ZV_INFO(log_target, "Not telling the failed recovery of media {}: its failure was told", media_id);
        else
            co_await tell_failure(commands, path.value(), words, again);
        co_await end_take_of(store, commands, project_id, media_id);
        co_return;
    }
    // A recording never lasts longer than its take: a file that does (another
    // take's recording put in its place while it was made) is not this
    // take's, and its length is not taken for it.
    if (auto take_length = co_await ended_take_length(store, project_id, media_id);
        take_length && result.value()->duration > *take_length + take_length_tolerance) {
        auto words = fmt::format("Recording {} lasts {:.2f} s, longer than its take's {:.2f} s: it is not the take's "
                                 "recording",
            path.value().string(), result.value()->duration, *take_length);
        ZV_ERROR(log_target, "Media {}: {}", media_id, words);
        // The take's length is what its file must hold from now on: the
        // other file is never taken for it at a later check.
        auto length = media_command(CommandKind(CommandKind::MediaDurationUpdate { *take_length }), media_id, project_id);
        (void)co_await commands.send(std::move(length));
        auto failed = status_command(store::MediaStatus(store::MediaStatus::Error { std::string(damaged_file_text) + words }),
            media_id, project_id);
        (void)co_await commands.send(std::move(failed));
        co_await tell_failure(commands, path.value(), words, false);
        co_return;
    }
    ZV_INFO(log_target, "Recovery successful for media_id: {}", media_id);
    // The length first: whoever sees the media `Ready` sees it with its
    // repaired length.
    auto duration = media_command(
        CommandKind(CommandKind::MediaDurationUpdate { result.value()->duration }), media_id, project_id);
    if ((co_await commands.send(std::move(duration))).is_error())
        co_return;
    auto ready = status_command(store::MediaStatus(store::MediaStatus::Ready {}), media_id, project_id);
    if ((co_await commands.send(std::move(ready))).is_error())
        co_return;
    co_await end_take_of(store, commands, project_id, media_id);
}

}
