/*
 * Decides what happens to a command before it goes on to the store, using the table entry for its
 * kind. The entry's scope rule is checked first, and the resulting ScopeChecked carries the
 * project id to whatever runs next. Inline kinds run to their end within the call, while task
 * kinds get a coroutine from their handler overload, which is spawned and finishes on its own.
 * Since such a coroutine outlives the call, the dispatch functions take their handles and strings
 * by value instead of referring to the context or the command.
 */
#include "process/main/runtime/actors/command/command_actor.hpp"
#include "process/main/runtime/actors/command/actor_requests.hpp"
#include "process/main/runtime/actors/command/effect_handlers.hpp"
#include "process/main/runtime/actors/command/export_handlers.hpp"
#include "process/main/runtime/actors/command/project_handlers.hpp"

#include "process/main/runtime/heuristics/source_binding.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/store/generated/command_facts.hpp>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    namespace facts = store::commands::facts;

    // The inline operations, one per kind whose facts say `inline`: a kind
    // without its overload here does not compile (no template catches it).
    Result<bool> inline_operation(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const& checked, Kind::RequestPlayerRegister const& reg)
    {
        // An owned list, because a posted request may wait in the queue after the command itself
        // is gone.
        std::vector<service::PlayerMedia> medias;
        for (auto const& media : reg.medias)
            medias.push_back({ media.id, media.kind, media.start_offset });
        // Behind the transport requests still waiting for room, not past them.
        if (context.player_requests.draining()) {
            ZV_TRY_VOID(context.player_requests.post(context.executor, context.player,
                player::request::Register {
                    *checked.project_id, reg.session_id, std::move(medias), reg.autoplay.value_or(false) }));
            return true;
        }
        ZV_TRY_VOID(context.player.register_session(
            *checked.project_id, reg.session_id, std::move(medias), reg.autoplay.value_or(false)));
        return true;
    }

    Result<bool> inline_operation(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
        Kind::RequestPlayerUnregister const& unreg)
    {
        // Same order rule as for register: a Register posted earlier may still be waiting, and a
        // direct unregister would reach the player ahead of it.
        if (context.player_requests.draining()) {
            ZV_TRY_VOID(context.player_requests.post(
                context.executor, context.player, player::request::Unregister { unreg.session_id }));
            return true;
        }
        ZV_TRY_VOID(context.player.unregister_session(unreg.session_id));
        return true;
    }

    // Shared by both playback kinds, told apart by `reg`. It dereferences checked.project_id, so
    // the facts of both kinds must carry a scope rule that yields a project.
    Result<bool> playback_registration(CommandActorContext const& context, ScopeChecked const& checked, bool reg)
    {
        if (context.playback_requests.draining()) {
            // Each branch names PlaybackActorRequest because the conditional operator needs one
            // common type for the two request structs.
            playback::PlaybackActorRequest request = reg
                ? playback::PlaybackActorRequest(playback::request::Register { *checked.project_id })
                : playback::PlaybackActorRequest(playback::request::Unregister { *checked.project_id });
            ZV_TRY_VOID(context.playback_requests.post(context.executor, context.playback, std::move(request)));
            return true;
        }
        if (reg)
            ZV_TRY_VOID(context.playback.register_project(*checked.project_id));
        else
            ZV_TRY_VOID(context.playback.unregister_project(*checked.project_id));
        return true;
    }

    Result<bool> inline_operation(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const& checked, Kind::RequestPlaybackRegister const&)
    {
        return playback_registration(context, checked, true);
    }

    Result<bool> inline_operation(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const& checked, Kind::RequestPlaybackUnregister const&)
    {
        return playback_registration(context, checked, false);
    }

    // The window's registrations go to the source preview actor's queue
    // without waiting; its texts are the command's error.
    Result<bool> registered(Result<void> queued)
    {
        // Success means only that the request was queued; the command counts as finished before
        // the actor has handled it.
        if (queued.is_error())
            return std::move(queued).error();
        return true;
    }

    Result<bool> inline_operation(CommandActorContext const& context, GenericCommand const& command,
        ScopeChecked const&, Kind::RequestSourcesPreviewRegister const& reg)
    {
        // source_window is certain only under the Window scope rule, so the kind's facts need that
        // rule. Window and tag form the key together: the same tag used in two windows gives two
        // different keys.
        source_preview::SourcePreviewKey key { *command.source_window, reg.tag };
        return registered(source_preview::register_preview(context.source_preview, reg.sources, std::move(key)));
    }

    Result<bool> inline_operation(CommandActorContext const& context, GenericCommand const& command,
        ScopeChecked const&, Kind::RequestSourcesPreviewUnregister const& unreg)
    {
        // Must be built from the same window and tag as the registration, or it names another key.
        source_preview::SourcePreviewKey key { *command.source_window, unreg.tag };
        return registered(source_preview::unregister_preview(context.source_preview, unreg.sources, std::move(key)));
    }

    Result<bool> inline_operation(
        CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestEventTrack const& track)
    {
        // A command without params is tracked with an empty property list.
        analytics::Properties properties;
        if (track.params) {
            for (auto const& [key, value] : *track.params)
                properties.emplace_back(key, value);
        }
        analytics::track(track.name, properties);
        return true;
    }

    asio::awaitable<Result<void>> dispatch_undo(store_manager::StoreManager store_manager, std::string project_id)
    {
        co_return co_await store_manager.undo(std::move(project_id));
    }

    asio::awaitable<Result<void>> dispatch_redo(store_manager::StoreManager store_manager, std::string project_id)
    {
        co_return co_await store_manager.redo(std::move(project_id));
    }

    // New sources may fit unbound project sources: ask for fresh bindings.
    asio::awaitable<Result<void>> dispatch_sources_update(CommandSender commands)
    {
        // Carries no scope, since the refresh looks at the projects of the whole store.
        GenericCommand refresh { Kind(Kind::RequestSourcesRefreshAutoBindings {}) };
        co_return co_await commands.send(std::move(refresh));
    }

    // Binds unbound project sources to the connected sources that fit them
    // best, one batch command per project that gains any binding.
    asio::awaitable<Result<void>> dispatch_sources_refresh_auto_bindings(
        CommandSender commands, std::shared_ptr<store_manager::StoreManager::StateLock> state)
    {
        heuristics::source_binding::Bindings bindings;
        {
            // The block gives the read lock back before the first send. Held across the sends
            // below, it could keep a writer of the store waiting for as long as this coroutine
            // waits on the command queue.
            auto guard = co_await state->read();
            bindings = heuristics::source_binding::compute_auto_bindings(guard->store.root);
        }
        for (auto& [project_id, proposed] : bindings) {
            if (proposed.empty())
                continue;
            // Two projects with three and zero proposed pairs give a single command holding three
            // updates; the empty one is skipped above.
            std::vector<store::SourceBindingUpdate> updates;
            for (auto& [project_source, source] : proposed)
                updates.push_back({ project_source, source });
            GenericCommand command { Kind(Kind::ProjectSourceBindingBatchUpdate { std::move(updates) }),
                store::Scope(store::ProjectScope { project_id }) };
            // The first send that fails ends the loop: batches already sent stand, and the
            // remaining projects get none.
            ZV_CO_TRY_VOID(co_await commands.send(std::move(command)));
        }
        co_return Result<void> {};
    }

    // The handler of each kind whose facts say `task` or `task+store`: an
    // overload for the kind, here or in effect_handlers.hpp. A kind without
    // one falls to this template, and the build fails naming the kind.
    template<typename K>
    asio::awaitable<Result<void>> handler(
        CommandActorContext const&, GenericCommand const&, ScopeChecked const&, K const&)
    {
        // The condition depends on K, so it is evaluated only when a kind really selects this
        // template. A non-template overload for the same kind is an equal match and wins over it.
        static_assert(kind_without_handler<K>, "a command kind dispatched to a handler task has no handler overload");
    }

    // Deliberately a plain function, not a coroutine: an asio::awaitable starts suspended, so its
    // body would read these reference parameters after the caller has returned. Here the arguments
    // are copied into the dispatch coroutine's frame during the call.
    asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const& checked, Kind::RequestUndo const&)
    {
        return dispatch_undo(context.store_manager, *checked.project_id);
    }

    asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const& checked, Kind::RequestRedo const&)
    {
        return dispatch_redo(context.store_manager, *checked.project_id);
    }

    asio::awaitable<Result<void>> handler(
        CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::SourcesUpdate const&)
    {
        return dispatch_sources_update(context.commands);
    }

    asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&,
        ScopeChecked const&, Kind::RequestSourcesRefreshAutoBindings const&)
    {
        // The shared pointer keeps the state lock alive for as long as the coroutine runs.
        return dispatch_sources_refresh_auto_bindings(context.commands, context.store_manager.state());
    }

}

// Tests the command's scope against the rule and returns the project id for the rules that involve
// a project. Under None and Window the id stays empty, so code serving such kinds must not
// dereference it.
Result<ScopeChecked> check_scope(store::commands::facts::KindFacts const& rule, GenericCommand const& command)
{
    using facts::ScopeRule;
    auto const& scope = command.scope;
    switch (rule.scope) {
    case ScopeRule::None:
        return ScopeChecked {};
    case ScopeRule::Window:
        if (!command.source_window)
            return Error(std::string(rule.error));
        return ScopeChecked {};
    case ScopeRule::Project:
        // Any scope that can name a project passes, not just a ProjectScope.
        if (!scope || !scope->project_id())
            return Error(std::string(rule.error));
        return ScopeChecked { *scope->project_id() };
    case ScopeRule::ExactProject:
        // Two different errors: no scope at all gives the first text, while a narrower scope such
        // as ProjectSourceScope gives the second, even though it names a project.
        if (!scope)
            return Error(std::string(rule.error));
        if (!scope->is<store::ProjectScope>())
            return Error(std::string(rule.second_error));
        return ScopeChecked { scope->get_if<store::ProjectScope>()->project_id };
    case ScopeRule::ProjectSource:
        if (!scope || !scope->is<store::ProjectSourceScope>())
            return Error(std::string(rule.error));
        return ScopeChecked { scope->get_if<store::ProjectSourceScope>()->project_id };
    case ScopeRule::ProjectAndScene:
        // The scene is only required to be present; the result holds the project id alone, so a
        // handler that needs the scene reads it from the command.
        if (!scope || !scope->project_id())
            return Error(std::string(rule.error));
        if (!scope->scene_id())
            return Error(std::string(rule.second_error));
        return ScopeChecked { *scope->project_id() };
    }
    // Reached only by a rule value outside the cases above, which then demands nothing.
    return ScopeChecked {};
}

// Returns true when the command is finished here and false when it still has to go on. An error
// means that the scope or an inline operation failed; `ended` is handed over only when a task is
// spawned.
Result<bool> dispatch_pre_store(CommandActorContext const& context, GenericCommand const& command, HandlerEnded ended)
{
    using facts::Dispatch;
    // The table is read by the kind's variant index, so its entries must stand in the order of the
    // variant's alternatives.
    auto const& rule = facts::kind_facts[command.kind.index()];
    // Kinds with another dispatch leave before the scope check, so no scope error of theirs comes
    // from here.
    if (rule.dispatch != Dispatch::Task && rule.dispatch != Dispatch::Inline && rule.dispatch != Dispatch::TaskThenStore)
        return false;
    // Checked before anything starts, so a refused command has no effect, and the dereferences in
    // the handlers can rely on it.
    ZV_TRY(auto checked, check_scope(rule, command));
    if (rule.dispatch == Dispatch::Inline) {
        // The second callable covers kinds the visitor does not know; it is reached only if the
        // visitor and the table disagree.
        return facts::visit_inline_kinds(
            command.kind, [&](auto const& kind) { return inline_operation(context, command, checked, kind); },
            [&]() -> Result<bool> { outside_visited_kinds(command); });
    }
    // Only the plain handler function runs here, while context and command are still valid; the
    // coroutine it returns has not started yet.
    auto started = facts::visit_task_kinds(
        command.kind, [&](auto const& kind) { return handler(context, command, checked, kind); },
        [&]() -> asio::awaitable<Result<void>> { outside_visited_kinds(command); });
    spawn_handler(context.executor, command.kind.name(), std::move(started), std::move(ended));
    // A Task kind gives true. A TaskThenStore kind gives false although its handler is already
    // spawned, and nothing here waits for that handler before the command goes on.
    return rule.dispatch == Dispatch::Task;
}

}
