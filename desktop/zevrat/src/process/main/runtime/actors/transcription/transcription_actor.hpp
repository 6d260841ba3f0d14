#pragma once

// The transcription actor decides which medias are transcribed and which
// transcriptions are cancelled. It keeps one entry per scheduled media (in
// scheduling order, never removed), submits one "transcribe_media" task per
// scheduling (priority `Low`, one at a time, every one in the same task
// worker) and writes each status change of an entry into the store as
// `media.transcription_status.update`, through the command queue. A media
// whose transcription cannot start (no voice-activity model, no speech model,
// a task the framework refuses) shows `Failed` with the reason, as do the
// medias after it in the same request, which are not tried.
//
// One task on the main runtime with a request queue of 512 and a shutdown
// token; it follows no broadcast and has no timer. It handles one request to
// its end before it takes the next, so while it waits (the store's read lock,
// the module actor's answer, a request id, a subscription, a cancel, room in
// the command queue) the queue waits too. Only that task touches the entries.
// For every scheduled media a runner and a progress forwarder run beside it
// (`task_runs.cpp`); they share nothing with it and report only through its
// queue. The `Queued` status of a new entry is applied by the actor itself
// while it schedules, never posted to its own queue (which may be full, and
// only the actor empties it). The handle only sends: requests carry no reply,
// and a caller learns only whether its request was queued.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/module/module_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/task/task.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::transcription {

namespace fs = std::filesystem;
using command::CommandSender;
using zevrat::task::SharedTaskRequest;
using zevrat::task::SharedTaskUpdate;
using zevrat::task::TaskRequestId;
using zevrat::tasks::transcribe_media::TranscribeMediaTask;

// The target of the actor's records and of its runners' and forwarders'.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::transcription";

// The actor's view of one task. `Queued` and `Running` are active, the
// others completed.
namespace task_status {
    struct Queued {
        bool operator==(Queued const&) const = default;
    };
    // The last fraction done the task reported, from 0 to 1.
    struct Running {
        double progress = 0;
        bool operator==(Running const&) const = default;
    };
    struct Success {
        store::Transcription transcription;
        bool operator==(Success const&) const = default;
    };
    struct Failed {
        std::string error;
        bool operator==(Failed const&) const = default;
    };
    struct Cancelled {
        bool operator==(Cancelled const&) const = default;
    };
}

using TranscriptionTaskStatus = std::variant<task_status::Queued, task_status::Running, task_status::Success,
    task_status::Failed, task_status::Cancelled>;

bool is_active(TranscriptionTaskStatus const& status);
// What the store shows for it: `Pending` (with the progress of `Running`),
// `Success`, `Failed` or `Cancelled`.
store::TranscriptionStatus store_status(TranscriptionTaskStatus const& status);

namespace request {
    struct TranscribePendingMedias {
        std::string project_id;
    };
    struct TranscribeMedias {
        std::string project_id;
        std::vector<std::string> media_ids;
    };
    struct CancelTranscriptions {
        std::string project_id;
        std::vector<std::string> media_ids;
    };
    struct CancelAllTranscriptions { };
    struct UpdateTaskStatus {
        TaskRequestId request_id = 0;
        TranscriptionTaskStatus status;
    };
}

using TranscriptionActorRequest = std::variant<request::TranscribePendingMedias, request::TranscribeMedias,
    request::CancelTranscriptions, request::CancelAllTranscriptions, request::UpdateTaskStatus>;

// "transcribe pending medias of project p", "cancel transcriptions of 2
// medias of project p", ...
std::string describe(TranscriptionActorRequest const&);

// Cheap to copy; every copy reaches the same actor. Each operation waits for
// room in the queue and fails with "channel closed" once the actor has
// ended; it does not wait for the work. A default handle reaches no actor.
class TranscriptionActorHandle {
public:
    static constexpr std::size_t request_capacity = 512;

    TranscriptionActorHandle() = default;
    // A handle over a queue whose receiving end the caller reads (tests).
    explicit TranscriptionActorHandle(rt::Sender<TranscriptionActorRequest> requests)
        : m_requests(std::move(requests))
    {
    }

    asio::awaitable<Result<void>> send(TranscriptionActorRequest request) const;

    asio::awaitable<Result<void>> transcribe_pending_medias(std::string project_id) const;
    asio::awaitable<Result<void>> transcribe_medias(std::string project_id, std::vector<std::string> media_ids) const;
    asio::awaitable<Result<void>> cancel_transcriptions(std::string project_id, std::vector<std::string> media_ids) const;
    asio::awaitable<Result<void>> cancel_all_transcriptions() const;
    asio::awaitable<Result<void>> update_task_status(TaskRequestId request_id, TranscriptionTaskStatus status) const;

    // Cancelled once the actor's loop has ended.
    rt::CancellationToken const& stopped() const { return m_stopped; }

private:
    friend class TranscriptionActor;
    TranscriptionActorHandle(rt::Sender<TranscriptionActorRequest> requests, rt::CancellationToken stopped)
        : m_requests(std::move(requests))
        , m_stopped(std::move(stopped))
    {
    }
    // Sending does not change the handle.
    mutable rt::Sender<TranscriptionActorRequest> m_requests;
    rt::CancellationToken m_stopped;
};

// The task framework as the actor and its runs use it: the task actor's
// handle in the application (`task_actor_tasks.hpp`), a fake in tests.
class TranscriptionTasks {
public:
    virtual ~TranscriptionTasks() = default;
    // A new request id and the request, priority `Low`; fails when the
    // arguments cannot be hashed.
    virtual asio::awaitable<Result<SharedTaskRequest>> create_request(TranscribeMediaTask::Args args) = 0;
    // The request's updates from now on.
    virtual asio::awaitable<Result<rt::BroadcastReceiver<SharedTaskUpdate>>> subscribe(TaskRequestId id) = 0;
    // Runs the request to its end; a cancellation comes back as the task
    // framework's `Cancelled` error.
    virtual asio::awaitable<Result<std::shared_ptr<TranscribeMediaTask::Result const>>> run(SharedTaskRequest request) = 0;
    virtual asio::awaitable<Result<void>> cancel(TaskRequestId id) = 0;
};

// The two model files a transcription needs.
struct TranscriptionModels {
    // The speech model's verified path; may wait for a download.
    std::function<asio::awaitable<Result<fs::path>>()> whisper_model;
    // The voice-activity model beside the executable.
    std::function<Result<fs::path>()> silero_vad_model;

    // Whether a media's file is its recording, as every reader checks it
    // (`tasks::check_recording`); the error names the file. Empty: taken
    // as it is.
    std::function<Result<void>(fs::path const&, store::Media const&)> check_recording;

    // The module actor's `WhisperModelGgmlSmallQ5` and the resource
    // "silero_vad.onnx", and the recordings' check.
    static TranscriptionModels application(module::ModuleActorHandle module);
};

// Follows the open projects' folders at once, so that the store names the
// medias' files where they are now (the project actor's listing); empty
// where no project actor runs.
using FollowFolders = std::function<asio::awaitable<void>()>;

class TranscriptionActor {
public:
    // The application's actor, over the module actor and the task actor's
    // handle (`task_actor_tasks`).
    static TranscriptionActorHandle init(rt::Executor const& executor, store_manager::StoreManager store_manager,
        module::ModuleActorHandle module, std::shared_ptr<TranscriptionTasks> tasks, CommandSender commands,
        FollowFolders follow_folders = {});

    // Starts the loop (detached) on `executor` and returns its handle. The
    // loop ends when `shutdown` is cancelled (the application's never is).
    // Each transcription request first has `follow_folders` run.
    static TranscriptionActorHandle spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
        TranscriptionModels models, std::shared_ptr<TranscriptionTasks> tasks, CommandSender commands,
        rt::CancellationToken shutdown = {}, FollowFolders follow_folders = {});

    // The runner of one request: runs it to its end and sends the one final
    // status. Started by the actor; nothing joins it.
    static asio::awaitable<void> run_task(std::string media_id, std::shared_ptr<TranscriptionTasks> tasks,
        SharedTaskRequest request, TranscriptionActorHandle actor, TaskRequestId request_id);
    // The progress forwarder of one request: each progress update becomes a
    // `Running` status, until the subscription ends or falls behind.
    static asio::awaitable<void> forward_updates(
        rt::BroadcastReceiver<SharedTaskUpdate> updates, TranscriptionActorHandle actor, TaskRequestId request_id);
};

}
