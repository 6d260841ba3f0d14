/*
 * Carries one command down the state tree, from the root to the nodes its scope names, while
 * handlers add their changes to one shared patch list. A node's handler runs before those of its
 * children, so patches are laid down in tree order. Nodes that stand once in their parent see each
 * command that reaches the parent; nodes kept in maps by id are visited when the scope names them
 * and the map holds them. A missing scope or an unknown id is no error: that branch is skipped.
 * The state is passed as const, and a handler's error ends the walk.
 */
#include <zevrat/store_commands/routing.hpp>

#include <zevrat/store_commands/cases.hpp>

namespace zevrat::store_commands {

namespace {

    using commands::CommandKind;

    // The player and teleprompter patches, which the root step builds itself:
    // each is the one kind its `store=` handler names.
    void append_root_patch(commands::GenericCommand const& command, PatchList& patches)
    {
        // The empty last callback makes a command outside this group add nothing, so the function
        // can be called for every command.
        store_kinds::visit_player(
            command.kind,
            [&](CommandKind::PlayerUpdate const& update) {
                PlayerPatch patch;
                // Time, duration and status are set on each player update. The session id is set
                // just when the update carries one; otherwise the patch keeps its default there.
                patch.time = update.time;
                patch.duration = update.duration;
                patch.status = update.status;
                // The state names the session it is of.
                if (update.session_id)
                    patch.session_id = *update.session_id;
                patches.emplace_back(PatchKind(std::move(patch)), Scope(PlayerScope {}));
            },
            [] {});
        store_kinds::visit_teleprompter(
            command.kind,
            [&](CommandKind::TeleprompterFontSizeUpdate const& font) {
                TeleprompterPatch patch;
                patch.font_size = font.font_size;
                patches.emplace_back(PatchKind(std::move(patch)), Scope(TeleprompterScope {}));
            },
            [] {});
    }

    void append_windows_patch(commands::GenericCommand const& command, PatchList& patches)
    {
        // Called between the settings and feedback handlers, apart from append_root_patch, so the
        // windows patch lands after those of settings.
        store_kinds::visit_windows(
            command.kind,
            [&](CommandKind::WindowsTeleprompterWindowUpdate const& update) {
                WindowsPatch patch;
                // Present, possibly with no window: the teleprompter window is cleared.
                patch.teleprompter_window.emplace(update.window);
                patches.emplace_back(PatchKind(std::move(patch)), Scope(WindowsScope {}));
            },
            [] {});
    }

}

// Entry point for one command: the root's own handler sees it first, then the children. Patches go
// to the end of the caller's list, and those added before a handler fails stay there, since
// nothing here takes them back.
Result<void> dispatch_command(
    Root const& root, CommandHandlers& handlers, commands::GenericCommand const& command, PatchList& patches)
{
    ZV_TRY_VOID(handlers.root(root, command, patches));
    return dispatch_root_children(root, handlers, command, patches);
}

Result<void> dispatch_root_children(
    Root const& root, CommandHandlers& handlers, commands::GenericCommand const& command, PatchList& patches)
{
    // The order of these calls is the order of the patches. The app's whole subtree, with its
    // activity, notifications and sources, is done before the recorder is asked.
    ZV_TRY_VOID(handlers.app(root.app, root, command, patches));
    ZV_TRY_VOID(dispatch_app_children(root.app, root, handlers, command, patches));
    ZV_TRY_VOID(handlers.recorder(root.recorder, command, patches));
    ZV_TRY_VOID(handlers.capture(root.capture, command, patches));
    // Cannot fail, unlike the handlers around it, so there is no result to check.
    append_root_patch(command, patches);
    ZV_TRY_VOID(handlers.settings(root.settings, command, patches));
    append_windows_patch(command, patches);
    ZV_TRY_VOID(handlers.feedback_reporting(root.feedback_reporting, command, patches));
    // From here on nodes are found by id. A command without a scope has already been offered to
    // the steps above and ends successfully here.
    if (!command.scope)
        return {};
    Scope const& scope = *command.scope;
    // A match here does not end the walk: the project lookup below still runs for the same scope.
    if (auto const* session_scope = scope.get_if<ProjectLoadingSessionScope>()) {
        auto it = root.project_loading_sessions.find(session_scope->project_loading_session_id);
        if (it != root.project_loading_sessions.end()) {
            ZV_TRY_VOID(handlers.project_loading_session(
                it->second, ProjectLoadingSessionScope { it->first }, command, patches));
        }
    }
    // Asks the scope for a project id instead of testing for one scope type, because scopes of
    // things inside a project, such as a scene or a take, have to pass through here to reach their
    // node.
    if (auto const* project_id = scope.project_id()) {
        auto it = root.projects.find(*project_id);
        if (it != root.projects.end()) {
            // The scope handed on is built from the map's key, which names the node actually
            // found.
            ProjectScope project_scope { it->first };
            ZV_TRY_VOID(handlers.project(it->second, root, project_scope, command, patches));
            return dispatch_project_children(it->second, root, it->first, handlers, command, patches);
        }
    }
    return {};
}

Result<void> dispatch_app_children(App const& app, Root const& root, CommandHandlers& handlers,
    commands::GenericCommand const& command, PatchList& patches)
{
    // Runs before the scope check, so activity sees commands with no scope too.
    ZV_TRY_VOID(handlers.activity(app.activity, root, command, patches));
    if (!command.scope)
        return {};
    Scope const& scope = *command.scope;
    // Notifications and sources are found by exact scope type. An id no longer in the map, say of
    // a notification already closed, leaves the command unhandled here without an error.
    if (auto const* notification_scope = scope.get_if<NotificationScope>()) {
        auto it = app.notifications.find(notification_scope->notification_id);
        if (it != app.notifications.end())
            ZV_TRY_VOID(handlers.notification(it->second, NotificationScope { it->first }, command, patches));
    }
    if (auto const* source_scope = scope.get_if<SourceScope>()) {
        auto it = app.sources.find(source_scope->source_id);
        if (it != app.sources.end())
            ZV_TRY_VOID(handlers.source(it->second, SourceScope { it->first }, command, patches));
    }
    return {};
}

Result<void> dispatch_project_children(Project const& project, Root const& root, std::string const& project_id,
    CommandHandlers& handlers, commands::GenericCommand const& command, PatchList& patches)
{
    // Each project has one playback, so its handler runs for any command that reaches the project,
    // whatever the scope names inside it.
    ZV_TRY_VOID(handlers.playback(project.playback, PlaybackScope { project_id }, command, patches));
    if (!command.scope)
        return {};
    Scope const& scope = *command.scope;
    if (auto const* media_scope = scope.get_if<MediaScope>()) {
        auto it = project.medias.find(media_scope->media_id);
        if (it != project.medias.end())
            ZV_TRY_VOID(handlers.media(it->second, MediaScope { it->first, project_id }, command, patches));
    }
    // Like the project id above, the scene id is asked of the scope itself. The take branch in
    // dispatch_scene_children depends on it: a take or clip scope gets there only if it gives its
    // scene id here.
    if (auto const* scene_id = scope.scene_id()) {
        auto it = project.scenes.find(*scene_id);
        if (it != project.scenes.end()) {
            SceneScope scene_scope { it->first, project_id };
            ZV_TRY_VOID(handlers.scene(it->second, root, scene_scope, command, patches));
            // The same scene_scope serves the handler and the children, which take their scene and
            // project ids from it.
            ZV_TRY_VOID(dispatch_scene_children(it->second, scene_scope, handlers, command, patches));
        }
    }
    if (auto const* source_scope = scope.get_if<ProjectSourceScope>()) {
        auto it = project.sources.find(source_scope->project_source_id);
        if (it != project.sources.end()) {
            ZV_TRY_VOID(handlers.project_source(
                it->second, root, ProjectSourceScope { it->first, project_id }, command, patches));
        }
    }
    return {};
}

Result<void> dispatch_scene_children(Scene const& scene, SceneScope const& scene_scope, CommandHandlers& handlers,
    commands::GenericCommand const& command, PatchList& patches)
{
    dispatch_scene_timeline_children(
        scene.timeline, SceneTimelineScope { scene_scope.scene_id, scene_scope.project_id }, command);
    if (!command.scope)
        return {};
    Scope const& scope = *command.scope;
    // Points into the command's scope, so nothing is copied; null means the scope names neither a
    // take nor a clip.
    std::string const* take_id = nullptr;
    if (auto const* take_scope = scope.get_if<TakeScope>())
        take_id = &take_scope->take_id;
    else if (auto const* clip_scope = scope.get_if<ClipScope>())
        take_id = &clip_scope->take_id;
    // A clip scope leads to its take as well: a command on clip c of take t runs the take handler
    // with a TakeScope for t, and the clip id is not part of that scope.
    if (take_id) {
        auto it = scene.takes.find(*take_id);
        if (it != scene.takes.end()) {
            TakeScope take_scope { scene_scope.scene_id, it->first, scene_scope.project_id };
            ZV_TRY_VOID(handlers.take(it->second, take_scope, command, patches));
            dispatch_take_children(it->second, take_scope, command);
        }
    }
    return {};
}

// Segments have no handler: locating the segment is all this step does.
void dispatch_scene_timeline_children(SceneTimeline const&, SceneTimelineScope const&, commands::GenericCommand const&)
{
}

// Clips have no handler: locating the clip is all this step does.
void dispatch_take_children(Take const&, TakeScope const&, commands::GenericCommand const&) { }

}
