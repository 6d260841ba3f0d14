#include "process/main/runtime/actors/command/command_actor.hpp"
#include "process/main/runtime/actors/command/actor_requests.hpp"
#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/base/check.hpp>
#include <zevrat/error_reporting/error_reporting.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/generated/command_facts.hpp>

#include <chrono>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    constexpr char const* target = "zevrat::process::main::runtime::actors::command";

    namespace facts = store::commands::facts;

    // The follow-up of each kind whose facts say `store+task`: an overload for
    // the kind, here or in effect_handlers.hpp. A kind without one falls to
    // this template, and the build fails naming the kind.
    template<typename K>
    asio::awaitable<Result<void>> post_store_handler(
        CommandActorContext const&, GenericCommand const&, ScopeChecked const&, K const&)
    {
        static_assert(
            kind_without_handler<K>, "a command kind with a follow-up after the store has no handler overload");
    }

    asio::awaitable<Result<void>> dispatch_check_for_updates(actors::update::UpdateActorHandle update)
    {
        co_return co_await update.check_for_updates();
    }

    asio::awaitable<Result<void>> dispatch_update(actors::update::UpdateActorHandle update)
    {
        co_return co_await update.update();
    }

    asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const&, store::commands::CommandKind::RequestCheckForUpdates const&)
    {
        return dispatch_check_for_updates(context.update);
    }

    asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const&, store::commands::CommandKind::RequestUpdate const&)
    {
        return dispatch_update(context.update);
    }

    asio::awaitable<void> run(CommandActorContext context, CommandReceiver receiver, rt::CancellationToken cancel,
        rt::CancellationToken done)
    {
        auto clock = rt::clock_of(context.executor);
        for (;;) {
            auto event = co_await rt::select(receiver, cancel);
            if (event.index() == 1)
                break;
            auto& next = std::get<0>(event);
            if (!next) {
                ZV_ERROR(target, "External command channel closed");
                break;
            }
            GenericCommand const& command = *next;

            if (auto name = analytics_event(command))
                analytics::track(*name);

            auto started = clock.now();
            auto handled = dispatch_pre_store(context, command);
            if (handled.is_error()) {
                ZV_ERROR(target, "Failed to handle command: {}", log_value(handled.error().to_string()));
                error_reporting::capture_message(handled.error(), "error while handling command");
                continue;
            }
            if (auto warning = slow_dispatch_warning("Effect handler", command.kind.name(), clock.now() - started))
                ZV_WARN(target, "{}", *warning);
            if (handled.value())
                continue;

            auto applied = co_await context.store_manager.handle_command(command);
            if (applied.is_error()) {
                ZV_ERROR(target, "Failed to handle command: {}", log_value(applied.error().to_string()));
                error_reporting::capture_message(applied.error(), "error while handling command");
                continue;
            }

            started = clock.now();
            dispatch_post_store(context, command);
            if (auto warning
                = slow_dispatch_warning("Effect handler (post-store)", command.kind.name(), clock.now() - started))
                ZV_WARN(target, "{}", *warning);
        }
        // An open picker ends with the actor, so it cannot outlive the
        // program's exit.
        context.screen_picker->close();
        // `done` first: the shutdown learns of the end before the queue and the
        // context (and with them the handles) go.
        done.cancel();
    }

}

asio::awaitable<void> CommandActorHandle::shutdown() const
{
    m_cancel.cancel();
    co_await m_done.cancelled();
}

CommandActorHandle spawn(CommandActorContext context, CommandReceiver receiver)
{
    CommandActorHandle handle;
    auto executor = context.executor;
    rt::spawn(executor, "command-actor", run(std::move(context), std::move(receiver), handle.m_cancel, handle.m_done));
    return handle;
}

void outside_visited_kinds(GenericCommand const& command)
{
    auto message = fmt::format("{} is dispatched by its facts but not in their visitor", command.kind.name());
    check_failed(message.c_str(), __FILE__, __LINE__);
}

void spawn_handler(rt::Executor const& executor, std::string_view kind, asio::awaitable<Result<void>> handler)
{
    auto wrapper = [](asio::awaitable<Result<void>> handler) -> asio::awaitable<void> {
        auto result = co_await std::move(handler);
        if (result.is_error())
            ZV_ERROR(target, "Failed to dispatch command: {}", log_value(result.error().to_string()));
    };
    rt::spawn(executor, fmt::format("dispatch {}", kind), wrapper(std::move(handler)));
}

std::optional<std::string_view> analytics_event(GenericCommand const& command)
{
    return facts::analytics_event(command.kind);
}

std::optional<std::string> slow_dispatch_warning(std::string_view what, std::string_view kind, rt::Duration took)
{
    if (took <= std::chrono::milliseconds(10))
        return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    return fmt::format("{} for command '{}' took {}ms to complete", what, kind, ms);
}

void dispatch_post_store(CommandActorContext const& context, GenericCommand const& command)
{
    auto const& rule = facts::kind_facts[command.kind.index()];
    if (rule.dispatch != facts::Dispatch::StoreThenTask)
        return;
    // The store has applied the command already: a scope that does not fit
    // only keeps its follow-up from starting.
    auto checked = check_scope(rule, command);
    if (checked.is_error()) {
        ZV_ERROR(target, "{}", checked.error().message());
        return;
    }
    auto started = facts::visit_post_store_kinds(
        command.kind,
        [&](auto const& kind) { return post_store_handler(context, command, checked.value(), kind); },
        [&]() -> asio::awaitable<Result<void>> { outside_visited_kinds(command); });
    spawn_handler(context.executor, command.kind.name(), std::move(started));
}

}
