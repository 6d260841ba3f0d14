// The export dialogs, the export cancels and the development dump.
//
// Opening a dialog writes its first state (recordings: audio and video
// merged; timeline: DaVinci XML with layouts) into the project, whatever the
// user chose last time. A cancel asks the task actor to cancel the request
// by the id the export's notification carried; the export's run task then
// turns the notification into "Export cancelled". The development dump asks
// for a file with no type filter and hands it to the export actor; a
// cancelled dialog is only a warning.

#include "process/main/runtime/actors/command/project_handlers.hpp"

#include "process/main/runtime/actors/command/export_handlers.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    using CancelExport = asio::awaitable<Result<void>> (exports::ExportActor::*)(std::int32_t) const;

    asio::awaitable<Result<void>> dispatch_project_export_recordings_dialog_open(
        CommandSender commands, std::string project_id)
    {
        store::ExportRecordingsDialog dialog;
        dialog.options.merge_audio_and_video = true;
        Kind update = Kind::ProjectExportRecordingsDialogUpdate { dialog };
        std::optional<store::Scope> scope = store::Scope(store::ProjectScope { std::move(project_id) });
        co_return co_await send_command(std::move(commands), std::move(update), std::move(scope));
    }

    asio::awaitable<Result<void>> dispatch_project_export_timeline_dialog_open(
        CommandSender commands, std::string project_id)
    {
        store::ExportTimelineOptions options;
        options.format = store::ExportTimelineFormat::DaVinciXML;
        options.export_layouts = true;
        Kind update = Kind::ProjectExportTimelineDialogUpdate { options };
        std::optional<store::Scope> scope = store::Scope(store::ProjectScope { std::move(project_id) });
        co_return co_await send_command(std::move(commands), std::move(update), std::move(scope));
    }

    asio::awaitable<Result<void>> dispatch_project_export_cancel(
        std::shared_ptr<exports::ExportActor const> actor, CancelExport cancel, std::int32_t task_id)
    {
        if (!actor)
            co_return Error("the export actor is not running");
        co_return co_await ((*actor).*cancel)(task_id);
    }

    asio::awaitable<Result<void>> dispatch_dev_export_render_timeline(
        std::shared_ptr<exports::ExportActor const> actor, dialog::DialogBackend* dialogs, std::string project_id)
    {
        std::vector<dialog::FileFilter> no_filters;
        std::optional<std::string> title = "Export Dev Render Timeline";
        ZV_CO_TRY(auto chosen,
            co_await dialog::save_file(*dialogs, std::move(no_filters), std::nullopt, std::move(title), std::nullopt));
        if (!chosen) {
            ZV_WARN(handler_log_target, "No output path in dev export render timeline command");
            co_return Result<void> {};
        }
        if (!actor)
            co_return Error("the export actor is not running");
        co_return co_await actor->start_dev_export(std::move(project_id), std::move(*chosen));
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectExportRecordingsDialogOpen const&)
{
    return dispatch_project_export_recordings_dialog_open(context.commands, *checked.project_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectExportTimelineDialogOpen const&)
{
    return dispatch_project_export_timeline_dialog_open(context.commands, *checked.project_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportVideoCancel const& cancel)
{
    return dispatch_project_export_cancel(context.export_actor, &exports::ExportActor::cancel_export_video, cancel.task_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportRecordingsCancel const& cancel)
{
    return dispatch_project_export_cancel(
        context.export_actor, &exports::ExportActor::cancel_export_recordings, cancel.task_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportTimelineCancel const& cancel)
{
    return dispatch_project_export_cancel(
        context.export_actor, &exports::ExportActor::cancel_export_timeline, cancel.task_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestDevExportRenderTimeline const&)
{
    return dispatch_dev_export_render_timeline(context.export_actor, &dialogs_of(context), *checked.project_id);
}

}
