#pragma once

// The cases of the project handler, one overload of `handle` per command kind
// that names the project handler in its `store=` facts (commands.schema),
// grouped by source: project fields and the timeline selection
// (project_updates.cpp), scenes (scenes.cpp), takes, clips and the project's
// contents (contents.cpp), the project's dialogs (dialogs.cpp), and the
// timeline edits: trims and range cuts (timeline_trims.cpp), moves, splits
// and deletes (timeline_segments.cpp), adding a take (timeline_takes.cpp),
// the timeline tool (timeline_tool.cpp), audio settings (timeline_audio.cpp)
// and retyping the transcript (timeline_transcript.cpp).
//
// A case reads the project and the payload, appends its patches in its fixed
// order and returns; a failing case may leave patches in the list, which the
// store manager then discards with the whole command.

#include <zevrat/store/json.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_manager/timeline_edit.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store_handlers {

using Kind = commands::CommandKind;

// The log target of the project's handlers.
inline constexpr std::string_view project_log_target = "zevrat_store::store::project";

// Everything one call of the project handler works with. Every scope a case
// builds carries `project_id`, never the command scope's project id.
struct ProjectCase {
    Project const& project;
    Root const& root;
    std::string const& project_id;
    commands::GenericCommand const& command;
    PatchList& patches;
    WallClock& clock;
    UuidSource& uuids;

    ProjectScope scope() const { return ProjectScope { project_id }; }
    SceneScope scene_scope(std::string const& scene_id) const
    {
        return SceneScope { .scene_id = scene_id, .project_id = project_id };
    }
    SceneTimelineScope timeline_scope(std::string const& scene_id) const
    {
        return SceneTimelineScope { .scene_id = scene_id, .project_id = project_id };
    }

    // New timeline segments take their time and group ids from the handler's
    // clock and UUIDs.
    store_manager::NewSegmentSources segment_sources() const
    {
        return { .now = [&clock = clock] { return clock.unix_now(); },
            .new_id = [&uuids = uuids] { return uuids.new_v4(); } };
    }
};

// The segment ids of a selection, in its order, borrowed from it: the
// timeline operations match segments by id alone.
inline std::vector<std::string_view> selection_ids(std::vector<TimelineSelection> const& selection)
{
    std::vector<std::string_view> ids;
    ids.reserve(selection.size());
    for (auto const& entry : selection)
        ids.push_back(entry.segment_id);
    return ids;
}

// Whether an entry names this segment of this scene.
inline bool selects(std::vector<TimelineSelection> const& selection, std::string_view scene_id,
    std::string_view segment_id)
{
    for (auto const& entry : selection) {
        if (entry.scene_id == scene_id && entry.segment_id == segment_id)
            return true;
    }
    return false;
}

// "Absolute { project_time: 1.5 }": a position as the timeline's log records
// show it.
inline std::string position_text(TimelinePosition const& position)
{
    return store_debug_text(position);
}

// The scene and the take whose clip a video or audio segment plays; null for
// a layout or a zoom.
inline std::string* clip_scene_id(SceneTimelineSegmentKind& kind)
{
    if (auto* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&kind.value))
        return &video->scene_id;
    if (auto* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&kind.value))
        return &audio->scene_id;
    return nullptr;
}
inline std::string const* clip_scene_id(SceneTimelineSegmentKind const& kind)
{
    return clip_scene_id(const_cast<SceneTimelineSegmentKind&>(kind));
}
inline std::string const* clip_take_id(SceneTimelineSegmentKind const& kind)
{
    if (auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&kind.value))
        return &video->take_id;
    if (auto const* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&kind.value))
        return &audio->take_id;
    return nullptr;
}

// Builds one project patch with `set` and appends it.
template<typename Set> Result<void> project_patch(ProjectCase& context, Set set)
{
    ProjectPatchBuilder builder(context.project, context.scope());
    set(builder);
    builder.commit(context.patches);
    return {};
}

// Project fields, advices, source bindings, the timeline selection and range.
Result<void> handle(ProjectCase&, Kind::SelectActiveProjectTool const&);
Result<void> handle(ProjectCase&, Kind::ProjectStorageStatusUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectActiveEditPanelUpdate const&);
Result<void> handle(ProjectCase&, Kind::AdviceCreate const&);
Result<void> handle(ProjectCase&, Kind::AdviceClose const&);
Result<void> handle(ProjectCase&, Kind::ProjectRenderTargetUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectClosingUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectNameUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectSourceBindingBatchUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineSelectionAdd const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineSelectionXor const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineSelectionSelectAll const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineRangeUpdate const&);

// Scenes: creating, ordering, focus, deleting, splitting and merging.
Result<void> handle(ProjectCase&, Kind::ProjectSceneCreate const&);
Result<void> handle(ProjectCase&, Kind::ProjectScenesMove const&);
Result<void> handle(ProjectCase&, Kind::ProjectActiveSceneUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectMoveToEndOfPreviousScene const&);
Result<void> handle(ProjectCase&, Kind::ProjectMoveToStartOfNextScene const&);
Result<void> handle(ProjectCase&, Kind::ProjectSceneDelete const&);
Result<void> handle(ProjectCase&, Kind::ProjectSceneSplit const&);
Result<void> handle(ProjectCase&, Kind::ProjectSceneMergeWithPrevious const&);

// Takes, clips and the project's recorded contents.
Result<void> handle(ProjectCase&, Kind::TakeCreate const&);
Result<void> handle(ProjectCase&, Kind::TakeDelete const&);
Result<void> handle(ProjectCase&, Kind::ClipStartOffsetUpdateAllForMedia const&);
Result<void> handle(ProjectCase&, Kind::ProjectContentsDelete const&);

// Trims, untrims and range cuts.
Result<void> handle(ProjectCase&, Kind::ProjectTimelineClipRightTrim const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineClipLeftTrim const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineClipRightUntrim const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineClipLeftUntrim const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineCutRange const&);

// Moving, splitting and deleting selected segments.
Result<void> handle(ProjectCase&, Kind::ProjectTimelineMove const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineSplit const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineDelete const&);

// Putting a take's clips on a scene's timeline.
Result<void> handle(ProjectCase&, Kind::ProjectTimelineTakeAddToScene const&);

// The timeline's editing tool.
Result<void> handle(ProjectCase&, Kind::ProjectTimelineToolUpdate const&);

// Audio settings of selected audio segments.
Result<void> handle(ProjectCase&, Kind::ProjectTimelineAudioVolumeUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineAudioNoiseCancellingStrengthUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineAudioNoiseCancellingModeUpdate const&);

// The selection update and the layout and zoom edits: the timeline edits
// alone (project.cpp).
Result<void> handle(ProjectCase&, Kind::ProjectTimelineSelectionUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineLayoutUpdateForRange const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineLayoutUpdateForSelection const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineScreenZoomCreateForRange const&);
Result<void> handle(ProjectCase&, Kind::ProjectTimelineScreenZoomUpdateForSelection const&);

// Retyping the transcript of a stretch of the timeline.
Result<void> handle(ProjectCase&, Kind::ProjectTimelineTranscriptionChangeText const&);

// The project's dialogs.
Result<void> handle(ProjectCase&, Kind::ProjectExportTimelineDialogUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectExportTimelineDialogClose const&);
Result<void> handle(ProjectCase&, Kind::ProjectExportRecordingsDialogUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectExportRecordingsDialogClose const&);
Result<void> handle(ProjectCase&, Kind::ProjectTakePreviewDialogOpen const&);
Result<void> handle(ProjectCase&, Kind::ProjectTakePreviewDialogClose const&);
Result<void> handle(ProjectCase&, Kind::ProjectTakePreviewDialogMainClipIdUpdate const&);
Result<void> handle(ProjectCase&, Kind::ProjectRecoveryDialogOpen const&);
Result<void> handle(ProjectCase&, Kind::ProjectRecoveryDialogMediasAdd const&);
Result<void> handle(ProjectCase&, Kind::ProjectRecoveryDialogClose const&);

}
