#pragma once

// Routing a command down the state tree to the handlers that turn it into
// patches. The walk visits the tree's handlers in a fixed order and appends
// to one patch list; it only reads the tree (the caller holds the store) and
// takes no lock. A handler that does not know the command's kind appends
// nothing and returns.
//
// The handlers are the store manager's; this library fixes only who is offered
// the command, in which order and with which arguments. Each handler does its
// own work only: the routing then offers the command to the handler's
// children, so a parent's patches always stand before its children's.
//
// Order for a command whose `Clip` scope exists: root, app, activity, recorder,
// capture, the player or teleprompter patch, settings, the windows patch,
// feedback reporting, project, playback, scene, take. A child reached through
// the scope is offered the command only when the scope names it and it exists.
// Any failing handler stops the walk at once; its error passes up unchanged
// and the caller discards the whole patch list.

#include <zevrat/store/command.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/store/store.hpp>

namespace zevrat::store_commands {

// The routing walks the store's own types throughout.
using namespace zevrat::store;

// The whole handler surface of the state tree, declared here once. Every
// handler appends the patches of the kinds it serves and succeeds; one that
// does not know the command's kind appends nothing. The defaults serve no
// kind: a set of handlers overrides the entities it serves and inherits the
// rest.
class CommandHandlers {
public:
    virtual ~CommandHandlers() = default;

    // The root's own kinds, before the root's children.
    virtual Result<void> root(Root const&, commands::GenericCommand const&, PatchList&) { return {}; }
    virtual Result<void> app(App const&, Root const&, commands::GenericCommand const&, PatchList&) { return {}; }
    virtual Result<void> activity(Activity const&, Root const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> notification(
        Notification const&, NotificationScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    // Commands addressed to one source of the app. No source kinds are defined
    // yet.
    virtual Result<void> source(Source const&, SourceScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> recorder(Recorder const&, commands::GenericCommand const&, PatchList&) { return {}; }
    virtual Result<void> capture(Capture const&, commands::GenericCommand const&, PatchList&) { return {}; }
    virtual Result<void> settings(Settings const&, commands::GenericCommand const&, PatchList&) { return {}; }
    virtual Result<void> feedback_reporting(FeedbackReporting const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> project_loading_session(
        ProjectLoadingSession const&, ProjectLoadingSessionScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> project(
        Project const&, Root const&, ProjectScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> playback(Playback const&, PlaybackScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> media(Media const&, MediaScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> scene(
        Scene const&, Root const&, SceneScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> project_source(
        ProjectSource const&, Root const&, ProjectSourceScope const&, commands::GenericCommand const&, PatchList&)
    {
        return {};
    }
    virtual Result<void> take(Take const&, TakeScope const&, commands::GenericCommand const&, PatchList&) { return {}; }
};

// The whole walk: the root handler, then the root's children.
Result<void> dispatch_command(Root const&, CommandHandlers&, commands::GenericCommand const&, PatchList&);

// The children steps, each run after its entity's handler succeeded.
Result<void> dispatch_root_children(Root const&, CommandHandlers&, commands::GenericCommand const&, PatchList&);
Result<void> dispatch_app_children(
    App const&, Root const&, CommandHandlers&, commands::GenericCommand const&, PatchList&);
Result<void> dispatch_project_children(Project const&, Root const&, std::string const& project_id, CommandHandlers&,
    commands::GenericCommand const&, PatchList&);
Result<void> dispatch_scene_children(
    Scene const&, SceneScope const&, CommandHandlers&, commands::GenericCommand const&, PatchList&);
void dispatch_take_children(Take const&, TakeScope const&, commands::GenericCommand const&);
void dispatch_scene_timeline_children(SceneTimeline const&, SceneTimelineScope const&, commands::GenericCommand const&);

}
