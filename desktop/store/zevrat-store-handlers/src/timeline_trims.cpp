#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store_manager/selection.hpp>
#include <zevrat/store_manager/tick_segments.hpp>
#include <zevrat/timeline_ops/ops.hpp>

namespace zevrat::store_handlers {

namespace {

    namespace sm = store_manager;
    namespace ops = timeline_ops;

    // Cuts the range out of the selected segments of every scene it reaches
    // or the selection names. `keep_partial_groups` leaves the gap open in a
    // scene where a selected segment's group keeps an unselected member, so
    // the rest of the recording does not slide against it.
    Result<void> cut_scenes(ProjectCase& context, TimelineRange const& range,
        std::vector<TimelineSelection> const& selection, bool collapse, bool keep_partial_groups)
    {
        auto timeline = sm::resolve(context.project);
        auto expanded = sm::extend_selection_to_overlays(timeline, selection);
        ZV_TRY(auto scenes, sm::scenes_in_range(timeline, expanded, range));
        ZV_TRY(auto ticks, sm::range_to_ticks(timeline, range));
        auto ids = selection_ids(expanded);
        auto sources = context.segment_sources();
        for (auto const& span : scenes) {
            Scene const& scene = *span.scene;
            auto segments = sm::scene_tick_segments(context.project, timeline, scene);
            bool scene_collapse = collapse && !(keep_partial_groups && sm::has_partially_selected_group(scene, expanded));
            auto changes = ops::cut_range({ .selection = ids,
                .segments = segments,
                .start = ticks.first - span.start,
                .end = ticks.second - span.start,
                .collapse = scene_collapse });
            ZV_TRY_VOID(sm::apply_segment_changes(context.project_id, scene, changes, context.patches, sources));
        }
        return {};
    }

    Result<void> trim(ProjectCase& context, TimelineRange const& range,
        std::vector<TimelineSelection> const& selection, std::optional<bool> collapse)
    {
        return cut_scenes(context, range, selection, collapse.value_or(true), true);
    }

    // Lengthens the selected segments of one scene over the range.
    Result<void> untrim(ProjectCase& context, sm::ResolvedTimeline const& timeline, sm::ResolvedScene const& span,
        TimelineRange const& range, std::vector<TimelineSelection> const& expanded, bool left,
        std::optional<bool> shift)
    {
        ZV_TRY(auto ticks, sm::range_to_ticks(timeline, range));
        auto ids = selection_ids(expanded);
        auto segments = sm::scene_tick_segments(context.project, timeline, *span.scene);
        auto changes = ops::extend_range({ .selection = ids,
            .segments = segments,
            .start = ticks.first - span.start,
            .end = ticks.second - span.start,
            .left = left,
            .shift = shift.value_or(true) });
        return sm::apply_segment_changes(
            context.project_id, *span.scene, changes, context.patches, context.segment_sources());
    }

    void log_no_scene_at(TimelinePosition const& position)
    {
        ZV_ERROR(project_log_target, "No scene found in position: {}", position_text(position));
    }

}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineClipRightTrim const& payload)
{
    return trim(context, payload.range, payload.selection, payload.collapse);
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineClipLeftTrim const& payload)
{
    return trim(context, payload.range, payload.selection, payload.collapse);
}

// A right untrim works in the scene of the first selected segment, whatever
// the range; without a selection, in the scene that ends where the range
// starts (or holds its start).
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineClipRightUntrim const& payload)
{
    auto timeline = sm::resolve(context.project);
    auto expanded = sm::extend_selection_to_overlays(timeline, payload.selection);
    std::optional<sm::ResolvedScene> span;
    if (!payload.selection.empty()) {
        auto const& scene_id = payload.selection.front().scene_id;
        for (auto const& scene : timeline.scenes) {
            if (scene.scene->id == scene_id) {
                span = scene;
                break;
            }
        }
        if (!span) {
            ZV_ERROR(project_log_target, "No scene found in selection: {}", scene_id);
            return {};
        }
    } else if (auto at = sm::find_scene_at(timeline, payload.range.start, sm::SceneBoundary::EndInclusive)) {
        span = at->scene;
    } else {
        log_no_scene_at(payload.range.start);
        return {};
    }
    return untrim(context, timeline, *span, payload.range, expanded, false, payload.shift);
}

// A left untrim works in the scene that starts where the range ends (or
// holds its end), whatever is selected.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineClipLeftUntrim const& payload)
{
    auto timeline = sm::resolve(context.project);
    auto expanded = sm::extend_selection_to_overlays(timeline, payload.selection);
    auto at = sm::find_scene_at(timeline, payload.range.end, sm::SceneBoundary::StartInclusive);
    if (!at) {
        log_no_scene_at(payload.range.end);
        return {};
    }
    return untrim(context, timeline, at->scene, payload.range, expanded, true, payload.shift);
}

// The command's range, else the project's; a cut always clears the project's
// range. A cut collapses even where a group is only partly selected.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineCutRange const& payload)
{
    auto const& range = payload.range ? payload.range : context.project.timeline_range;
    if (!range)
        return {};
    auto const& selection = payload.selection ? *payload.selection : context.project.timeline_selection;
    ZV_TRY_VOID(cut_scenes(context, *range, selection, payload.collapse.value_or(true), false));
    return project_patch(context, [](ProjectPatchBuilder& builder) { builder.set_timeline_range(std::nullopt); });
}

}
