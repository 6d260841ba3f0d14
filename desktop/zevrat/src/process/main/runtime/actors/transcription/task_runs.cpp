// The two tasks that run beside the actor for each scheduled media: the
// runner, which runs the media's request to its end and reports its one final
// status, and the progress forwarder, which turns each progress update into a
// `Running` status. Both report only through the actor's queue.

#include "process/main/runtime/actors/transcription/transcription_actor.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/task/typed.hpp>

namespace zevrat::process::main::runtime::actors::transcription {

namespace {


    // The status of a run that failed, and the text its record shows: the
    // task's own message when the task itself failed (so a worker's
    // "Failed to process: ..." reaches the store as it stands), else the
    // outermost message of the error.
    std::pair<TranscriptionTaskStatus, std::string> failure_status(Error const& error)
    {
        auto task_error = zevrat::task::task_error_of(error);
        if (task_error && task_error->kind == zevrat::task::TaskError::Kind::Cancelled)
            return { task_status::Cancelled {}, error.message() };
        if (task_error && task_error->kind == zevrat::task::TaskError::Kind::Other)
            return { task_status::Failed { task_error->message }, task_error->message };
        return { task_status::Failed { error.message() }, error.message() };
    }

}

asio::awaitable<void> TranscriptionActor::run_task(std::string media_id, std::shared_ptr<TranscriptionTasks> tasks,
    SharedTaskRequest request, TranscriptionActorHandle actor, TaskRequestId request_id)
{
    auto outcome = co_await tasks->run(std::move(request));
    TranscriptionTaskStatus status;
    if (outcome.is_error()) {
        auto [failed, shown] = failure_status(outcome.error());
        ZV_ERROR(log_target, "Transcription for media '{}' failed: {}", media_id, shown);
        status = std::move(failed);
    } else {
        ZV_INFO(log_target, "Transcription for media '{}' completed", media_id);
        status = task_status::Success { outcome.value()->transcription };
    }
    auto sent = co_await actor.update_task_status(request_id, std::move(status));
    if (sent.is_error())
        ZV_ERROR(log_target, "Failed to send transcription task status update: {}", sent.error().to_string());
}

asio::awaitable<void> TranscriptionActor::forward_updates(
    rt::BroadcastReceiver<SharedTaskUpdate> updates, TranscriptionActorHandle actor, TaskRequestId request_id)
{
    for (;;) {
        auto received = co_await updates.recv();
        if (std::holds_alternative<rt::Lagged>(received)) {
            ZV_ERROR(log_target, "Failed to receive transcription task update: lagged by {} updates",
                std::get<rt::Lagged>(received).missed);
            co_return;
        }
        if (std::holds_alternative<rt::Closed>(received)) {
            ZV_ERROR(log_target, "Failed to receive transcription task update: channel closed");
            co_return;
        }
        auto typed = zevrat::task::downcast_update<TranscribeMediaTask>(std::get<0>(std::move(received)));
        // The kind's updates are of this one type: anything else is a fault
        // of the framework, which ends this forwarder only.
        if (typed.is_error()) {
            ZV_ERROR(log_target, "Failed to cast transcription task update: {}", typed.error().to_string());
            co_return;
        }
        auto const& progress = std::get<zevrat::tasks::forms::transcribe_media_update::Progress>(typed.value());
        // A lost progress report is not worth a record: the next one follows.
        (void)co_await actor.update_task_status(request_id, task_status::Running { double(progress.percentage) });
    }
}

}
