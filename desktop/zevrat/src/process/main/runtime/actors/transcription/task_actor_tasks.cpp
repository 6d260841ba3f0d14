/*
 * Binds the task actor's handle to the TranscriptionTasks interface: each virtual call goes
 * straight to the handle, with TranscribeMediaTask filled in wherever the handle needs a task
 * type. The wrapper adds no state beyond the handle, and the factory returns it as the interface,
 * so its users depend on neither the class nor the task actor.
 */
#include "process/main/runtime/actors/transcription/task_actor_tasks.hpp"

namespace zevrat::process::main::runtime::actors::transcription {

namespace {

    class TaskActorTasks final : public TranscriptionTasks {
    public:
        explicit TaskActorTasks(task::TaskActorHandle tasks)
            : m_tasks(std::move(tasks))
        {
        }
        asio::awaitable<Result<SharedTaskRequest>> create_request(TranscribeMediaTask::Args args) override
        {
            // The priority is fixed here because the interface has no parameter for it.
            co_return co_await m_tasks.create_request<TranscribeMediaTask>(std::move(args), zevrat::task::TaskPriority::Low);
        }
        asio::awaitable<Result<rt::BroadcastReceiver<SharedTaskUpdate>>> subscribe(TaskRequestId id) override
        {
            auto receiver = co_await m_tasks.subscribe(id);
            co_return Result<rt::BroadcastReceiver<SharedTaskUpdate>>(std::move(receiver));
        }
        asio::awaitable<Result<std::shared_ptr<TranscribeMediaTask::Result const>>> run(SharedTaskRequest request) override
        {
            co_return co_await m_tasks.run<TranscribeMediaTask>(std::move(request));
        }
        asio::awaitable<Result<void>> cancel(TaskRequestId id) override { co_return co_await m_tasks.cancel(id); }

    private:
        task::TaskActorHandle m_tasks;
    };

}

std::shared_ptr<TranscriptionTasks> task_actor_tasks(task::TaskActorHandle tasks)
{
    return std::make_shared<TaskActorTasks>(std::move(tasks));
}

}
