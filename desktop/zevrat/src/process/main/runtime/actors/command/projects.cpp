// Creating, duplicating, closing and deleting projects, and deep links.
//
//   command                     receiver   request                       then
//   request.project.create      project    create (template unchanged)   the tool of the intent, prepare_project
//   request.project.duplicate   project    duplicate (id, path)          prepare_project with the copy
//   request.project.close       project    close the scope's project     its failure logged here, never returned
//   request.project.delete      project    delete (id, path), after OK   -
//   request.deep_link.open      deep link  the URL, unread              -

#include "process/main/runtime/actors/command/project_handlers.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // Returned by create, duplicate and delete when there is no project actor; close puts it in
    // its log record instead.
    constexpr char const* no_project_actor = "Failed to send request to project actor: channel closed";

    asio::awaitable<Result<void>> dispatch_project_create(std::optional<project::ProjectActorHandle> projects,
        std::shared_ptr<media::MediaActorHandle> media, store_manager::StoreManager store_manager,
        CommandSender commands, std::optional<std::string> template_name, std::optional<store::NewProjectIntent> intent)
    {
        // Tested before any request, so a missing actor leaves nothing half done.
        if (!projects)
            co_return Error(no_project_actor);
        ZV_CO_TRY(auto created, co_await projects->create(std::move(template_name)));
        // Queued before the wait for the store, so that it follows whatever
        // the project actor queued before answering.
        if (intent) {
            // QuickRecording selects the Record tool, and every other intent selects Script.
            // Without an intent no tool command is sent.
            auto tool = *intent == store::NewProjectIntent::QuickRecording ? store::ActiveProjectTool::Record
                                                                           : store::ActiveProjectTool::Script;
            Kind select = Kind::SelectActiveProjectTool { tool };
            // Copies the new id into the scope while `created` is still whole; it is moved away in
            // the last step.
            std::optional<store::Scope> scope = store::Scope(store::ProjectScope { created.id });
            // A failed send ends the handler here: the project exists by then, but prepare_project
            // is not run for it.
            ZV_CO_TRY_VOID(co_await send_command(commands, std::move(select), std::move(scope)));
        }
        // The outcome of the preparation becomes the outcome of the whole command.
        co_return co_await prepare_project(
            std::move(media), std::move(store_manager), std::move(commands), std::move(created));
    }

    asio::awaitable<Result<void>> dispatch_project_duplicate(std::optional<project::ProjectActorHandle> projects,
        std::shared_ptr<media::MediaActorHandle> media, store_manager::StoreManager store_manager,
        CommandSender commands, std::optional<std::string> project_id, std::optional<std::string> project_path)
    {
        if (!projects)
            co_return Error(no_project_actor);
        // Stays empty when the command names no path. The id and the path are both forwarded as
        // they came, and choosing between them is left to the project actor.
        std::optional<std::filesystem::path> path;
        if (project_path)
            path = std::filesystem::path(path_text_to_bytes(*project_path));
        // If the duplication fails, its error is returned and nothing is prepared.
        ZV_CO_TRY(auto copy, co_await projects->duplicate(std::move(project_id), std::move(path)));
        co_return co_await prepare_project(
            std::move(media), std::move(store_manager), std::move(commands), std::move(copy));
    }

    // Logs its failure in its own words and always succeeds: the frame's
    // record would only repeat it without the causes.
    asio::awaitable<Result<void>> dispatch_project_close(
        std::optional<project::ProjectActorHandle> projects, std::string project_id)
    {
        // Starts out as the missing actor's error, so that case and a failed close share the one
        // log statement below.
        Result<void> closed = Error(no_project_actor);
        if (projects)
            closed = co_await projects->close_project(std::move(project_id));
        if (closed.is_error())
            ZV_ERROR(handler_log_target, "Failed to close project: {}", closed.error().detailed());
        co_return Result<void> {};
    }

    // `dialogs` is a plain pointer the coroutine does not own, so the backend must live until the
    // box has been answered.
    asio::awaitable<Result<void>> dispatch_project_delete(std::optional<project::ProjectActorHandle> projects,
        dialog::DialogBackend* dialogs, std::optional<std::string> project_id, std::optional<std::string> project_path)
    {
        auto box = project_delete_box();
        // The question comes before the actor check: without an actor the user still sees the box,
        // and the error follows only after an OK. Declining counts as success, so no failure is
        // reported for it.
        if (!co_await confirm(*dialogs, std::move(box.title), std::move(box.text)))
            co_return Result<void> {};
        if (!projects)
            co_return Error(no_project_actor);
        std::optional<std::filesystem::path> path;
        if (project_path)
            path = std::filesystem::path(path_text_to_bytes(*project_path));
        // The actor's result is returned unchanged, so a failed deletion is reported as the
        // command's failure.
        co_return co_await projects->delete_project(std::move(project_id), std::move(path));
    }

    // This handle is not optional, unlike the project actor's, so there is no missing-actor case
    // to test.
    asio::awaitable<Result<void>> dispatch_deep_link_open(deep_link::DeepLinkActorHandle deep_link, std::string url)
    {
        co_return co_await deep_link.open(std::move(url));
    }

}

DeletionBox project_delete_box()
{
    return { "Delete project?", "Are you REALLY sure you want to delete this project? THE ACTION IS IRREVERSIBLE.",
        true };
}

// Passes copies of the handles and of the command's fields, because the coroutine first runs after
// this function has returned.
asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectCreate const& create)
{
    return dispatch_project_create(
        context.project, context.media, context.store_manager, context.commands, create.template_, create.intent);
}

// The project comes from the command's own fields, not from its scope, so `checked` is left
// unnamed.
asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectDuplicate const& duplicate)
{
    return dispatch_project_duplicate(context.project, context.media, context.store_manager, context.commands,
        duplicate.project_id, duplicate.project_path);
}

// Here the project does come from the scope. The dereference needs a scope rule that yields a
// project id; under None or Window it would be empty.
asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectClose const&)
{
    return dispatch_project_close(context.project, *checked.project_id);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectDelete const& removal)
{
    // Only the backend's address goes into the coroutine; the id and the path are copied.
    return dispatch_project_delete(context.project, &dialogs_of(context), removal.project_id, removal.project_path);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestDeepLinkOpen const& open)
{
    return dispatch_deep_link_open(context.deep_link, open.url);
}

}
