/*
 * Starts the exports of a project, follows each in a notification and cancels them by task id.
 * Each `begin_...` or `start_...` method copies the project, builds the task's arguments and
 * callbacks and passes them to `start`, which cleans the folder, creates the request and the
 * notification and then returns while the export still runs. Two spawned tasks carry on:
 * `forward_progress` moves the progress, and `run_export` waits for the result, then for the
 * progress task, and writes the final state. `StartedExports`, shared by the actor and the start
 * callbacks, remembers the kind of each request id, so a cancel command only reaches an export of
 * its own kind.
 */
#include "process/main/runtime/actors/export/export_actor.hpp"

#include "process/main/runtime/actors/export/left_behind.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/avbind/error.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/json.hpp>
#include <zevrat/store/lookup.hpp>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace zevrat::process::main::runtime::actors::exports {

namespace {

    constexpr char const* log_target = "zevrat::process::main::runtime::actors::export";

    using Kind = store::commands::CommandKind;
    using zevrat::task::TaskError;
    using zevrat::task::TaskPriority;

    // What tells the four exports apart, besides their task types.
    struct Texts {
        // Becomes the returned error when the project id is not in the store; no request or
        // notification exists at that point.
        char const* missing_project;
        // "project.export_video"; none for the development dump.
        char const* analytics;
        char const* first_title;
        char const* success_title;
        char const* failure_log;
        char const* final_update_failure;
        // This text and the next are read only by `forward_progress`, so an export started without
        // progress may leave both null.
        char const* progress_update_failure;
        char const* progress_end;
    };

    // The address of each of these objects also serves as the identity of its kind: `noted` stores
    // it and `cancel_of` compares it. A copy with the same texts would not match.
    constexpr Texts video_texts { "Project not found for export video command", "project.export_video",
        "Exporting video...", "Export complete",
        "Failed to run export video task: ", "Failed to update export video notification: ",
        "Failed to update export video notification progress: ", "Export video task updates channel closed" };
    constexpr Texts recordings_texts { "Project not found for export recordings command", "project.export_recordings",
        "Exporting recordings...", "Export complete",
        "Failed to run export recordings task: ", "Failed to update export recordings notification: ",
        "Failed to update export recordings notification progress: ", "Export recordings task updates channel closed" };
    constexpr Texts timeline_texts { "Project not found for export timeline command", "project.export_timeline",
        "Exporting timeline...", "Export complete",
        "Failed to run export timeline task: ", "Failed to update export timeline notification: ",
        "Failed to update export timeline notification progress: ", "Export timeline task updates channel closed" };
    // The null analytics name makes `track` do nothing. The last two are null because this export
    // has no cancel command, and so no progress task.
    constexpr Texts dev_texts { "Project not found for dev render timeline export command", nullptr,
        "Exporting render timeline (dev)...", "Render timeline export complete",
        "Failed to run dev render timeline export task: ", "Failed to update dev render timeline export notification: ",
        nullptr, nullptr };

    void track(Texts const& texts, std::string_view suffix)
    {
        // Joins name and suffix with a dot, as in "project.export_video.started".
        if (texts.analytics)
            analytics::track(std::string(texts.analytics) + "." + std::string(suffix));
    }

    // The project's copy and the encoder preference, read under one lock,
    // once the files of its medias that were away have been looked at
    // again (one put back since exports as the others).
    struct Snapshot {
        store::Project project;
        store::VideoEncoderKind encoder {};
    };

    asio::awaitable<Result<Snapshot>> copy_project(
        store_manager::StoreManager store, command::CommandSender commands, std::string project_id, char const* missing)
    {
        // Has to finish before the read below, so that the copy is taken after the files were
        // looked at again.
        co_await media::look_again(store, commands, media::recording_check(), project_id);
        auto state = store.state();
        std::optional<Snapshot> snapshot;
        {
            // The pointer found in the store is used only while this guard lives. The project is
            // copied inside the block, and the lock is gone before the coroutine returns, so the
            // export does not hold the store while it runs.
            auto guard = co_await state->read();
            auto const& root = guard->store.root;
            if (auto const* project = store::find_project(root, project_id))
                snapshot = Snapshot { *project, root.settings.preferred_video_encoder };
        }
        if (!snapshot)
            co_return Error(missing);
        co_return std::move(*snapshot);
    }

    // `delete_` is passed through as given: the "Cancel" action leaves it unset and the "Open in
    // Explorer" action sets it to true.
    store::NotificationAction action(std::string label, Kind command, std::optional<bool> delete_)
    {
        store::NotificationAction built;
        built.label = std::move(label);
        built.command = store::commands::GenericCommand { std::move(command) };
        built.delete_ = delete_;
        return built;
    }

    // What the failed export's notification tells the user: the body's own
    // message where it failed with one, else the failure's text; a media
    // library's failure in it in words ("No space left on device").
    std::string failure_description(Error const& failure)
    {
        // Not every failure carries a `TaskError`; one without it is described by its own text.
        auto const error = zevrat::task::task_error_of(failure);
        if (!error)
            return avbind::in_words(failure.to_string());
        switch (error->kind) {
        case TaskError::Kind::Other:
            return avbind::in_words(error->message);
        case TaskError::Kind::Crashed:
            return "The export's worker process crashed";
        case TaskError::Kind::Busy:
            return "No worker process was free to run the export";
        // Leaves the switch for the general text below. `run_export` words a cancellation itself
        // and does not come here with one.
        case TaskError::Kind::Cancelled:
            break;
        }
        return error->display();
    }

    // Runs `job` on the pool for blocking work; "background task failed"
    // when the job is lost.
    asio::awaitable<Result<void>> on_blocking_pool(std::function<Result<void>()> job)
    {
        // Set beforehand, so that this error remains when the wait throws. A job that ran replaces
        // it with its own result, error or not.
        Result<void> done = Error("background task failed");
        try {
            done = co_await rt::spawn_blocking(std::move(job));
        } catch (std::exception const&) {
        }
        co_return done;
    }

    // Removes what exports that did not end left in `folder` (one whose
    // worker was killed, or one of an earlier run) and, with a journal,
    // notes the folder there (made first, with `make`, when missing), so
    // that the next start finds what this one leaves if it is cut short too.
    // On the pool for blocking work.
    asio::awaitable<void> clean_export_folder(
        std::filesystem::path folder, std::optional<std::filesystem::path> journal, bool make)
    {
        // The job owns its folder and journal, because it runs on another thread than this
        // coroutine.
        auto job = [folder = std::move(folder), journal = std::move(journal), make]() -> Result<void> {
            std::error_code code;
            // The `error_code` overload does not throw; a folder that is missing or cannot be read
            // counts as no folder, and the sweep is skipped.
            if (std::filesystem::is_directory(folder, code)) {
                // A failed sweep is only logged, so the folder is still noted in the journal
                // below.
                auto found = zevrat::tasks::ReplacedFile::remove_left_behind(folder);
                if (found.is_error())
                    ZV_WARN(log_target, "Failed to remove the partial exports left in {}: {}", folder.string(),
                        found.error().to_string());
            }
            if (journal)
                ZV_TRY_VOID(note_export_folder(*journal, folder, make));
            return {};
        };
        auto done = co_await on_blocking_pool(std::move(job));
        // Logged and not returned: an export goes ahead even when its folder could not be cleaned
        // or noted.
        if (done.is_error())
            ZV_WARN(log_target, "Failed to note the export folder: {}", done.error().to_string());
    }

    // Removes what a failed export left in `folder` (a dead worker's
    // partial), and with a journal the folders made for it when they are
    // empty again. On the pool for blocking work.
    asio::awaitable<void> clean_after_failure(std::filesystem::path folder, std::optional<std::filesystem::path> journal)
    {
        // `folder` is copied here, not moved, because the warning after the job still names it.
        auto job = [folder, journal = std::move(journal)]() -> Result<void> {
            // With a journal the whole clean-up, made folders included, is left to
            // `remove_exports_left_behind`; the sweep below is for running without one.
            if (journal) {
                remove_exports_left_behind(*journal, std::chrono::milliseconds(0), folder);
                return {};
            }
            std::error_code code;
            if (std::filesystem::is_directory(folder, code))
                ZV_TRY_VOID(zevrat::tasks::ReplacedFile::remove_left_behind(folder));
            return {};
        };
        auto done = co_await on_blocking_pool(std::move(job));
        if (done.is_error())
            ZV_WARN(log_target, "Failed to remove the partial exports left in {}: {}", folder.string(),
                done.error().to_string());
    }

    // Runs the request to its end and turns the notification into its
    // outcome; a failure's message goes into its description. `open` gives
    // the command of the "Open in Explorer" action. The progress task ends once the run has closed the request's updates;
    // it is waited for first, so that no progress it still forwards lands on
    // the notification after its final state.
    template<typename T>
    asio::awaitable<void> run_export(task::TaskActorHandle tasks, command::CommandSender commands,
        zevrat::task::SharedTaskRequest request, std::string notification_id, Texts texts,
        std::function<Kind(typename T::Result const&)> open, std::optional<rt::JoinHandle<void>> progress,
        std::filesystem::path folder, std::optional<std::filesystem::path> journal)
    {
        // Suspends until the request has ended, whether it succeeded, failed or was cancelled;
        // everything after this line is the wind-up.
        auto result = co_await tasks.run<T>(std::move(request));
        if (progress)
            (void)co_await progress->join();
        // A worker that died mid-export left its partial behind.
        if (result.is_error())
            co_await clean_after_failure(folder, std::move(journal));
        notification::NotificationChanges changes;
        // Both outcomes clear the progress. The description is cleared too, and the failure branch
        // then sets its own text over it, so a success ends without one.
        changes.progress = notification::Clear {};
        changes.description = notification::Clear {};
        if (result.is_error()) {
            ZV_ERROR(log_target, "{}{}", texts.failure_log, result.error().to_string());
            // Runs for any error result, a cancelled one included, so a cancelled export sends
            // this event besides the "canceled" one from `cancel`.
            track(texts, "failed");
            auto const error = zevrat::task::task_error_of(result.error());
            // The error is tested first because a failure without a `TaskError` cannot be a
            // cancellation.
            bool const cancelled = error && error->kind == TaskError::Kind::Cancelled;
            // A cancel is what the user asked for: told as such, not as a
            // failure.
            changes.title = cancelled ? "Export cancelled" : "Export failed";
            changes.kind = cancelled ? store::NotificationKind::Info : store::NotificationKind::Failure;
            changes.description = cancelled ? std::string("The export was cancelled; nothing of it was kept.")
                                             : failure_description(result.error());
        } else {
            // Built only on success, as the folder to open may come from the task's result.
            auto opened = action("Open in Explorer", open(**result), true);
            track(texts, "succeeded");
            changes.title = texts.success_title;
            changes.kind = store::NotificationKind::Success;
            // The new list holds just this one action, in place of the "Cancel" the notification
            // was created with.
            changes.actions = std::vector<store::NotificationAction> { std::move(opened) };
        }
        auto updated = co_await notification::update(commands, notification_id, std::move(changes));
        // Nobody waits for this task's outcome, so an update that fails can only be logged.
        if (updated.is_error())
            ZV_WARN(log_target, "{}{}", texts.final_update_failure, updated.error().to_string());
    }

    // Moves the notification's progress with each update of the request
    // until its update channel closes (or this task falls behind it).
    template<typename T>
    asio::awaitable<void> forward_progress(command::CommandSender commands,
        rt::BroadcastReceiver<zevrat::task::SharedTaskUpdate> updates, std::string notification_id, Texts texts,
        std::function<std::optional<double>(typename T::Update const&)> fraction)
    {
        for (;;) {
            auto next = co_await updates.recv();
            // Null for anything but an update, which covers a closed channel as well as a receiver
            // that fell behind. In the second case the progress stands still until `run_export`
            // writes the final state.
            auto* update = std::get_if<zevrat::task::SharedTaskUpdate>(&next);
            if (!update) {
                ZV_INFO(log_target, "{}", texts.progress_end);
                co_return;
            }
            // An update that is not of this task's type ends the forwarding without a log line;
            // the export itself goes on.
            auto typed = zevrat::task::downcast_update<T>(*update);
            if (typed.is_error())
                co_return;
            auto progress = fraction(*typed);
            // The callback may decline an update, as the video export does for an invalid total
            // time. The notification then keeps its last value.
            if (!progress)
                continue;
            notification::NotificationChanges changes;
            changes.progress = *progress;
            changes.description = notification::Clear {};
            // Awaited before the next receive, so updates reach the notification in the order they
            // were sent.
            auto updated = co_await notification::update(commands, notification_id, std::move(changes));
            // One failed update does not end the loop; the next one tries again.
            if (updated.is_error())
                ZV_WARN(log_target, "{}{}", texts.progress_update_failure, updated.error().to_string());
        }
    }

    // The start every export shares, from building the request on.
    template<typename T>
    asio::awaitable<Result<void>> start(task::TaskActorHandle tasks, command::CommandSender commands,
        notification::WallClock clock, typename T::Args args, Texts texts,
        std::function<Kind(std::int32_t)> cancel_command, std::function<Kind(typename T::Result const&)> open,
        std::function<std::optional<double>(typename T::Update const&)> fraction, std::filesystem::path folder,
        std::optional<std::filesystem::path> journal, bool make_folder, std::function<void(std::uint64_t)> started)
    {
        // Comes before the request exists, so the folder is in the journal before this export can
        // write anything to it.
        co_await clean_export_folder(folder, journal, make_folder);
        ZV_CO_TRY(auto request, co_await tasks.create_request<T>(std::move(args), TaskPriority::High));
        // Records the id before the notification with its "Cancel" action is created, so a cancel
        // sent from there finds the id in `StartedExports`.
        started(request->id);
        std::optional<rt::BroadcastReceiver<zevrat::task::SharedTaskUpdate>> updates;
        std::vector<store::NotificationAction> actions;
        std::optional<double> first_progress;
        // An empty function tests false. Without a cancel command the export gets no subscription,
        // no "Cancel" action and no progress value.
        if (cancel_command) {
            // Subscribed before `run_export` is spawned below, so the receiver is in place before
            // the request runs.
            updates = co_await tasks.subscribe(request->id);
            // The cancel command carries a signed 32-bit id, so the range is checked before the
            // cast: 2147483647 passes, while 2147483648 ends the start here, before any
            // notification is shown.
            if (request->id > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                co_return Error(fmt::format("Task request id {} does not fit a signed 32-bit number", request->id));
            actions.push_back(action("Cancel", cancel_command(std::int32_t(request->id)), std::nullopt));
            // Shows an empty progress from the start, until the first update arrives.
            first_progress = 0.0;
        }
        notification::NewNotification notice;
        notice.title = texts.first_title;
        notice.kind = store::NotificationKind::Info;
        notice.progress = first_progress;
        notice.foreground = true;
        notice.closeable = true;
        notice.actions = std::move(actions);
        // Both tasks below need this id. If the notification cannot be created, the method returns
        // here and the request is not run.
        ZV_CO_TRY(auto notification_id, co_await notification::create(commands, std::move(notice), clock));

        auto executor = co_await asio::this_coro::executor;
        std::optional<rt::JoinHandle<void>> progress;
        // The receiver is moved into the task, which is its only reader from then on.
        if (updates)
            progress = rt::spawn(executor, "export progress",
                forward_progress<T>(commands, std::move(*updates), notification_id, texts, fraction));
        // The handle is not kept, so `start` returns while the export runs. Its success means
        // "started"; the outcome shows up only in the notification and the log.
        rt::spawn(executor, "export run",
            run_export<T>(tasks, commands, request, notification_id, texts, open, std::move(progress), std::move(folder),
                std::move(journal)));
        co_return Result<void> {};
    }

    std::string path_text(std::filesystem::path const& path)
    {
        return path.string();
    }

    asio::awaitable<Result<void>> cancel(task::TaskActorHandle tasks, std::int32_t task_id, Texts texts)
    {
        auto id = zevrat::task::task_request_id_from_i32(task_id);
        if (id.is_error())
            co_return id.error().context("unable to convert task id from command to TaskRequestId");
        // A refused cancel returns here, so "canceled" is tracked only when the task actor
        // accepted it.
        ZV_CO_TRY_VOID(co_await tasks.cancel(*id));
        track(texts, "canceled");
        co_return Result<void> {};
    }

}

// The kind each export was started as, by its task request id.
struct StartedExports {
    // Guards `kinds`, which is written when an export starts and read when a cancel comes in.
    std::mutex mutex;
    // Entries stay after an export has ended. A late cancel therefore passes the kind check, and
    // the task actor decides what to answer.
    std::map<std::uint64_t, Texts const*> kinds;
};

namespace {

    // Takes `texts` by reference because its address is what gets stored; by value, the pointer
    // would dangle and match no kind.
    std::function<void(std::uint64_t)> noted(std::shared_ptr<StartedExports> started, Texts const& texts)
    {
        // Holds the shared pointer, so the map outlives the actor for as long as this callback
        // exists.
        return [started = std::move(started), kind = &texts](std::uint64_t id) {
            std::lock_guard lock(started->mutex);
            started->kinds[id] = kind;
        };
    }

    // A cancel of an id no export of this kind was started under cancels
    // nothing, as for an id nothing runs under.
    asio::awaitable<Result<void>> cancel_of(task::TaskActorHandle tasks, std::shared_ptr<StartedExports> started,
        std::int32_t task_id, Texts const& texts)
    {
        // A negative id skips the lookup and goes on to `cancel`, whose conversion to a request id
        // deals with it.
        bool of_kind = task_id < 0;
        if (!of_kind) {
            // Held for the lookup only; the block ends before the `co_await` below, so no thread
            // blocks on the mutex while the cancel is under way.
            std::lock_guard lock(started->mutex);
            auto found = started->kinds.find(std::uint64_t(task_id));
            // If id 7 was started as a video export, a recordings cancel for 7 finds
            // `&video_texts`, not `&recordings_texts`, and answers "Task not found: 7".
            of_kind = found != started->kinds.end() && found->second == &texts;
        }
        if (!of_kind)
            co_return Error(fmt::format("Task not found: {}", task_id));
        co_return co_await cancel(std::move(tasks), task_id, texts);
    }

}

// Without a `journal`, export folders are still swept, but none is noted for a later start.
ExportActor::ExportActor(store_manager::StoreManager store, task::TaskActorHandle tasks,
    command::CommandSender commands, notification::WallClock clock, std::optional<std::filesystem::path> journal)
    : m_store(std::move(store))
    , m_tasks(std::move(tasks))
    , m_commands(std::move(commands))
    , m_clock(std::move(clock))
    , m_journal(std::move(journal))
    , m_started(std::make_shared<StartedExports>())
{
}

// The coroutine reads the actor's members after it has been suspended, so the actor must live
// until this returns. The tasks spawned by `start` work on copies and do not need it.
asio::awaitable<Result<void>> ExportActor::begin_video_export(
    std::string project_id, std::filesystem::path output_path) const
{
    using T = zevrat::tasks::export_video::ExportVideoTask;
    ZV_INFO(log_target, "Starting video export for project {} in path {}", project_id, output_path.string());
    // Sent before the project is looked up, so a start that fails on a missing project is counted
    // as well.
    track(video_texts, "started");
    ZV_CO_TRY(auto snapshot, co_await copy_project(m_store, m_commands, project_id, video_texts.missing_project));
    T::Args args(
        zevrat::tasks::forms::ExportVideoTaskArgs { std::move(snapshot.project), output_path, snapshot.encoder });
    // The commands the export sends: its cancellation and, once the file is
    // written, opening its folder.
    std::function<Kind(std::int32_t)> cancel_command
        = [](std::int32_t id) { return Kind(Kind::RequestProjectExportVideoCancel { id }); };
    // Captures the path by value, since it is called when the export has succeeded, long after
    // this method has returned.
    std::function<Kind(T::Result const&)> open
        = [output_path](T::Result const&) { return Kind(Kind::RequestOpenFileInFolder { path_text(output_path) }); };
    std::function<std::optional<double>(T::Update const&)> fraction
        = [](T::Update const& update) -> std::optional<double> {
        // Throws when the update holds another alternative, so a new kind of update needs its own
        // case here.
        auto const& progress = std::get<zevrat::tasks::forms::export_video_update::Progress>(update);
        // Written as a negated comparison so that NaN is caught along with zero and negative
        // totals; a plain `<= 0.0` would let NaN through to the division.
        if (!(progress.total_time > 0.0)) {
            ZV_WARN(log_target, "Received invalid total time for export video task update");
            return std::nullopt;
        }
        // With 3 of 12 seconds done this is 0.25. The value is not clamped, so a time beyond the
        // total gives more than 1.
        return progress.time / progress.total_time;
    };
    // The output is a file, so its parent is the folder to clean and note, and `false` keeps a
    // missing one from being made.
    co_return co_await start<T>(m_tasks, m_commands, m_clock, std::move(args), video_texts, std::move(cancel_command),
        std::move(open), std::move(fraction), output_path.parent_path(), m_journal, false,
        noted(m_started, video_texts));
}

asio::awaitable<Result<void>> ExportActor::begin_recordings_export(
    std::string project_id, std::filesystem::path output_dir, store::ExportRecordingsOptions options) const
{
    using T = zevrat::tasks::export_recordings::ExportRecordingsTask;
    ZV_INFO(log_target, "Starting recordings export for project {} in path {} with options {}", project_id,
        output_dir.string(), store::store_debug_text(options));
    track(recordings_texts, "started");
    ZV_CO_TRY(auto snapshot, co_await copy_project(m_store, m_commands, project_id, recordings_texts.missing_project));
    T::Args args(zevrat::tasks::forms::ExportRecordingsTaskArgs {
        std::move(snapshot.project), output_dir, options, snapshot.encoder });
    std::function<Kind(std::int32_t)> cancel_command
        = [](std::int32_t id) { return Kind(Kind::RequestProjectExportRecordingsCancel { id }); };
    // Opens the folder named in the task's result, not `output_dir`, so it follows wherever the
    // task reports to have written.
    std::function<Kind(T::Result const&)> open
        = [](T::Result const& result) { return Kind(Kind::RequestOpenFolder { path_text(result.export_dir) }); };
    std::function<std::optional<double>(T::Update const&)> fraction
        = [](T::Update const& update) -> std::optional<double> {
        // Handed on unchanged as the notification's progress.
        return std::get<zevrat::tasks::forms::export_recordings_update::Progress>(update).percentage;
    };
    // The output is itself a folder here, and `true` lets it be made when it is missing, so that
    // it can be noted in the journal.
    co_return co_await start<T>(m_tasks, m_commands, m_clock, std::move(args), recordings_texts,
        std::move(cancel_command), std::move(open), std::move(fraction), output_dir, m_journal, true,
        noted(m_started, recordings_texts));
}

asio::awaitable<Result<void>> ExportActor::begin_timeline_export(
    std::string project_id, std::filesystem::path output_dir, store::ExportTimelineOptions options) const
{
    using T = zevrat::tasks::export_timeline::ExportTimelineTask;
    ZV_INFO(log_target, "Starting timeline export for project {} in path {} with options {}", project_id,
        output_dir.string(), store::store_debug_text(options));
    track(timeline_texts, "started");
    ZV_CO_TRY(auto snapshot, co_await copy_project(m_store, m_commands, project_id, timeline_texts.missing_project));
    // The snapshot's encoder preference is not passed on; this task takes only the project and the
    // folder.
    T::Args args(zevrat::tasks::forms::ExportTimelineTaskArgs { std::move(snapshot.project), output_dir });
    std::function<Kind(std::int32_t)> cancel_command
        = [](std::int32_t id) { return Kind(Kind::RequestProjectExportTimelineCancel { id }); };
    std::function<Kind(T::Result const&)> open
        = [](T::Result const& result) { return Kind(Kind::RequestOpenFolder { path_text(result.export_dir) }); };
    std::function<std::optional<double>(T::Update const&)> fraction
        = [](T::Update const& update) -> std::optional<double> {
        return std::get<zevrat::tasks::forms::export_timeline_update::Progress>(update).percentage;
    };
    co_return co_await start<T>(m_tasks, m_commands, m_clock, std::move(args), timeline_texts,
        std::move(cancel_command), std::move(open), std::move(fraction), output_dir, m_journal, true,
        noted(m_started, timeline_texts));
}

asio::awaitable<Result<void>> ExportActor::start_dev_export(
    std::string project_id, std::filesystem::path output_path) const
{
    using T = zevrat::tasks::dev_export_render_timeline::DevExportRenderTimelineTask;
    ZV_INFO(
        log_target, "Starting dev render timeline export for project {} in path {}", project_id, output_path.string());
    ZV_CO_TRY(auto snapshot, co_await copy_project(m_store, m_commands, project_id, dev_texts.missing_project));
    T::Args args(zevrat::tasks::forms::DevExportRenderTimelineTaskArgs { std::move(snapshot.project), output_path });
    // Left empty on purpose of its meaning in `start`: no "Cancel" action, no subscription and no
    // progress.
    std::function<Kind(std::int32_t)> no_cancel;
    std::function<Kind(T::Result const&)> open
        = [output_path](T::Result const&) { return Kind(Kind::RequestOpenFileInFolder { path_text(output_path) }); };
    // Also empty, and not called, because `start` spawns `forward_progress` only for an export
    // with a cancel command.
    std::function<std::optional<double>(T::Update const&)> no_progress;
    // The id is noted under `dev_texts`, which none of the cancel methods below compares with, so
    // each of them answers "Task not found" for it.
    co_return co_await start<T>(m_tasks, m_commands, m_clock, std::move(args), dev_texts, std::move(no_cancel),
        std::move(open), std::move(no_progress), output_path.parent_path(), m_journal, false,
        noted(m_started, dev_texts));
}

// Not a coroutine itself: it returns the one from `cancel_of`, which holds its own copies of the
// task handle and the shared map. The actor may therefore be gone by the time the result is
// awaited. The same goes for the two methods below.
asio::awaitable<Result<void>> ExportActor::cancel_export_video(std::int32_t task_id) const
{
    return cancel_of(m_tasks, m_started, task_id, video_texts);
}

asio::awaitable<Result<void>> ExportActor::cancel_export_recordings(std::int32_t task_id) const
{
    return cancel_of(m_tasks, m_started, task_id, recordings_texts);
}

asio::awaitable<Result<void>> ExportActor::cancel_export_timeline(std::int32_t task_id) const
{
    return cancel_of(m_tasks, m_started, task_id, timeline_texts);
}

}
