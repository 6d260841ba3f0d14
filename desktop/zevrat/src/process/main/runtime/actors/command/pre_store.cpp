#include "process/main/runtime/actors/command/command_actor.hpp"

#include "process/main/runtime/heuristics/source_binding.hpp"

#include <zevrat/analytics/analytics.hpp>

#include <array>

namespace zevrat::process::main::runtime::actors::command {

namespace {

    using Kind = store::commands::CommandKind;

    // What a kind asks of the command's scope or window before its handler
    // starts.
    enum class ScopeRule {
        None,
        // `source_window` present.
        Window,
        // A scope that names a project.
        Project,
        // A scope at all (first text), and the project scope itself (second).
        ExactProject,
        // The project source scope itself.
        ProjectSource,
        // A scope that names a project (first text) and a scene (second).
        ProjectAndScene,
    };

    enum class Action {
        // A detached handler task; the command is consumed.
        Task,
        // A non-blocking operation right here; the command is consumed.
        Inline,
        // A handler task, and the command still reaches the store.
        TaskThenStore,
    };

    struct KindRule {
        std::string_view kind;
        ScopeRule rule { ScopeRule::None };
        std::string_view text {};
        std::string_view second_text {};
        Action action { Action::Task };
    };

    constexpr std::array<KindRule, 76> rules { {
        { "request.app.permissions.refresh" },
        { "request.app.permissions.screen.request" },
        { "request.app.permissions.camera.request" },
        { "request.app.permissions.microphone.request" },
        { "request.app.permissions.accessibility.request" },
        { "request.menu.show", ScopeRule::Window, "No window scope in menu show command" },
        { "request.context_menu.show", ScopeRule::Window, "No window scope in context menu show command" },
        { "request.player.register", ScopeRule::ExactProject, "No scope for player register command",
            "Invalid scope for player register command, expected Project scope", Action::Inline },
        { "request.player.unregister", ScopeRule::None, {}, {}, Action::Inline },
        { "request.player.play" },
        { "request.player.pause" },
        { "request.player.seek" },
        { "request.recorder.open" },
        { "request.recorder.countdown.start" },
        { "request.recorder.countdown.skip" },
        { "request.recorder.countdown.cancel" },
        { "request.recorder.start_recording" },
        { "request.recorder.stop_recording" },
        { "request.recorder.pause_recording" },
        { "request.recorder.resume_recording" },
        { "request.recorder.close" },
        { "request.teleprompter_window.open" },
        { "request.teleprompter_window.close" },
        { "request.capture.restart" },
        { "sources.update", ScopeRule::None, {}, {}, Action::TaskThenStore },
        { "request.sources.prepare" },
        { "request.sources.preview.register", ScopeRule::Window, "No window scope in sources preview register command",
            {}, Action::Inline },
        { "request.sources.preview.unregister", ScopeRule::Window,
            "No window scope in sources preview unregister command", {}, Action::Inline },
        { "request.sources.refresh_auto_bindings" },
        { "request.playback.play" },
        { "request.playback.pause" },
        { "request.playback.seek" },
        { "request.playback.set_parameter" },
        { "request.playback.register", ScopeRule::ExactProject, "No scope for playback register command",
            "Invalid scope for playback register command, expected Project scope", Action::Inline },
        { "request.playback.unregister", ScopeRule::ExactProject, "No scope for playback unregister command",
            "Invalid scope for playback unregister command, expected Project scope", Action::Inline },
        { "request.playback.restart" },
        { "request.project.active_tool.update" },
        { "request.project.create" },
        { "request.project.open" },
        { "request.project.duplicate" },
        { "request.project.close", ScopeRule::Project, "No project scope in close project command" },
        { "request.project.delete" },
        { "request.project.contents.delete", ScopeRule::Project, "No project scope in project contents delete command" },
        { "request.project.source.select_region_with_screen_picker", ScopeRule::ProjectSource,
            "No project source scope in select region with screen picker command" },
        { "request.project.transcribe_pending_medias", ScopeRule::Project,
            "No project scope in project transcribe pending medias command" },
        { "request.project.transcribe_medias", ScopeRule::Project,
            "No project scope in project transcribe medias command" },
        { "request.cancel_all_transcriptions" },
        { "request.cancel_transcriptions", ScopeRule::Project,
            "No project scope in project cancel transcriptions command" },
        { "request.project.export_video", ScopeRule::ExactProject, "No scope for project export video command",
            "Invalid scope for project export video command, expected Project scope" },
        { "request.project.export_video.cancel" },
        { "request.project.export_timeline", ScopeRule::ExactProject, "No scope for project export timeline command",
            "Invalid scope for project export timeline command, expected Project scope" },
        { "request.project.export_timeline.cancel" },
        { "request.project.export_timeline_dialog.open", ScopeRule::Project,
            "No project scope in project export timeline dialog open command" },
        { "request.project.export_recordings_dialog.open", ScopeRule::Project,
            "No project scope in project export recordings dialog open command" },
        { "request.project.export_recordings", ScopeRule::ExactProject,
            "No scope for project export recordings command",
            "Invalid scope for project export recordings command, expected Project scope" },
        { "request.project.export_recordings.cancel" },
        { "request.dev_export_render_timeline", ScopeRule::Project,
            "No project scope in dev export render timeline command" },
        { "request.open_file_in_folder" },
        { "request.open_folder" },
        { "request.open_url" },
        { "request.deep_link.open" },
        { "request.event.track", ScopeRule::None, {}, {}, Action::Inline },
        { "request.project.scene.delete", ScopeRule::ProjectAndScene, "No project scope in scene delete command",
            "No scene scope in scene delete command" },
        { "request.project.scene.split" },
        { "request.project.scene.merge_with_previous" },
        { "request.take.delete" },
        { "request.undo", ScopeRule::Project, "No project scope in undo command" },
        { "request.redo", ScopeRule::Project, "No project scope in redo command" },
        { "request.account.authorize" },
        { "request.account.refresh_data" },
        { "request.account.logout" },
        { "request.account.open_login_url" },
        { "request.feedback_reporting.send" },
        { "request.feedback_reporting.attachment.add" },
        { "request.open_devtools" },
        { "request.exit" },
    } };

    // The rule of each command kind, by kind index; null for kinds the
    // dispatcher leaves to the store.
    std::array<KindRule const*, store::commands::command_kind_count> const& rule_by_index()
    {
        static auto const table = [] {
            std::array<KindRule const*, store::commands::command_kind_count> out {};
            for (auto const& rule : rules) {
                auto index = store::commands::find_command_kind(rule.kind);
                ZV_CHECK(index.has_value());
                out[*index] = &rule;
            }
            return out;
        }();
        return table;
    }

    // The ids a rule hands on to the handler.
    struct Checked {
        std::optional<std::string> project_id;
    };

    Result<Checked> check_scope(KindRule const& rule, GenericCommand const& command)
    {
        auto const& scope = command.scope;
        switch (rule.rule) {
        case ScopeRule::None:
            return Checked {};
        case ScopeRule::Window:
            if (!command.source_window)
                return Error(std::string(rule.text));
            return Checked {};
        case ScopeRule::Project:
            if (!scope || !scope->project_id())
                return Error(std::string(rule.text));
            return Checked { *scope->project_id() };
        case ScopeRule::ExactProject:
            if (!scope)
                return Error(std::string(rule.text));
            if (!scope->is<store::ProjectScope>())
                return Error(std::string(rule.second_text));
            return Checked { scope->get_if<store::ProjectScope>()->project_id };
        case ScopeRule::ProjectSource:
            if (!scope || !scope->is<store::ProjectSourceScope>())
                return Error(std::string(rule.text));
            return Checked { scope->get_if<store::ProjectSourceScope>()->project_id };
        case ScopeRule::ProjectAndScene:
            if (!scope || !scope->project_id())
                return Error(std::string(rule.text));
            if (!scope->scene_id())
                return Error(std::string(rule.second_text));
            return Checked { *scope->project_id() };
        }
        return Checked {};
    }

    // The actor's answer to a non-blocking request as the page's error texts
    // put it: "Failed to <verb> <actor> actor, channel is full/closed".
    Result<bool> queued(rt::TrySend sent, std::string_view verb, std::string_view actor)
    {
        if (sent == rt::TrySend::Full)
            return Error(fmt::format("Failed to {} {} actor, channel is full", verb, actor));
        if (sent == rt::TrySend::Closed)
            return Error(fmt::format("Failed to {} {} actor, channel is closed", verb, actor));
        return true;
    }

    Result<bool> run_inline(CommandActorContext const& context, GenericCommand const& command, Checked const& checked)
    {
        auto const& kind = command.kind;
        auto text = store::commands::debug_text(command.kind);
        if (auto const* reg = kind.get_if<Kind::RequestPlayerRegister>()) {
            auto player = context.player;
            return queued(player.queue().try_send(fmt::format("register {} {}", *checked.project_id, reg->session_id)),
                "register", "player");
        }
        if (auto const* unreg = kind.get_if<Kind::RequestPlayerUnregister>()) {
            auto player = context.player;
            return queued(player.queue().try_send(fmt::format("unregister {}", unreg->session_id)), "unregister",
                "player");
        }
        if (kind.is<Kind::RequestPlaybackRegister>() || kind.is<Kind::RequestPlaybackUnregister>()) {
            bool reg = kind.is<Kind::RequestPlaybackRegister>();
            auto playback = context.playback;
            return queued(playback.try_send(fmt::format("{} {}", reg ? "register" : "unregister", *checked.project_id)),
                reg ? "register" : "unregister", "playback");
        }
        if (kind.is<Kind::RequestSourcesPreviewRegister>() || kind.is<Kind::RequestSourcesPreviewUnregister>()) {
            bool reg = kind.is<Kind::RequestSourcesPreviewRegister>();
            auto preview = context.source_preview;
            return queued(preview.try_send(fmt::format("{} window {}: {}", reg ? "register" : "unregister",
                              *command.source_window, text)),
                reg ? "register" : "unregister", "source preview");
        }
        if (auto const* track = kind.get_if<Kind::RequestEventTrack>()) {
            analytics::Event event { track->name, {} };
            if (track->params) {
                for (auto const& [key, value] : *track->params)
                    event.properties.emplace_back(key, value);
            }
            analytics::track(std::move(event));
            return true;
        }
        return Error(fmt::format("{} has no inline operation", kind.name()));
    }

    asio::awaitable<Result<void>> dispatch_undo(store_manager::StoreManager store_manager, std::string project_id)
    {
        co_return co_await store_manager.undo(std::move(project_id));
    }

    asio::awaitable<Result<void>> dispatch_redo(store_manager::StoreManager store_manager, std::string project_id)
    {
        co_return co_await store_manager.redo(std::move(project_id));
    }

    // The application's exit, until the project actor closes projects first:
    // ends the window event loop, which stops the runtime.
    asio::awaitable<Result<void>> dispatch_exit(stand_ins::WindowActorHandle window)
    {
        co_return window.request_exit();
    }

    // New sources may fit unbound project sources: ask for fresh bindings.
    asio::awaitable<Result<void>> dispatch_sources_update(CommandSender commands)
    {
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
            auto guard = co_await state->read();
            bindings = heuristics::source_binding::compute_auto_bindings(guard->store.root);
        }
        for (auto& [project_id, proposed] : bindings) {
            if (proposed.empty())
                continue;
            std::vector<store::SourceBindingUpdate> updates;
            for (auto& [project_source, source] : proposed)
                updates.push_back({ project_source, source });
            GenericCommand command { Kind(Kind::ProjectSourceBindingBatchUpdate { std::move(updates) }),
                store::Scope(store::ProjectScope { project_id }) };
            ZV_CO_TRY_VOID(co_await commands.send(std::move(command)));
        }
        co_return Result<void> {};
    }

    asio::awaitable<Result<void>> handler_for(
        CommandActorContext const& context, GenericCommand const& command, Checked const& checked)
    {
        auto const& kind = command.kind;
        if (kind.is<Kind::RequestUndo>())
            return dispatch_undo(context.store_manager, *checked.project_id);
        if (kind.is<Kind::RequestRedo>())
            return dispatch_redo(context.store_manager, *checked.project_id);
        if (kind.is<Kind::RequestExit>())
            return dispatch_exit(context.window);
        if (kind.is<Kind::SourcesUpdate>())
            return dispatch_sources_update(context.commands);
        if (kind.is<Kind::RequestSourcesRefreshAutoBindings>())
            return dispatch_sources_refresh_auto_bindings(context.commands, context.store_manager.state());
        return not_available_yet(command);
    }

}

Result<bool> dispatch_pre_store(CommandActorContext const& context, GenericCommand const& command)
{
    auto const* rule = rule_by_index()[command.kind.index()];
    if (!rule)
        return false;
    ZV_TRY(auto checked, check_scope(*rule, command));
    if (rule->action == Action::Inline)
        return run_inline(context, command, checked);
    spawn_handler(context.executor, command.kind.name(), handler_for(context, command, checked));
    return rule->action == Action::Task;
}

}
