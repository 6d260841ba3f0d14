// Scene, take and contents deletion and the scene merge: each comes back
// through the command queue as its store command, with the request's scope
// and interaction where it has them, so that it joins the request's history
// group. Only the contents deletion touches files: with the medias it is the
// project actor's, which refuses it before the store changes, or changes the
// store, saves the project and then removes the files.

#include "process/main/runtime/actors/command/project_handlers.hpp"

#include <zevrat/store/lookup.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // The store command, with the request's scope and interaction.
    asio::awaitable<Result<void>> send_in_interaction(
        CommandSender commands, Kind kind, std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction)
    {
        // The scope and interaction go over just as the request carried them, also when they are
        // empty. A command that cannot be built ends the task here with that error, and nothing is
        // queued.
        store::commands::GenericCommandBuilder builder;
        builder.kind(std::move(kind)).scope(std::move(scope)).interaction(interaction);
        ZV_CO_TRY(auto command, builder.build());
        co_return co_await commands.send(std::move(command));
    }

    // Takes the box by value, so its texts stay alive in this task while the dialog is open. A
    // dialog that fails counts as a refusal: the error is dropped and the answer is false, so
    // nothing is deleted without a clear OK.
    asio::awaitable<bool> ask_deletion(dialog::DialogBackend& dialogs, DeletionBox box)
    {
        auto answer = co_await dialog::show_message(dialogs, std::move(box.title), std::move(box.text), box.system_modal,
            dialog::DialogLevel::Warning, dialog::DialogButtons::OkCancel);
        co_return answer && answer.value().kind == dialog::DialogAnswer::Kind::Ok;
    }

    asio::awaitable<Result<void>> dispatch_project_scene_delete(store_manager::StoreManager store_manager,
        dialog::DialogBackend* dialogs, CommandSender commands, std::string project_id, std::string scene_id,
        std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction)
    {
        // Three outcomes: empty means the scene was not found, false means it has no takes, true
        // means it has some and the user must be asked.
        std::optional<bool> has_takes;
        {
            // The block ends the read lock before the dialog opens, which may stay up for as long
            // as the user likes. The scene pointer is good only under that lock, so just the flag
            // leaves the block.
            auto state = store_manager.state();
            auto guard = co_await state->read();
            if (auto const* scene = store::find_scene(guard->store.root, project_id, scene_id))
                has_takes = !scene->takes.empty();
        }
        if (!has_takes)
            co_return Error("Scene not found for scene delete command");
        // A scene with takes is deleted only once the user agrees.
        auto box = scene_delete_box();
        // The flag is tested first, so a scene without takes goes without a question. A refusal is
        // an error here, while the take and contents deletions below end it as a success.
        if (*has_takes && !co_await ask_deletion(*dialogs, std::move(box)))
            co_return Error("Scene deletion cancelled by the user");
        // Carries no ids of its own: which scene goes is told by the scope sent with it.
        Kind removal = Kind::ProjectSceneDelete {};
        co_return co_await send_in_interaction(std::move(commands), std::move(removal), std::move(scope), interaction);
    }

    // Asks, queues the deletion and then, if wanted, queues the close of the take preview, in that
    // order. If the deletion cannot be queued, the preview stays open.
    asio::awaitable<Result<void>> dispatch_take_delete(dialog::DialogBackend* dialogs, CommandSender commands,
        std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction, bool close_take_preview_dialog)
    {
        auto box = take_delete_box();
        if (!co_await ask_deletion(*dialogs, std::move(box)))
            co_return Result<void> {};
        // Copied out now because the scope is moved into the deletion command below, while the
        // close still needs the project.
        std::optional<std::string> project_id;
        if (scope && scope->project_id())
            project_id = *scope->project_id();
        Kind removal = Kind::TakeDelete {};
        ZV_CO_TRY_VOID(co_await send_in_interaction(commands, std::move(removal), std::move(scope), interaction));
        // A scope without a project skips the close quietly; the deletion is already queued and
        // the request still succeeds.
        if (!close_take_preview_dialog || !project_id)
            co_return Result<void> {};
        // Goes out with the bare project scope and without the interaction, so unlike the deletion
        // it does not join the request's history group.
        Kind close = Kind::ProjectTakePreviewDialogClose {};
        std::optional<store::Scope> project = store::Scope(store::ProjectScope { std::move(*project_id) });
        co_return co_await send_command(std::move(commands), std::move(close), std::move(project));
    }

    asio::awaitable<Result<void>> dispatch_project_contents_delete(std::optional<project::ProjectActorHandle> projects,
        dialog::DialogBackend* dialogs, CommandSender commands, std::string project_id, bool delete_medias,
        bool delete_takes)
    {
        // Building the box also checks the request: with both flags false it fails here, before
        // any dialog is shown.
        ZV_CO_TRY(auto box, contents_delete_box(delete_medias, delete_takes));
        if (!co_await ask_deletion(*dialogs, std::move(box)))
            co_return Result<void> {};
        // The project actor takes the medias (and the takes) out of the
        // store and saves the project before their files go.
        if (delete_medias) {
            // Medias cannot be deleted without the project actor, so there is no fallback to the
            // plain store command, which would leave the files behind.
            if (!projects)
                co_return Error("Failed to send request to project actor: channel closed");
            co_return co_await projects->delete_medias(project_id, delete_takes);
        }
        // Reached only with delete_medias false, and since the box refused two false flags,
        // delete_takes is true here: this is the takes-only case.
        Kind removal = Kind::ProjectContentsDelete { delete_medias, delete_takes };
        std::optional<store::Scope> project = store::Scope(store::ProjectScope { std::move(project_id) });
        co_return co_await send_command(std::move(commands), std::move(removal), std::move(project));
    }

    // Merges without a question and without a look at the store; the scope alone names the scene.
    asio::awaitable<Result<void>> dispatch_project_scene_merge_with_previous(
        CommandSender commands, std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction)
    {
        Kind merge = Kind::ProjectSceneMergeWithPrevious {};
        co_return co_await send_in_interaction(std::move(commands), std::move(merge), std::move(scope), interaction);
    }

}

// The last value makes the box system-modal, as for the contents deletion; the box for a single
// take is not.
DeletionBox scene_delete_box()
{
    return { "Delete scene with recordings?",
        "This scene contains recorded tracks. If you proceed, the recordings will be lost. Do you want to proceed?",
        true };
}

DeletionBox take_delete_box()
{
    return { "Delete take?", "Are you sure you want to delete this take?", false };
}

// Words the question from the two flags and refuses a request that names nothing. For example,
// true and false give "Delete ALL medias?", and true and true give "Delete ALL medias and takes?".
Result<DeletionBox> contents_delete_box(bool delete_medias, bool delete_takes)
{
    std::string what;
    if (delete_medias && delete_takes)
        what = "medias and takes";
    else if (delete_medias)
        what = "medias";
    else if (delete_takes)
        what = "takes";
    else
        return Error("Invalid delete project contents command");
    return DeletionBox { "Delete ALL " + what + "?",
        "Are you REALLY sure you want to delete all " + what + " in the project? THE ACTION IS IRREVERSIBLE.", true };
}

// A plain function, not a coroutine: the ids, the scope and the interaction are copied into the
// returned task, which may run on after the context and the command are gone.
asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const& checked, Kind::RequestProjectSceneDelete const&)
{
    // The scope rule has made sure of both ids.
    return dispatch_project_scene_delete(context.store_manager, &dialogs_of(context), context.commands,
        *checked.project_id, *command.scope->scene_id(), command.scope, command.interaction);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const&, Kind::RequestTakeDelete const& removal)
{
    // A request that leaves the flag out counts as false, so the preview is left open.
    return dispatch_take_delete(&dialogs_of(context), context.commands, command.scope, command.interaction,
        removal.close_take_preview_dialog.value_or(false));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::RequestProjectContentsDelete const& removal)
{
    // Only the checked project id is handed on; the request's own scope and interaction are not
    // used for this deletion.
    return dispatch_project_contents_delete(context.project, &dialogs_of(context), context.commands,
        *checked.project_id, removal.delete_medias, removal.delete_takes);
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const&, Kind::RequestProjectSceneMergeWithPrevious const&)
{
    return dispatch_project_scene_merge_with_previous(context.commands, command.scope, command.interaction);
}

}
