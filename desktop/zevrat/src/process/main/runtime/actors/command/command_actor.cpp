#include "process/main/runtime/actors/command/command_actor.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

#include <chrono>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    constexpr char const* target = "zevrat::process::main::runtime::actors::command";
    using Kind = store::commands::CommandKind;

    void spawn_stand_in(CommandActorContext const& context, GenericCommand const& command)
    {
        spawn_handler(context.executor, command.kind.name(), not_available_yet(command));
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
                analytics::track({ std::string(*name), {} });

            auto started = clock.now();
            auto handled = dispatch_pre_store(context, command);
            if (handled.is_error()) {
                ZV_ERROR(target, "Failed to handle command: {}", handled.error().to_string());
                continue;
            }
            if (auto warning = slow_dispatch_warning("Effect handler", command.kind.name(), clock.now() - started))
                ZV_WARN(target, "{}", *warning);
            if (handled.value())
                continue;

            auto applied = co_await context.store_manager.handle_command(command);
            if (applied.is_error()) {
                ZV_ERROR(target, "Failed to handle command: {}", applied.error().to_string());
                continue;
            }

            started = clock.now();
            dispatch_post_store(context, command);
            if (auto warning
                = slow_dispatch_warning("Effect handler (post-store)", command.kind.name(), clock.now() - started))
                ZV_WARN(target, "{}", *warning);
        }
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

asio::awaitable<Result<void>> not_available_yet(GenericCommand command)
{
    co_return Error(fmt::format("{} is not available yet: {}", command.kind.name(), store::commands::debug_text(command)));
}

void spawn_handler(rt::Executor const& executor, std::string_view kind, asio::awaitable<Result<void>> handler)
{
    auto wrapper = [](asio::awaitable<Result<void>> handler) -> asio::awaitable<void> {
        auto result = co_await std::move(handler);
        if (result.is_error())
            ZV_ERROR(target, "Failed to dispatch command: {}", result.error().message());
    };
    rt::spawn(executor, fmt::format("dispatch {}", kind), wrapper(std::move(handler)));
}

std::optional<std::string_view> analytics_event(GenericCommand const& command)
{
    auto const& kind = command.kind;
    if (kind.is<Kind::RequestProjectExportVideo>())
        return "project.export_video.requested";
    if (kind.is<Kind::RequestProjectExportTimelineDialogOpen>())
        return "project.export_timeline.dialog.open";
    if (kind.is<Kind::RequestProjectExportRecordingsDialogOpen>())
        return "project.export_recordings.dialog.open";
    if (kind.is<Kind::FeedbackReportingDialogOpen>())
        return "feedback.dialog.open";
    if (kind.is<Kind::RequestFeedbackReportingSend>())
        return "feedback.send.requested";
    if (auto const* update = kind.get_if<Kind::FeedbackReportingStatusUpdate>(); update && update->status) {
        if (update->status->is<store::FeedbackReportingStatus::Success>())
            return "feedback.send.succeeded";
        if (update->status->is<store::FeedbackReportingStatus::Failure>())
            return "feedback.send.failed";
    }
    return std::nullopt;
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
    auto const& kind = command.kind;
    if (kind.is<Kind::ProjectSourceBindingUpdate>()) {
        if (!command.scope || !command.scope->project_id()) {
            ZV_ERROR(target, "No project scope in project source binding update command");
            return;
        }
        spawn_stand_in(context, command);
        return;
    }
    if (kind.is<Kind::RequestCheckForUpdates>() || kind.is<Kind::RequestUpdate>()
        || kind.is<Kind::SettingsPlaybackQualityUpdate>()
        || kind.is<Kind::RequestSettingsTeleprompterTransparencyUpdate>())
        spawn_stand_in(context, command);
}

}
