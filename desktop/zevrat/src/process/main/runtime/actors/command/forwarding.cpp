// The forwarding handlers: each command becomes one request to the
// component that carries it out.
//
//   command                                   receiver       request                       waits for
//   request.teleprompter_window.open          window         create teleprompter window    the window's id
//   request.teleprompter_window.close         window         close teleprompter window     queue room
//   request.menu.show (source_window)         menu           show menu                     queue room
//   request.project.transcribe_pending_medias transcription  transcribe pending medias     queue room
//   request.cancel_transcriptions             transcription  cancel transcriptions         queue room
//   request.open_folder                       launcher       open folder                   the file manager
//   request.open_file_in_folder               launcher       open file in folder           the file manager
//   request.project.open                      project        open (then prepare_project)   the reply
//
// The handlers log nothing themselves; the frame logs their errors.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include "process/main/runtime/actors/launcher/launcher.hpp"

#include <zevrat/base/text.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    using window::WindowActorHandle;

    asio::awaitable<Result<void>> dispatch_teleprompter_window_open(std::optional<WindowActorHandle> window)
    {
        if (!window)
            co_return Error("channel closed");
        ZV_CO_TRY_VOID(co_await window->create_teleprompter_window());
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> dispatch_teleprompter_window_close(std::optional<WindowActorHandle> window)
    {
        if (!window)
            co_return Error("channel closed");
        window::WindowActorRequest request = window::request::CloseTeleprompterWindow {};
        co_return co_await window->send(std::move(request));
    }

    asio::awaitable<Result<void>> dispatch_menu_show(menu::MenuActorHandle menu, zevrat::window::WindowId window)
    {
        co_return co_await menu.show_menu(window);
    }

    asio::awaitable<Result<void>> dispatch_project_transcribe_pending_medias(
        transcription::TranscriptionActorHandle transcription, std::string project_id)
    {
        co_return co_await transcription.transcribe_pending_medias(std::move(project_id));
    }

    asio::awaitable<Result<void>> dispatch_cancel_transcriptions(transcription::TranscriptionActorHandle transcription,
        std::string project_id, std::vector<std::string> media_ids)
    {
        co_return co_await transcription.cancel_transcriptions(std::move(project_id), std::move(media_ids));
    }

    // A missing project is created only when the command asks for it, from
    // its template (the project actor's default when it names none).
    asio::awaitable<Result<void>> dispatch_project_open(std::optional<project::ProjectActorHandle> projects,
        std::shared_ptr<media::MediaActorHandle> media, store_manager::StoreManager store_manager,
        CommandSender commands, std::filesystem::path project_path,
        std::optional<std::optional<std::string>> create)
    {
        if (!projects)
            co_return Error("Failed to send request to project actor: channel closed");
        ZV_CO_TRY(auto opened, co_await projects->open(std::move(project_path), std::move(create)));
        co_return co_await prepare_project(
            std::move(media), std::move(store_manager), std::move(commands), std::move(opened));
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestTeleprompterWindowOpen const&)
{
    return dispatch_teleprompter_window_open(context.window);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestTeleprompterWindowClose const&)
{
    return dispatch_teleprompter_window_close(context.window);
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const& command, ScopeChecked const&, Kind::RequestMenuShow const&)
{
    // The scope rule has made sure of the window.
    return dispatch_menu_show(context.menu, *command.source_window);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestOpenFolder const& open)
{
    return told_if_failed(
        context.commands, "Could not open the folder", launcher::open_folder_task(std::filesystem::path(open.path)));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestOpenFileInFolder const& open)
{
    return told_if_failed(context.commands, "Could not show the file in its folder",
        launcher::open_file_in_folder_task(std::filesystem::path(open.path)));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectTranscribePendingMedias const&)
{
    return dispatch_project_transcribe_pending_medias(context.transcription, *checked.project_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestCancelTranscriptions const& cancel)
{
    return dispatch_cancel_transcriptions(context.transcription, *checked.project_id, cancel.medias);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectOpen const& open)
{
    std::optional<std::optional<std::string>> create;
    if (open.create_if_not_exist)
        create = open.template_;
    return dispatch_project_open(context.project, context.media, context.store_manager, context.commands,
        std::filesystem::path(path_text_to_bytes(open.project_path)), std::move(create));
}

}
