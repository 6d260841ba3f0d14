/*
 * Turns transcription requests into framework tasks and mirrors their progress into the store. One
 * coroutine takes requests from a bounded queue; a scheduling request copies medias out of the
 * store, checks models and files, then creates a task and starts its runner and forwarder. Those
 * two come back as status updates on the same queue, where the entry found by request id is
 * changed and a store command is sent. Because the list of entries is touched only from that loop,
 * it has no lock. The handle's methods merely build a request and queue it.
 */
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"

#include "process/main/runtime/actors/media/media_actor.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/media_file.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace zevrat::process::main::runtime::actors::transcription {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;

    // Entries in the list carry the framework's request id. The short-lived ones built to report a
    // failed start use 0 and go only to write_status, which does not read the id, so update_status
    // never has to find them.
    struct TranscriptionTask {
        TranscriptionTaskStatus status;
        std::string project_id;
        std::string media_id;
        TaskRequestId request_id = 0;
    };

    // The loop and its state. The methods are plain members called one after another from run(),
    // so an entry found before a wait is still in place after it: nothing else can append to the
    // list meanwhile.
    class Actor {
    public:
        Actor(store_manager::StoreManager store_manager, TranscriptionModels models,
            std::shared_ptr<TranscriptionTasks> tasks, CommandSender commands, TranscriptionActorHandle self,
            rt::Receiver<TranscriptionActorRequest> inbox, rt::CancellationToken shutdown, FollowFolders follow_folders)
            : m_store_manager(std::move(store_manager))
            , m_models(std::move(models))
            , m_tasks(std::move(tasks))
            , m_commands(std::move(commands))
            , m_self(std::move(self))
            , m_inbox(std::move(inbox))
            , m_shutdown(std::move(shutdown))
            , m_follow_folders(std::move(follow_folders))
        {
        }

        asio::awaitable<void> run()
        {
            // Must come before the first request: enqueue starts the runner and the forwarder on
            // this executor, the one the loop itself runs on.
            m_executor = co_await asio::this_coro::executor;
            for (;;) {
                // Index 0 is a request, index 1 the shutdown. The token is looked at only here,
                // between requests, so a request already taken is handled to its end first.
                auto event = co_await rt::select(m_inbox, m_shutdown);
                if (event.index() == 1)
                    co_return;
                auto& request = std::get<0>(event);
                if (!request) {
                    ZV_DEBUG(log_target, "Transcription actor request channel closed");
                    co_return;
                }
                auto handled = co_await handle(std::move(*request));
                // An error ends its own request only; the loop goes on to the next one.
                if (handled.is_error())
                    ZV_ERROR(log_target, "Failed to handle transcription actor request: {}", handled.error().to_string());
            }
        }

    private:
        asio::awaitable<Result<void>> handle(TranscriptionActorRequest request)
        {
            if (auto* pending = std::get_if<request::TranscribePendingMedias>(&request))
                co_return co_await transcribe(pending->project_id, std::nullopt);
            if (auto* chosen = std::get_if<request::TranscribeMedias>(&request))
                co_return co_await transcribe(chosen->project_id, std::move(chosen->media_ids));
            if (auto* cancel = std::get_if<request::CancelTranscriptions>(&request))
                co_return co_await cancel_transcriptions(*cancel);
            if (std::holds_alternative<request::CancelAllTranscriptions>(request))
                co_return co_await cancel_all();
            // The four other alternatives were tested above, so this std::get cannot throw. A new
            // request type needs its own branch before this line, else it would end here with
            // std::bad_variant_access.
            co_return co_await update_status(std::get<request::UpdateTaskStatus>(std::move(request)));
        }

        // The project's pending medias (no `ids`) or the chosen ones, copied
        // out under the read lock once the project's folder was followed (so
        // that right after a move their files are named where they are now),
        // then scheduled in order.
        asio::awaitable<Result<void>> transcribe(std::string const& project_id, std::optional<std::vector<std::string>> ids)
        {
            if (m_follow_folders)
                co_await m_follow_folders();
            // A file put back since the open is found before the medias are
            // copied out.
            co_await media::look_again(m_store_manager, m_commands, m_models.check_recording, project_id);
            // Only a placeholder, since the result must outlive the block below; it is overwritten
            // before it is read.
            Result<std::vector<store::Media>> collected = Error("");
            {
                // The block bounds the read lock. Scheduling may wait for a download or for room
                // in the command queue, and must not hold the store meanwhile; the medias are
                // copies, so they stay valid after the guard is gone.
                auto state = m_store_manager.state();
                auto guard = co_await state->read();
                collected = collect(guard->store.root, project_id, ids);
            }
            if (collected.is_error()) {
                ZV_ERROR(log_target, "Failed to get medias to be transcribed: {}", collected.error().to_string());
                // An unknown project counts as handled: it is logged here, no media changes its
                // status, and run() does not log it a second time.
                co_return Result<void> {};
            }
            auto const& medias = collected.value();
            // The index tells fail_unscheduled where to begin. With five medias and an error at
            // index 2, those at 0 and 1 keep running, while 2, 3 and 4 are passed on to be marked.
            for (std::size_t i = 0; i < medias.size(); ++i) {
                auto scheduled = co_await enqueue(medias[i], project_id);
                if (scheduled.is_error()) {
                    co_await fail_unscheduled(medias, i, project_id, scheduled.error());
                    co_return scheduled;
                }
            }
            co_return Result<void> {};
        }

        // A transcription that could not start (a model missing, the module
        // actor unreachable, the task framework refusing) is told to the
        // page: the media it failed for, and those after it in the request,
        // which are not tried, get `Failed` with the error's whole text.
        // Medias already queued or without a location keep what they show,
        // as scheduling would have left them; each media is written once.
        asio::awaitable<void> fail_unscheduled(std::vector<store::Media> const& medias, std::size_t first,
            std::string const& project_id, Error const& error)
        {
            auto const text = error.to_string();
            // Failures written here add no entry, so has_active_entry cannot catch a media listed
            // twice; this set does.
            std::set<std::string> written;
            for (std::size_t i = first; i < medias.size(); ++i) {
                auto const& media = medias[i];
                if (!media.location || written.contains(media.id) || has_active_entry(media.id))
                    continue;
                written.insert(media.id);
                TranscriptionTask failed { task_status::Failed { text }, project_id, media.id, 0 };
                auto sent = co_await write_status(failed);
                if (sent.is_error())
                    ZV_ERROR(log_target, "Failed to send transcription task status update: {}", sent.error().to_string());
            }
        }

        // A media gets a new entry each time it is scheduled, so several may match its id, but
        // enqueue's check lets only one be active. Finished entries do not count, which is what
        // allows a media to be transcribed again.
        bool has_active_entry(std::string const& media_id) const
        {
            return std::any_of(m_entries.begin(), m_entries.end(),
                [&](TranscriptionTask const& entry) { return entry.media_id == media_id && is_active(entry.status); });
        }

        // No list and an empty list differ: without `ids` the pending medias are searched for,
        // while an empty list gives no medias. Chosen medias are not filtered by status, so one
        // that already succeeded or was cancelled is transcribed again. Unknown ids are skipped
        // with a warning; order and duplicates are kept.
        static Result<std::vector<store::Media>> collect(
            store::Root const& root, std::string const& project_id, std::optional<std::vector<std::string>> const& ids)
        {
            auto const* project = store::find_project(root, project_id);
            if (!project)
                return Error(fmt::format("Project {} not found", project_id));
            if (!ids)
                return pending_medias(*project);
            std::vector<store::Media> medias;
            for (auto const& id : *ids) {
                auto const* media = store::find_media(*project, id);
                if (!media) {
                    ZV_WARN(log_target, "Media {} not found in project for transcription", id);
                    continue;
                }
                medias.push_back(*media);
            }
            return medias;
        }

        // The medias of the project's microphone clips that have no
        // transcription yet, or a pending or failed one; once per segment.
        static std::vector<store::Media> pending_medias(store::Project const& project)
        {
            std::vector<store::Media> medias;
            for (auto const& [scene_id, scene] : project.scenes) {
                for (auto const& [segment_id, segment] : scene.timeline.segments) {
                    auto const* clip_segment = segment.kind.get_if<store::SceneTimelineSegmentKind::AudioClip>();
                    // Segments of other kinds, and audio clips without a content kind, are passed
                    // over silently; only broken references below are logged.
                    if (!clip_segment || !clip_segment->content_kind)
                        continue;
                    auto const* clip = store::find_clip(
                        project, clip_segment->scene_id, clip_segment->take_id, clip_segment->clip_id);
                    if (!clip) {
                        ZV_WARN(log_target, "Clip {} not found in project for transcription", clip_segment->clip_id);
                        continue;
                    }
                    auto const* media = store::find_media(project, clip->media);
                    if (!media) {
                        ZV_WARN(log_target, "Media {} not found in project for transcription", clip->media);
                        continue;
                    }
                    // A media used by two segments is added twice. Once the first copy is
                    // scheduled, enqueue finds its active entry and turns the second away.
                    medias.push_back(*media);
                }
            }
            // Medias with no status, a pending one or a failed one remain. A media the store shows
            // as pending but for which this actor has no active entry is therefore scheduled anew.
            // A cancelled one starts again only when it is chosen by id.
            std::erase_if(medias, [](store::Media const& media) {
                auto const& status = media.transcription_status;
                return status
                    && (std::holds_alternative<store::TranscriptionStatus::Success>(status->value)
                        || std::holds_alternative<store::TranscriptionStatus::Cancelled>(status->value));
            });
            return medias;
        }

        // Ends in one of three ways: the task is started and an entry added; the media is skipped
        // or marked failed, which still returns success so that the next one is tried; or a model
        // or the framework gives an error, on which transcribe stops and marks the rest.
        asio::awaitable<Result<void>> enqueue(store::Media const& media, std::string const& project_id)
        {
            if (has_active_entry(media.id)) {
                ZV_WARN(log_target, "Media {} is already queued or being transcribed", media.id);
                co_return Result<void> {};
            }
            ZV_INFO(log_target, "Scheduling transcription for media '{}'...", media.id);
            if (!media.location) {
                ZV_WARN(log_target, "Unable to transcribe media, {} has no location", media.id);
                co_return Result<void> {};
            }
            // Asked before the speech model, which may wait for a download, so a missing
            // voice-activity model is reported without that wait.
            ZV_CO_TRY(auto silero, m_models.silero_vad_model());
            auto whisper_call = m_models.whisper_model();
            // asio::awaitable is move-only, so the named call has to be moved into co_await.
            ZV_CO_TRY(auto whisper, co_await std::move(whisper_call));
            // The file is checked as every reader of a recording checks it:
            // one that is not the recording fails this media alone, naming
            // the file, and the others of the request go on.
            auto checked = !m_models.check_recording ? Result<void> {}
                : co_await rt::spawn_blocking([check = m_models.check_recording,
                                                  path = fs::path(path_text_to_bytes(*media.location)), media] {
                      // Runs off the loop's coroutine, on its own copies of the check, the path
                      // and the media.
                      return check(path, media);
                  });
            if (checked.is_error()) {
                ZV_WARN(log_target, "Media {} cannot be transcribed: {}", media.id, checked.error().to_string());
                // No entry is added for this media, so a later request can try it again at once.
                TranscriptionTask failed { task_status::Failed { checked.error().to_string() }, project_id, media.id, 0 };
                auto sent = co_await write_status(failed);
                if (sent.is_error())
                    ZV_ERROR(log_target, "Failed to send transcription task status update: {}", sent.error().to_string());
                co_return Result<void> {};
            }
            // The path is converted just as for the check above, so the task is given the same
            // file that was checked.
            TranscribeMediaTask::Args args(zevrat::tasks::forms::TranscribeMediaTaskArgs { fs::path(path_text_to_bytes(*media.location)),
                std::move(whisper), std::move(silero) });
            ZV_CO_TRY(auto task_request, co_await m_tasks->create_request(std::move(args)));
            // Taken now because the request is moved into the runner below.
            auto const id = task_request->id;
            // Subscribing comes before the runner starts, as a subscription brings only later
            // updates and early progress would be lost. If it fails, nothing has been started and
            // no entry exists.
            ZV_CO_TRY(auto updates, co_await m_tasks->subscribe(id));

            rt::spawn(m_executor, "transcription-task-runner",
                TranscriptionActor::run_task(media.id, m_tasks, std::move(task_request), m_self, id));
            rt::spawn(m_executor, "transcription-progress-forwarder",
                TranscriptionActor::forward_updates(std::move(updates), m_self, id));

            // Applied here rather than through the queue: a full queue would
            // wait for this very task. The runner's reports are handled after
            // this request, so nothing it sends is overwritten by `Queued`.
            m_entries.push_back({ task_status::Queued {}, project_id, media.id, id });
            auto written = co_await write_status(m_entries.back());
            // Only logged: the task is already running, and returning the error would make
            // transcribe give up on the medias after this one.
            if (written.is_error())
                ZV_ERROR(log_target, "Failed to send transcription task status update: {}", written.error().to_string());
            co_return Result<void> {};
        }

        // Cancels active entries that match both the project and one of the media ids. With a
        // finished and b and c running, a request for a and b cancels b alone. No status is set
        // here: when the cancelled run ends, its runner reports `Cancelled` through the queue, and
        // update_status records it.
        asio::awaitable<Result<void>> cancel_transcriptions(request::CancelTranscriptions const& cancel)
        {
            ZV_INFO(log_target, "Cancelling transcription tasks for project {}", cancel.project_id);
            // By request id: a cancel waits, and the list is only appended to.
            std::vector<std::pair<TaskRequestId, std::string>> chosen;
            for (auto const& entry : m_entries) {
                if (!is_active(entry.status) || entry.project_id != cancel.project_id)
                    continue;
                if (std::find(cancel.media_ids.begin(), cancel.media_ids.end(), entry.media_id) == cancel.media_ids.end())
                    continue;
                chosen.emplace_back(entry.request_id, entry.media_id);
            }
            for (auto const& [id, media_id] : chosen) {
                ZV_INFO(log_target, "Cancelling transcription task {} for media {}", id, media_id);
                // A cancel that fails ends the request with its error, and the ids after it are
                // not asked for.
                ZV_CO_TRY_VOID(co_await m_tasks->cancel(id));
            }
            co_return Result<void> {};
        }

        // Like cancel_transcriptions, but over the active entries of every project; the final
        // statuses arrive through the runners in the same way.
        asio::awaitable<Result<void>> cancel_all()
        {
            ZV_INFO(log_target, "Cancelling all transcription tasks...");
            std::vector<TaskRequestId> chosen;
            for (auto const& entry : m_entries) {
                if (is_active(entry.status))
                    chosen.push_back(entry.request_id);
            }
            for (auto id : chosen)
                ZV_CO_TRY_VOID(co_await m_tasks->cancel(id));
            ZV_DEBUG(log_target, "All transcription tasks cancelled");
            co_return Result<void> {};
        }

        // Applies a report from a runner or forwarder. The entry is found by request id, not media
        // id, so a late report from an earlier run cannot touch the newer entry of the same media.
        asio::awaitable<Result<void>> update_status(request::UpdateTaskStatus update)
        {
            auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                [&](TranscriptionTask const& e) { return e.request_id == update.request_id; });
            if (entry == m_entries.end()) {
                ZV_WARN(log_target, "Transcription task {} not found", update.request_id);
                co_return Result<void> {};
            }
            bool const progress = std::holds_alternative<task_status::Running>(update.status);
            bool const queued = std::holds_alternative<task_status::Queued>(update.status);
            // Runner and forwarder send independently, so progress can be queued behind the final
            // status. If `Success` is handled first and `Running` with 0.9 comes next, the entry
            // is no longer active and the progress is dropped; otherwise the store would go back
            // to pending.
            if ((progress || queued) && !is_active(entry->status)) {
                ZV_WARN(log_target, "Transcription task {} is already completed, skipping progress update", update.request_id);
                co_return Result<void> {};
            }
            // Changed before the store is told, so is_active already sees the new status even if
            // sending the command fails.
            entry->status = std::move(update.status);
            co_return co_await write_status(*entry);
        }

        // Waits for room in the command queue; the entry may move meanwhile,
        // so what is sent is copied first.
        asio::awaitable<Result<void>> write_status(TranscriptionTask const& entry)
        {
            GenericCommand command { Kind(Kind::MediaTranscriptionStatusUpdate { store_status(entry.status) }),
                store::Scope(store::MediaScope { .media_id = entry.media_id, .project_id = entry.project_id }) };
            co_return co_await m_commands.send(std::move(command));
        }

        store_manager::StoreManager m_store_manager;
        TranscriptionModels m_models;
        std::shared_ptr<TranscriptionTasks> m_tasks;
        CommandSender m_commands;
        // Copied into each runner and forwarder as their way back to the loop.
        TranscriptionActorHandle m_self;
        rt::Receiver<TranscriptionActorRequest> m_inbox;
        rt::CancellationToken m_shutdown;
        FollowFolders m_follow_folders;
        // Set when run() starts, not in the constructor.
        rt::Executor m_executor;
        // enqueue appends and update_status changes the status in place; nothing is erased, so
        // lookups also pass over the finished entries.
        std::vector<TranscriptionTask> m_entries;
    };

    // Owns the actor while it runs, as spawn gives its pointer away. The actor is destroyed before
    // `stopped` is cancelled, so whoever waits on that token finds its queue end and entries
    // already released.
    asio::awaitable<void> run_actor(std::shared_ptr<Actor> actor, rt::CancellationToken stopped)
    {
        co_await actor->run();
        actor.reset();
        stopped.cancel();
    }

}

// Decides three things at once: whether a media may be scheduled again, whether an entry can be
// cancelled, and whether progress is still accepted. A new status has to be placed on the right
// side here.
bool is_active(TranscriptionTaskStatus const& status)
{
    return std::holds_alternative<task_status::Queued>(status) || std::holds_alternative<task_status::Running>(status);
}

// The store has no separate queued state: `Queued` becomes `Pending` without progress, while
// `Running` at 0.4 becomes `Pending` with 0.4, so a reader can still tell them apart.
store::TranscriptionStatus store_status(TranscriptionTaskStatus const& status)
{
    using Status = store::TranscriptionStatus;
    if (std::holds_alternative<task_status::Queued>(status))
        return Status(Status::Pending { std::nullopt });
    if (auto const* running = std::get_if<task_status::Running>(&status))
        return Status(Status::Pending { running->progress });
    if (auto const* success = std::get_if<task_status::Success>(&status))
        return Status(Status::Success { success->transcription });
    if (auto const* failed = std::get_if<task_status::Failed>(&status))
        return Status(Status::Failed { failed->error });
    // Reached by elimination, so a status added to the variant without a branch above would be
    // stored as cancelled.
    return Status(Status::Cancelled {});
}

std::string describe(TranscriptionActorRequest const& request)
{
    if (auto* r = std::get_if<request::TranscribePendingMedias>(&request))
        return fmt::format("transcribe pending medias of project {}", r->project_id);
    if (auto* r = std::get_if<request::TranscribeMedias>(&request))
        return fmt::format("transcribe {} medias of project {}", r->media_ids.size(), r->project_id);
    if (auto* r = std::get_if<request::CancelTranscriptions>(&request))
        return fmt::format("cancel transcriptions of {} medias of project {}", r->media_ids.size(), r->project_id);
    if (auto* r = std::get_if<request::UpdateTaskStatus>(&request))
        return fmt::format("update the status of task {}", r->request_id);
    // The one alternative left; a new request type without a branch would be described as this
    // one.
    return "cancel all transcriptions";
}

asio::awaitable<Result<void>> TranscriptionActorHandle::send(TranscriptionActorRequest request) const
{
    co_return co_await m_requests.send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::transcribe_pending_medias(std::string project_id) const
{
    TranscriptionActorRequest request = request::TranscribePendingMedias { std::move(project_id) };
    co_return co_await m_requests.send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::transcribe_medias(
    std::string project_id, std::vector<std::string> media_ids) const
{
    TranscriptionActorRequest request = request::TranscribeMedias { std::move(project_id), std::move(media_ids) };
    co_return co_await m_requests.send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::cancel_transcriptions(
    std::string project_id, std::vector<std::string> media_ids) const
{
    TranscriptionActorRequest request = request::CancelTranscriptions { std::move(project_id), std::move(media_ids) };
    co_return co_await m_requests.send(std::move(request));
}

asio::awaitable<Result<void>> TranscriptionActorHandle::cancel_all_transcriptions() const
{
    TranscriptionActorRequest request = request::CancelAllTranscriptions {};
    co_return co_await m_requests.send(std::move(request));
}

// Called by the runner and the forwarder. While the queue is full the forwarder waits here and
// reads no updates, so it may fall behind its subscription and end; the final status does not
// depend on it, since the runner sends that itself.
asio::awaitable<Result<void>> TranscriptionActorHandle::update_task_status(
    TaskRequestId request_id, TranscriptionTaskStatus status) const
{
    TranscriptionActorRequest request = request::UpdateTaskStatus { request_id, std::move(status) };
    co_return co_await m_requests.send(std::move(request));
}

TranscriptionModels TranscriptionModels::application(module::ModuleActorHandle module)
{
    TranscriptionModels models;
    // A coroutine lambda reads its captures through the lambda object, so this function must
    // outlive the wait for the path. It does, as enqueue awaits it from the actor's own
    // `m_models`.
    models.whisper_model = [module]() -> asio::awaitable<Result<fs::path>> {
        constexpr auto kind = module::ModuleKind::WhisperModelGgmlSmallQ5;
        auto path = co_await module.get_module_path(kind);
        // The added context names the model, and it becomes part of the text that fail_unscheduled
        // shows for the medias.
        co_return std::move(path).context(fmt::format("Failed to get the speech model {}", module::to_string(kind)));
    };
    models.silero_vad_model = [] { return util::directory::resource_path("silero_vad.onnx"); };
    // Derives from the media what its file should be and checks the file against that, so enqueue
    // needs to know nothing of the rules.
    models.check_recording = [](fs::path const& path, store::Media const& media) -> Result<void> {
        ZV_TRY_VOID(zevrat::tasks::check_recording(path, zevrat::tasks::expectation_of(media)));
        return {};
    };
    return models;
}

TranscriptionActorHandle TranscriptionActor::init(rt::Executor const& executor, store_manager::StoreManager store_manager,
    module::ModuleActorHandle module, std::shared_ptr<TranscriptionTasks> tasks, CommandSender commands,
    FollowFolders follow_folders)
{
    // The empty braces give the loop a token of its own that no caller holds.
    return spawn(executor, std::move(store_manager), TranscriptionModels::application(std::move(module)),
        std::move(tasks), std::move(commands), {}, std::move(follow_folders));
}

TranscriptionActorHandle TranscriptionActor::spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
    TranscriptionModels models, std::shared_ptr<TranscriptionTasks> tasks, CommandSender commands,
    rt::CancellationToken shutdown, FollowFolders follow_folders)
{
    // The queue exists before the loop starts, so requests sent through the returned handle right
    // away wait in it.
    auto [requests, inbox] = rt::bounded<TranscriptionActorRequest>(TranscriptionActorHandle::request_capacity);
    rt::CancellationToken stopped;
    // Built before the actor, which keeps a copy for its runners and forwarders. The handle and
    // run_actor share one `stopped` token, which is how the end of the loop becomes visible to
    // holders of the handle.
    TranscriptionActorHandle handle(std::move(requests), stopped);
    auto actor = std::make_shared<Actor>(std::move(store_manager), std::move(models), std::move(tasks),
        std::move(commands), handle, std::move(inbox), std::move(shutdown), std::move(follow_folders));
    rt::spawn(executor, "transcription-actor", run_actor(std::move(actor), stopped));
    return handle;
}

}
