/*
 * Widens a timeline selection and checks it against segment groups. expand_selection_groups adds
 * the missing members of each touched group, extend_selection_to_overlays adds layouts and zooms
 * lying over selected clips, and has_partially_selected_group reports a group that is only partly
 * selected within one scene. The two widening functions copy the incoming selection and append to
 * it, so the original entries keep their order at the front.
 */
#include <zevrat/store_manager/selection.hpp>

#include <zevrat/store_core/sequence.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace zevrat::store_manager {

namespace {

    bool matches(TimelineSelection const& entry, Scene const& scene, SceneTimelineSegment const& segment)
    {
        return entry.scene_id == scene.id && entry.segment_id == segment.id;
    }

    bool selects(
        std::vector<TimelineSelection> const& selection, Scene const& scene, SceneTimelineSegment const& segment)
    {
        return std::any_of(selection.begin(), selection.end(),
            [&](TimelineSelection const& entry) { return matches(entry, scene, segment); });
    }

    // Points into the project's scenes and owns nothing, so it is valid only while they stay
    // unchanged.
    struct Member {
        Scene const* scene;
        SceneTimelineSegment const* segment;
    };

    struct Group {
        std::vector<Member> members;
        bool selected = false;
    };

    // Every grouped segment of the scenes by group id, each group flagged when
    // the selection holds one of its members.
    std::map<std::string_view, Group> groups_of(
        std::vector<Scene const*> const& scenes, std::vector<TimelineSelection> const& selection)
    {
        // The keys are views of the segments' own group strings, so the map must not outlive the
        // scenes. Groups are keyed by id alone, so members from different scenes share one entry.
        std::map<std::string_view, Group> groups;
        for (auto const* scene : scenes) {
            for (auto const& [id, segment] : scene->timeline.segments) {
                if (!segment.group)
                    continue;
                auto& group = groups[*segment.group];
                group.members.push_back({ scene, &segment });
                if (selects(selection, *scene, segment))
                    group.selected = true;
            }
        }
        return groups;
    }

}

std::vector<TimelineSelection> expand_selection_groups(
    Project const& project, std::vector<TimelineSelection> const& selection)
{
    std::vector<TimelineSelection> result = selection;
    if (selection.empty())
        return result;
    // All scenes are searched, so a selected segment also brings in members of its group from
    // other scenes.
    for (auto const& [id, group] : groups_of(store_core::sorted_items(project.scenes), selection)) {
        if (!group.selected)
            continue;
        for (auto const& member : group.members) {
            // Tests the growing result rather than the input, so members already selected or just
            // added are not repeated.
            if (!selects(result, *member.scene, *member.segment))
                result.push_back({ .scene_id = member.scene->id, .segment_id = member.segment->id });
        }
    }
    return result;
}

std::vector<TimelineSelection> extend_selection_to_overlays(
    ResolvedTimeline const& timeline, std::vector<TimelineSelection> const& selection)
{
    // The views look into the input selection and the timeline, not into result, whose strings may
    // move as it grows. Matching here is by segment id only; the scene id is not compared.
    std::set<std::string_view> selected_ids;
    for (auto const& entry : selection)
        selected_ids.insert(entry.segment_id);

    std::vector<ResolvedSegment const*> hits;
    bool video_selected = false;
    bool screen_selected = false;
    for (auto const& layer : all_layers(timeline)) {
        for (auto const& entry : *layer.layer) {
            if (!selected_ids.contains(entry.segment->id))
                continue;
            // Clips of both tags count as hits, while the two flags decide which kinds of overlay
            // are considered at all.
            hits.push_back(&entry);
            if (auto const* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&entry.segment->kind.value)) {
                video_selected = true;
                screen_selected = screen_selected || video->content_kind == VideoContentKind::Screen;
            }
        }
    }

    std::vector<TimelineSelection> result = selection;
    auto add_overlay = [&](SceneTimelineSegment const& segment, Scene const& scene, Ticks start, Ticks end) {
        if (selected_ids.contains(segment.id))
            return;
        // Both comparisons are strict, so touching is not overlapping: a hit from 0 to 10 does not
        // pull in an overlay from 10 to 20, but does pull in one from 9 to 20.
        bool over_hit = std::any_of(
            hits.begin(), hits.end(), [&](ResolvedSegment const* hit) { return hit->start < end && start < hit->end; });
        if (!over_hit)
            return;
        // Recorded at once so that a segment met again in a later layout piece is not added twice.
        selected_ids.insert(segment.id);
        result.push_back({ .scene_id = scene.id, .segment_id = segment.id });
    };
    if (video_selected) {
        for (auto const& layout : timeline.layout_segments) {
            // Automatic layouts have no model, hence no segment that could be selected.
            if (layout.model)
                add_overlay(*layout.model, *layout.scene, layout.absolute_start_time, layout.absolute_end_time);
        }
    }
    if (screen_selected) {
        for (auto const& zoom : timeline.screen_zoom_segments)
            add_overlay(*zoom.segment, *zoom.scene, zoom.start, zoom.end);
    }
    return result;
}

bool has_partially_selected_group(Scene const& scene, std::vector<TimelineSelection> const& selection)
{
    // Only this scene is passed in, so unselected members in other scenes do not make a group
    // partial. With members A and B, selecting A alone returns true; selecting both or neither
    // does not.
    for (auto const& [id, group] : groups_of({ &scene }, selection)) {
        if (!group.selected)
            continue;
        bool partial = std::any_of(group.members.begin(), group.members.end(),
            [&](Member const& member) { return !selects(selection, scene, *member.segment); });
        if (partial)
            return true;
    }
    return false;
}

}
