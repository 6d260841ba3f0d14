#include "project_cases.hpp"

#include <zevrat/store_manager/timeline_commands.hpp>

namespace zevrat::store_handlers {

namespace {

    template<typename K> Result<void> run(ProjectCase& context)
    {
        return handle(context, *context.command.kind.get_if<K>());
    }

    Result<void> run_timeline(ProjectCase& context)
    {
        auto handled = store_manager::handle_timeline_command(
            context.project, context.project_id, context.command, context.patches);
        if (!handled)
            return std::move(handled).error();
        return {};
    }

}

// The routing offers the command to the project's playback, medias, scenes and
// sources only after this returns success, and only then. A timeline edit that
// ends early with nothing to do may therefore simply return success: none of
// the child handlers serves a timeline kind, so running them adds nothing.
Result<void> StateHandlers::project(Project const& project, Root const& root, ProjectScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    ProjectCase context { project, root, scope.project_id, command, patches, clock(), uuids() };
    switch (command.kind.index()) {
    case Kind::SelectActiveProjectTool::kind_index:
        return run<Kind::SelectActiveProjectTool>(context);
    case Kind::ProjectStorageStatusUpdate::kind_index:
        return run<Kind::ProjectStorageStatusUpdate>(context);
    case Kind::ProjectActiveEditPanelUpdate::kind_index:
        return run<Kind::ProjectActiveEditPanelUpdate>(context);
    case Kind::AdviceCreate::kind_index:
        return run<Kind::AdviceCreate>(context);
    case Kind::AdviceClose::kind_index:
        return run<Kind::AdviceClose>(context);
    case Kind::ProjectRenderTargetUpdate::kind_index:
        return run<Kind::ProjectRenderTargetUpdate>(context);
    case Kind::ProjectClosingUpdate::kind_index:
        return run<Kind::ProjectClosingUpdate>(context);
    case Kind::ProjectNameUpdate::kind_index:
        return run<Kind::ProjectNameUpdate>(context);
    case Kind::ProjectSourceBindingBatchUpdate::kind_index:
        return run<Kind::ProjectSourceBindingBatchUpdate>(context);
    case Kind::ProjectTimelineSelectionAdd::kind_index:
        return run<Kind::ProjectTimelineSelectionAdd>(context);
    case Kind::ProjectTimelineSelectionXor::kind_index:
        return run<Kind::ProjectTimelineSelectionXor>(context);
    case Kind::ProjectTimelineSelectionSelectAll::kind_index:
        return run<Kind::ProjectTimelineSelectionSelectAll>(context);
    case Kind::ProjectTimelineRangeUpdate::kind_index:
        return run<Kind::ProjectTimelineRangeUpdate>(context);

    case Kind::ProjectSceneCreate::kind_index:
        return run<Kind::ProjectSceneCreate>(context);
    case Kind::ProjectScenesMove::kind_index:
        return run<Kind::ProjectScenesMove>(context);
    case Kind::ProjectActiveSceneUpdate::kind_index:
        return run<Kind::ProjectActiveSceneUpdate>(context);
    case Kind::ProjectMoveToEndOfPreviousScene::kind_index:
        return run<Kind::ProjectMoveToEndOfPreviousScene>(context);
    case Kind::ProjectMoveToStartOfNextScene::kind_index:
        return run<Kind::ProjectMoveToStartOfNextScene>(context);
    case Kind::ProjectSceneDelete::kind_index:
        return run<Kind::ProjectSceneDelete>(context);
    case Kind::ProjectSceneSplit::kind_index:
        return run<Kind::ProjectSceneSplit>(context);
    case Kind::ProjectSceneMergeWithPrevious::kind_index:
        return run<Kind::ProjectSceneMergeWithPrevious>(context);

    case Kind::TakeCreate::kind_index:
        return run<Kind::TakeCreate>(context);
    case Kind::TakeDelete::kind_index:
        return run<Kind::TakeDelete>(context);
    case Kind::ClipStartOffsetUpdateAllForMedia::kind_index:
        return run<Kind::ClipStartOffsetUpdateAllForMedia>(context);
    case Kind::ProjectContentsDelete::kind_index:
        return run<Kind::ProjectContentsDelete>(context);

    case Kind::ProjectTimelineClipRightTrim::kind_index:
        return run<Kind::ProjectTimelineClipRightTrim>(context);
    case Kind::ProjectTimelineClipLeftTrim::kind_index:
        return run<Kind::ProjectTimelineClipLeftTrim>(context);
    case Kind::ProjectTimelineClipRightUntrim::kind_index:
        return run<Kind::ProjectTimelineClipRightUntrim>(context);
    case Kind::ProjectTimelineClipLeftUntrim::kind_index:
        return run<Kind::ProjectTimelineClipLeftUntrim>(context);
    case Kind::ProjectTimelineCutRange::kind_index:
        return run<Kind::ProjectTimelineCutRange>(context);
    case Kind::ProjectTimelineMove::kind_index:
        return run<Kind::ProjectTimelineMove>(context);
    case Kind::ProjectTimelineSplit::kind_index:
        return run<Kind::ProjectTimelineSplit>(context);
    case Kind::ProjectTimelineDelete::kind_index:
        return run<Kind::ProjectTimelineDelete>(context);
    case Kind::ProjectTimelineTakeAddToScene::kind_index:
        return run<Kind::ProjectTimelineTakeAddToScene>(context);
    case Kind::ProjectTimelineToolUpdate::kind_index:
        return run<Kind::ProjectTimelineToolUpdate>(context);
    case Kind::ProjectTimelineAudioVolumeUpdate::kind_index:
        return run<Kind::ProjectTimelineAudioVolumeUpdate>(context);
    case Kind::ProjectTimelineAudioNoiseCancellingStrengthUpdate::kind_index:
        return run<Kind::ProjectTimelineAudioNoiseCancellingStrengthUpdate>(context);
    case Kind::ProjectTimelineAudioNoiseCancellingModeUpdate::kind_index:
        return run<Kind::ProjectTimelineAudioNoiseCancellingModeUpdate>(context);
    case Kind::ProjectTimelineTranscriptionChangeText::kind_index:
        return run<Kind::ProjectTimelineTranscriptionChangeText>(context);

    case Kind::ProjectExportTimelineDialogUpdate::kind_index:
        return run<Kind::ProjectExportTimelineDialogUpdate>(context);
    case Kind::ProjectExportTimelineDialogClose::kind_index:
        return run<Kind::ProjectExportTimelineDialogClose>(context);
    case Kind::ProjectExportRecordingsDialogUpdate::kind_index:
        return run<Kind::ProjectExportRecordingsDialogUpdate>(context);
    case Kind::ProjectExportRecordingsDialogClose::kind_index:
        return run<Kind::ProjectExportRecordingsDialogClose>(context);
    case Kind::ProjectTakePreviewDialogOpen::kind_index:
        return run<Kind::ProjectTakePreviewDialogOpen>(context);
    case Kind::ProjectTakePreviewDialogClose::kind_index:
        return run<Kind::ProjectTakePreviewDialogClose>(context);
    case Kind::ProjectTakePreviewDialogMainClipIdUpdate::kind_index:
        return run<Kind::ProjectTakePreviewDialogMainClipIdUpdate>(context);
    case Kind::ProjectRecoveryDialogOpen::kind_index:
        return run<Kind::ProjectRecoveryDialogOpen>(context);
    case Kind::ProjectRecoveryDialogMediasAdd::kind_index:
        return run<Kind::ProjectRecoveryDialogMediasAdd>(context);
    case Kind::ProjectRecoveryDialogClose::kind_index:
        return run<Kind::ProjectRecoveryDialogClose>(context);

    // The selection update and the layout and zoom edits build their patches
    // from the timeline edits alone.
    case Kind::ProjectTimelineSelectionUpdate::kind_index:
    case Kind::ProjectTimelineLayoutUpdateForRange::kind_index:
    case Kind::ProjectTimelineLayoutUpdateForSelection::kind_index:
    case Kind::ProjectTimelineScreenZoomCreateForRange::kind_index:
    case Kind::ProjectTimelineScreenZoomUpdateForSelection::kind_index:
        return run_timeline(context);

    default:
        return {};
    }
}

}
