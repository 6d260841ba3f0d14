/*
 * Starts the video, recordings and timeline exports of a project. Each handler first takes a copy
 * of the export actor, then returns a task that asks the user for a target, has the project's
 * folder followed and only then starts the export. The two folder exports share one template and
 * close their export dialog after a successful start; the video export has no such step. A dialog
 * the user cancels ends the request as a success with nothing started.
 */
#include "process/main/runtime/actors/command/export_handlers.hpp"
#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include "process/main/runtime/actors/path/video_directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/lookup.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    using Kind = store::commands::CommandKind;

    // Hands out a copy, so the task owns its actor and does not lean on the context, which it may
    // outlive.
    Result<exports::ExportActor> export_actor_of(CommandActorContext const& context)
    {
        if (!context.export_actor)
            return Error("the export actor is not running");
        return *context.export_actor;
    }

    // Follows the project's folder at once, so that the export reads the
    // medias' files where they are now, also right after the folder moved;
    // without the project actor, or for a folder it cannot follow, the
    // store's locations stand as they are.
    asio::awaitable<void> follow_folder(std::optional<project::ProjectActorHandle> projects)
    {
        if (!projects)
            co_return;
        // Asked for its effect only: the list of projects is not used, and a failure is logged
        // without stopping the export.
        auto open = co_await projects->open_projects();
        if (open.is_error())
            ZV_WARN(handler_log_target, "Failed to follow the project folders before an export: {}", open.error().to_string());
    }

    asio::awaitable<Result<void>> video_export(std::string project_id, exports::ExportActor actor,
        store_manager::StoreManager store, dialog::DialogBackend* dialogs,
        std::optional<project::ProjectActorHandle> projects)
    {
        std::optional<std::string> name;
        {
            auto state = store.state();
            auto guard = co_await state->read();
            if (auto const* project = store::find_project(guard->store.root, project_id))
                name = project->name;
        }
        if (!name)
            co_return Error("Project not found for export video command");
        // A project named "Demo" is offered as "Demo.mp4", one without a name as "Untitled.mp4".
        auto const file_name = (name->empty() ? std::string("Untitled") : *name) + ".mp4";
        std::vector<dialog::FileFilter> filters { { "MP4 Video", { "mp4" } } };
        ZV_CO_TRY(auto chosen, co_await save_export_file(*dialogs, "Export Video", std::move(filters), file_name));
        if (!chosen)
            co_return Result<void> {};
        // Done after the dialog rather than before it, since the folder may move while the dialog
        // is open.
        co_await follow_folder(std::move(projects));
        co_return co_await actor.begin_video_export(std::move(project_id), std::move(*chosen));
    }

    // The dialog's close command of the project, once its export has started.
    asio::awaitable<Result<void>> close_dialog(CommandSender commands, Kind kind, std::string project_id)
    {
        GenericCommand close { std::move(kind), store::Scope(store::ProjectScope { std::move(project_id) }) };
        co_return co_await commands.send(std::move(close));
    }

    // The folder exports: the folder dialog, the start, then the close of
    // the project's export dialog.
    template<typename Options>
    using BeginFolderExport
        = asio::awaitable<Result<void>> (exports::ExportActor::*)(std::string, std::filesystem::path, Options) const;

    // `begin` and `close` must belong to the same kind of export: the first starts it, the second
    // closes the dialog its options came from.
    template<typename Options>
    asio::awaitable<Result<void>> folder_export(std::string project_id, Options options, exports::ExportActor actor,
        CommandSender commands, dialog::DialogBackend* dialogs, std::string title, BeginFolderExport<Options> begin,
        Kind close, std::optional<project::ProjectActorHandle> projects)
    {
        ZV_CO_TRY(auto chosen, co_await pick_export_folder(*dialogs, std::move(title)));
        // Without a folder the close is not sent either, so the export dialog stays open and the
        // user can try again.
        if (!chosen)
            co_return Result<void> {};
        co_await follow_folder(std::move(projects));
        // A start that fails returns here, before the close, which keeps the dialog open. The
        // project id is copied because the close still needs it.
        ZV_CO_TRY_VOID(co_await (actor.*begin)(project_id, std::move(*chosen), std::move(options)));
        co_return co_await close_dialog(std::move(commands), std::move(close), std::move(project_id));
    }

    // Lets a handler, which is no coroutine itself, answer with an error: it wraps the error in a
    // task that ends with it at once.
    asio::awaitable<Result<void>> failed(Error error)
    {
        co_return error;
    }

}

asio::awaitable<Result<std::optional<std::filesystem::path>>> save_export_file(
    dialog::DialogBackend& dialogs, std::string title, std::vector<dialog::FileFilter> filters, std::string file_name)
{
    // If the default directory cannot be found, the error is returned and no dialog is shown. An
    // empty result without an error is what the callers take as a cancelled dialog.
    ZV_CO_TRY(auto directory, path::default_video_directory());
    co_return co_await dialog::save_file(
        dialogs, std::move(filters), std::move(directory), std::move(title), std::move(file_name));
}

// The folder counterpart of the save dialog above, with the same start directory and the same two
// ways to end without a path.
asio::awaitable<Result<std::optional<std::filesystem::path>>> pick_export_folder(
    dialog::DialogBackend& dialogs, std::string title)
{
    ZV_CO_TRY(auto directory, path::default_video_directory());
    co_return co_await dialog::pick_folder(dialogs, std::move(title), std::move(directory));
}

// Reads the context before it returns, so the reference need not outlive the call. A missing
// export actor is reported before the user is asked for a file.
asio::awaitable<Result<void>> start_video_export(std::string project_id, CommandActorContext const& context)
{
    auto actor = export_actor_of(context);
    if (actor.is_error())
        return failed(actor.error());
    return video_export(
        std::move(project_id), std::move(actor).value(), context.store_manager, &dialogs_of(context), context.project);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectExportVideo const&)
{
    return start_video_export(*checked.project_id, context);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectExportRecordings const& command)
{
    auto actor = export_actor_of(context);
    if (actor.is_error())
        return failed(actor.error());
    // The options are copied from the command into the task. They are the ones sent with this
    // request, not read back from the store.
    return folder_export<store::ExportRecordingsOptions>(*checked.project_id, command.options, std::move(actor).value(),
        context.commands, &dialogs_of(context), "Export Recordings", &exports::ExportActor::begin_recordings_export,
        Kind::ProjectExportRecordingsDialogClose {}, context.project);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectExportTimeline const& command)
{
    auto actor = export_actor_of(context);
    if (actor.is_error())
        return failed(actor.error());
    // Same road as the recordings export, with the timeline's own options, start and close.
    return folder_export<store::ExportTimelineOptions>(*checked.project_id, command.options, std::move(actor).value(),
        context.commands, &dialogs_of(context), "Export Timeline", &exports::ExportActor::begin_timeline_export,
        Kind::ProjectExportTimelineDialogClose {}, context.project);
}

}
