/*
 * Drives one detached coroutine that runs a check at its start and again after each refresh
 * request or timer deadline, and that ends on shutdown, on a closed queue or on the first failed
 * check. A check runs the task, compares the answer with the one before and sends a store command
 * when they differ. The handle reaches the loop through the queue alone; its permission requests
 * go straight to the task actor and share nothing with the loop.
 */
#include "process/main/runtime/actors/permission/permission_actor.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/json.hpp>

#include <optional>

namespace zevrat::process::main::runtime::actors::permission {

// Named, not anonymous: unity builds put this file beside others.
namespace permission_checks {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using Answer = tasks::forms::CheckPermissionsTaskResult;

    // Compares flag by flag, so a flag added to the task's answer has to be added here too, or a
    // change in it alone would not reach the store.
    bool same(Answer const& a, Answer const& b)
    {
        return a.camera == b.camera && a.microphone == b.microphone && a.screen == b.screen
            && a.accessibility == b.accessibility;
    }

    struct Checker {
        task::TaskActorHandle tasks;
        command::CommandSender commands;
        // Empty until the first answer, which therefore counts as a change whatever its flags are.
        std::optional<Answer> last;

        // One check: the task's answer, and the store told when it changed.
        asio::awaitable<Result<void>> check()
        {
            using Task = tasks::check_permissions::CheckPermissionsTask;
            ZV_CO_TRY(auto request,
                co_await tasks.create_request<Task>(Task::Args {}, zevrat::task::TaskPriority::Critical));
            ZV_CO_TRY(auto result, co_await tasks.run<Task>(std::move(request)));
            Answer answer = result->form();
            bool const changed = !last || !same(*last, answer);
            // Kept before the command is sent: a failed send ends the loop, so this answer is not
            // compared again.
            last = answer;
            if (!changed)
                co_return Result<void> {};
            // Filled by position, with accessibility before screen, which is not the order that
            // `same` compares in.
            store::Permissions permissions { true, answer.camera, answer.microphone, answer.accessibility,
                answer.screen };
            ZV_INFO(log_target, "Permissions changed: {}", store::store_debug_text(permissions));
            GenericCommand update { CommandKind(CommandKind::AppPermissionsUpdate { permissions }) };
            co_return co_await commands.send(std::move(update));
        }
    };

    class TaskRequests final : public PermissionRequests {
    public:
        explicit TaskRequests(task::TaskActorHandle tasks)
            : m_tasks(std::move(tasks))
        {
        }
        asio::awaitable<Result<void>> request(RequestPermissionsTaskArgs kind) const override
        {
            using Task = tasks::request_permissions::RequestPermissionsTask;
            // The coroutine works on its own copy of the handle, so the member is not read again
            // after a suspension.
            auto tasks = m_tasks;
            ZV_CO_TRY(auto request,
                co_await tasks.create_request<Task>(Task::Args(std::move(kind)), zevrat::task::TaskPriority::Critical));
            ZV_CO_TRY_VOID(co_await tasks.run<Task>(std::move(request)));
            co_return Result<void> {};
        }

    private:
        task::TaskActorHandle m_tasks;
    };

    asio::awaitable<Result<void>> run(
        Checker checker, rt::Receiver<RefreshPermissions> requests, rt::CancellationToken shutdown)
    {
        ZV_CO_TRY_VOID(co_await checker.check());
        // The first tick is due at once; each later one a period after the
        // previous deadline, however long the checks took meanwhile.
        auto next_tick = co_await rt::now();
        for (;;) {
            // The event's index follows the order of these arguments: a refresh, the timer, the
            // shutdown.
            auto event = co_await rt::select(requests, rt::Timeout::at(next_tick), shutdown);
            switch (event.index()) {
            case 0:
                if (!std::get<0>(event))
                    co_return Result<void> {}; // every handle is gone
                break;
            case 1:
                // Counted from the deadline, not from now. If the check at 0 s takes 25 s, the
                // ticks for 10 s and 20 s are both due at once, and the loop then waits for 30 s.
                next_tick += check_period;
                break;
            default:
                co_return Result<void> {};
            }
            ZV_CO_TRY_VOID(co_await checker.check());
        }
    }

}

asio::awaitable<Result<void>> PermissionActorHandle::refresh() const
{
    auto sender = m_requests;
    if (!sender)
        co_return Error("channel closed");
    co_return co_await sender.send(RefreshPermissions {});
}

asio::awaitable<Result<void>> PermissionActorHandle::request_permissions(RequestPermissionsTaskArgs kind) const
{
    if (!m_tasks)
        co_return Error("the task actor is not running");
    // The copy keeps the shared object alive while its request runs, even if this handle goes
    // meanwhile.
    auto tasks = m_tasks;
    co_return co_await tasks->request(std::move(kind));
}

PermissionActorHandle PermissionActor::spawn(rt::Executor const& executor, task::TaskActorHandle tasks,
    command::CommandSender commands, rt::CancellationToken shutdown)
{
    auto [sender, receiver] = rt::bounded<RefreshPermissions>(request_capacity);
    // The lambda captures nothing and takes its state as parameters, so the coroutine's frame owns
    // that state once `spawn` has returned and `loop` is gone.
    auto loop = [](permission_checks::Checker checker, rt::Receiver<RefreshPermissions> requests,
                    rt::CancellationToken shutdown) -> asio::awaitable<void> {
        auto ended = co_await permission_checks::run(std::move(checker), std::move(requests), std::move(shutdown));
        if (ended.is_error())
            ZV_ERROR(log_target, "Failed to initialize permission actor: {}", ended.error().to_string());
    };
    rt::spawn(executor, "permission-actor",
        loop(permission_checks::Checker { tasks, std::move(commands), std::nullopt }, std::move(receiver),
            std::move(shutdown)));
    return PermissionActorHandle(std::make_shared<permission_checks::TaskRequests>(std::move(tasks)), std::move(sender));
}

}
