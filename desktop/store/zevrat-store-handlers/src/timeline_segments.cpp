#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store_manager/selection.hpp>
#include <zevrat/store_manager/tick_segments.hpp>
#include <zevrat/timeline_ops/ops.hpp>

#include <algorithm>

namespace zevrat::store_handlers {

namespace {

    namespace sm = store_manager;
    namespace ops = timeline_ops;

    using interval_utils::quantize;
    using interval_utils::Ticks;

    void log_missing_segment(std::string_view id)
    {
        ZV_WARN(project_log_target, "Segment not found: {}", id);
    }

    // The selected segment whose absolute start is smallest (the first met on
    // equal starts) among those of `scene`, walked in the scene's order.
    SceneTimelineSegment const* earliest_selected(
        Scene const& scene, Ticks scene_start, std::vector<TimelineSelection> const& selection)
    {
        SceneTimelineSegment const* earliest = nullptr;
        Ticks earliest_start;
        for (auto const& [id, segment] : scene.timeline.segments) {
            if (!selects(selection, scene.id, id))
                continue;
            Ticks start = scene_start + quantize(segment.start);
            if (!earliest || start < earliest_start) {
                earliest = &segment;
                earliest_start = start;
            }
        }
        return earliest;
    }

    // Inserts every selected segment of `from` into `builder` with the start
    // `place` gives for its old one; ids `from` does not hold are logged.
    template<typename Place>
    void insert_moved(SceneTimelinePatchBuilder& builder, Scene const& from,
        std::vector<TimelineSelection> const& selection, Place place)
    {
        for (auto const& entry : selection) {
            auto found = from.timeline.segments.find(entry.segment_id);
            if (found == from.timeline.segments.end()) {
                log_missing_segment(entry.segment_id);
                continue;
            }
            SceneTimelineSegment moved = found->second;
            moved.start = place(moved.start);
            builder.insert_segments(found->first, std::move(moved));
        }
    }

    // Whether the first selected segment this scene holds, skipping layouts
    // and zooms, is a video or audio clip.
    bool selection_leads_with_clip(Scene const& scene, std::vector<TimelineSelection> const& selection)
    {
        for (auto const& entry : selection) {
            auto found = scene.timeline.segments.find(entry.segment_id);
            if (found == scene.timeline.segments.end()) {
                log_missing_segment(entry.segment_id);
                continue;
            }
            if (clip_scene_id(found->second.kind))
                return true;
        }
        return false;
    }

}

// The selected segments of the first entry's scene (and the layouts and zooms
// over them) move together so that the earliest starts at the position; into
// another scene they leave their own first, keeping their ids.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineMove const& payload)
{
    auto timeline = sm::resolve(context.project);
    ZV_TRY(auto target, sm::position_to_ticks(timeline, payload.earliest_position));
    if (payload.selection.empty())
        return Error("No selection provided for move operation");

    auto const& source_id = payload.selection.front().scene_id;
    std::vector<TimelineSelection> own;
    for (auto const& entry : payload.selection) {
        if (entry.scene_id == source_id)
            own.push_back(entry);
    }
    auto moved = sm::extend_selection_to_overlays(timeline, own);

    auto source = std::find_if(timeline.scenes.begin(), timeline.scenes.end(),
        [&](sm::ResolvedScene const& span) { return span.scene->id == source_id; });
    if (source == timeline.scenes.end())
        return Error(fmt::format("Scene not found: {}", source_id));
    Scene const& from = *source->scene;
    auto const* earliest = earliest_selected(from, source->start, moved);
    if (!earliest)
        return Error(fmt::format("No segments found in scene: {}", source_id));

    auto at = sm::find_scene_at(timeline, payload.earliest_position, sm::SceneBoundary::StartInclusive);
    if (!at)
        return Error(fmt::format("No scene found in position: {}", position_text(payload.earliest_position)));
    Scene const& to = *at->scene.scene;

    if (&to != &from) {
        SceneTimelinePatchBuilder removal(from.timeline, context.timeline_scope(from.id));
        for (auto const& entry : moved)
            removal.remove_segments(entry.segment_id);
        removal.commit(context.patches);
        SceneTimelinePatchBuilder insert(to.timeline, context.timeline_scope(to.id));
        double offset = (target - at->scene.start).seconds();
        insert_moved(insert, from, moved, [&](double start) { return start - earliest->start + offset; });
        insert.commit(context.patches);
        return {};
    }
    SceneTimelinePatchBuilder builder(from.timeline, context.timeline_scope(from.id));
    double shift = (target - (source->start + quantize(earliest->start))).seconds();
    insert_moved(builder, from, moved, [&](double start) { return start + shift; });
    builder.commit(context.patches);
    return {};
}

// Splits in the scene that holds the position strictly inside; on a boundary
// there is nothing to split.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineSplit const& payload)
{
    auto const& selection = payload.selection ? *payload.selection : context.project.timeline_selection;
    auto timeline = sm::resolve(context.project);
    auto at = sm::find_scene_at(timeline, payload.position, sm::SceneBoundary::Exclusive);
    if (!at) {
        ZV_ERROR(project_log_target, "No scene found in position: {}", position_text(payload.position));
        return {};
    }
    Scene const& scene = *at->scene.scene;
    auto ids = selection_ids(selection);
    auto segments = sm::scene_tick_segments(context.project, timeline, scene);
    auto changes = ops::split({ .selection = ids, .segments = segments, .position = at->offset });
    return sm::apply_segment_changes(
        context.project_id, scene, changes, context.patches, context.segment_sources());
}

// Cuts out, scene by scene, the stretch from the earliest selected start to
// the latest selected end, removing the selected segments. The gap closes only
// when collapsing is preferred, the selection leads with a clip (layouts and
// zooms alone never pull the recording together) and no group of the scene
// keeps an unselected member.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineDelete const& payload)
{
    auto timeline = sm::resolve(context.project);
    bool prefers = payload.prefers_collapsing.value_or(true);
    auto ids = selection_ids(payload.selection);
    auto sources = context.segment_sources();
    for (auto const& span : timeline.scenes) {
        Scene const& scene = *span.scene;
        auto segments = sm::scene_tick_segments(context.project, timeline, scene);
        Ticks low = span.end - span.start;
        Ticks high;
        for (auto const& [id, segment] : scene.timeline.segments) {
            if (!selects(payload.selection, scene.id, id))
                continue;
            low = std::min(low, quantize(segment.start));
            high = std::max(high, quantize(segment.start + segment.duration));
        }
        if (low >= high)
            continue;
        bool leads_with_clip = selection_leads_with_clip(scene, payload.selection);
        bool collapse = prefers && leads_with_clip && !sm::has_partially_selected_group(scene, payload.selection);
        auto changes = ops::cut_range(
            { .selection = ids, .segments = segments, .start = low, .end = high, .collapse = collapse });
        ZV_TRY_VOID(sm::apply_segment_changes(context.project_id, scene, changes, context.patches, sources));
    }
    return {};
}

}
