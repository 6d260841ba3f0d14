/*
 * Computes edits to timeline segments and records them as patches, reading the project but never
 * changing it. Range edits compare in absolute ticks, cut what already lies in the range, then
 * insert and select a new segment; stored segments hold seconds relative to their scene. Selection
 * edits rewrite copies of the chosen segments, and apply_segment_changes turns the results of the
 * timeline operations into one scene's patches. Patches are appended in the order in which they
 * build on each other.
 */
#include <zevrat/store_manager/timeline_edit.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/interval_utils/check_overlap_range.hpp>
#include <zevrat/store_core/sequence.hpp>

#include <fmt/format.h>

#include <chrono>
#include <map>

namespace zevrat::store_manager {

namespace {

    constexpr std::string_view edit_log_target = "zevrat_store::store::project";

    double seconds(Ticks ticks)
    {
        return ticks.seconds();
    }

    // Gives fractional seconds, and an error instead of a negative time, so a created_at taken
    // from here is never below zero.
    Result<double> unix_now()
    {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        if (since_epoch.count() < 0)
            return Error("System clock is before the Unix epoch");
        return std::chrono::duration<double>(since_epoch).count();
    }

    SceneTimelineScope timeline_scope(std::string const& project_id, Scene const& scene)
    {
        return SceneTimelineScope { .scene_id = scene.id, .project_id = project_id };
    }

    // The pointer leads into `kind` itself, so the caller can change the id in place; it is null
    // for kinds other than video and audio clips and must not be used after `kind` gets another
    // alternative.
    std::optional<std::string>* collapse_group_of(SceneTimelineSegmentKind& kind)
    {
        if (auto* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&kind.value))
            return &video->collapse_group_id;
        if (auto* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&kind.value))
            return &audio->collapse_group_id;
        return nullptr;
    }

    // Does nothing for a kind that is neither a video nor an audio clip.
    void set_clip_start(SceneTimelineSegmentKind& kind, double clip_start)
    {
        if (auto* video = std::get_if<SceneTimelineSegmentKind::VideoClip>(&kind.value))
            video->clip_start = clip_start;
        else if (auto* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&kind.value))
            audio->clip_start = clip_start;
    }

    // Old group ids to new ones, the same old id always getting the same new one.
    class Regroup {
    public:
        explicit Regroup(std::function<std::string()> const& new_id)
            : m_new_id(new_id)
        {
        }

        void renew(std::optional<std::string>& id)
        {
            if (!id)
                return;
            // One lookup both finds and reserves the entry, and a new id is drawn only on first
            // sight. The ids "a", "b", "a" draw two new ids, and the third call gets the first one
            // again.
            auto [it, inserted] = m_ids.try_emplace(*id);
            if (inserted)
                it->second = m_new_id();
            id = it->second;
        }

    private:
        // Held by reference, so the function must outlive this object; a temporary passed to the
        // constructor would leave it dangling.
        std::function<std::string()> const& m_new_id;
        std::map<std::string, std::string> m_ids;
    };

    // One entry of a resolved list as the range edits see it.
    struct RangeEntry {
        // May be null. Such an entry can still give an empty range its extent, but it is never cut
        // and never counts as already having the new kind.
        SceneTimelineSegment const* segment;
        Ticks start;
        Ticks end;
    };

    using interval_utils::RangeOverlap;

    // The part of `segment` after a range cut out of its middle: a new id on
    // its last `after` ticks, every other field the same.
    SceneTimelineSegment piece_after(SceneTimelineSegment const& segment, Ticks after)
    {
        SceneTimelineSegment piece = segment;
        piece.id = new_segment_id();
        piece.duration = seconds(after);
        piece.start = (segment.start + segment.duration) - seconds(after);
        return piece;
    }

    // Clears the range in the segments listed in `entries` and, when `new_kind` is set, puts one
    // new segment there. Only listed segments are cut, so the caller's list decides which kind of
    // segment is affected. Start and end are settled first, because the comparison and the cuts
    // below both rely on the final range.
    Result<void> edit_range(Project const& project, std::string const& project_id,
        std::vector<RangeEntry> const& entries, TimelineRange const& range,
        std::optional<SceneTimelineSegmentKind> new_kind, PatchList& patches, bool select)
    {
        auto timeline = resolve(project);
        ZV_TRY(auto ticks, range_to_ticks(timeline, range));
        auto [start, end] = ticks;
        // It would make a segment of a negative length.
        if (end < start)
            return Error(fmt::format(
                "Range refused: it ends at {} s, before its start at {} s", end.seconds(), start.seconds()));

        // An empty range stands for the whole entry at that time: 5 to 5 within an entry of 3 to 9
        // becomes 3 to 9. Both ends of an entry count, so on the border between two entries the
        // one listed first wins.
        if (start == end) {
            auto found = std::find_if(entries.begin(), entries.end(),
                [&](RangeEntry const& entry) { return entry.start <= start && start <= entry.end; });
            if (found == entries.end()) {
                ZV_ERROR(edit_log_target, "No segment found at time: {:?}", start);
                return {};
            }
            start = found->start;
            end = found->end;
        }

        // The same kind already over exactly this range: nothing changes but
        // the selection, so the edit adds no step of its own.
        if (new_kind) {
            auto same = std::find_if(entries.begin(), entries.end(), [&](RangeEntry const& entry) {
                return entry.segment && entry.start == start && entry.end == end && entry.segment->kind == *new_kind;
            });
            if (same != entries.end()) {
                if (!select)
                    return {};
                // The entry does not tell which scene holds the segment, and a selection needs
                // both ids, so the scenes are searched for the segment id.
                for (auto const& [scene_id, scene] : project.scenes) {
                    if (!store_core::map_get(scene.timeline.segments, same->segment->id))
                        continue;
                    ProjectPatchBuilder selection(project, ProjectScope { project_id });
                    selection.set_timeline_selection(
                        { TimelineSelection { .scene_id = scene_id, .segment_id = same->segment->id } });
                    selection.commit(patches);
                }
                return {};
            }
        }

        // The keys are views of the ids inside the segments the entries point to, which must
        // therefore stay alive and unchanged while the map is used.
        std::map<std::string_view, RangeOverlap> overlaps;
        for (auto const& entry : entries) {
            // Entries that merely touch the range are left alone: for an entry of 0 to 5 and a
            // range of 5 to 8, start < entry.end is 5 < 5, which is false.
            if (!entry.segment || !(entry.start < end && start < entry.end))
                continue;
            if (auto overlap = interval_utils::check_overlap_range(entry.start, entry.end, start, end))
                overlaps.insert_or_assign(entry.segment->id, *overlap);
        }

        for (auto const* scene : store_core::sorted_items(project.scenes)) {
            SceneTimelinePatchBuilder builder(scene->timeline, timeline_scope(project_id, *scene));
            for (auto const& [id, segment] : scene->timeline.segments) {
                auto found = overlaps.find(id);
                if (found == overlaps.end())
                    continue;
                SceneTimelineSegment changed = segment;
                // The segment lies wholly within the range, so nothing of it remains.
                if (std::holds_alternative<interval_utils::Inside>(found->second)) {
                    builder.remove_segments(id);
                    continue;
                }
                // The range cuts the segment in two. With the scene at 0, a segment of 2 to 12 and
                // a range of 5 to 8, `before` is 3 and `after` is 4: the old id keeps 2 to 5 and
                // the new piece covers 8 to 12.
                if (auto const* around = std::get_if<interval_utils::Around>(&found->second)) {
                    changed.duration = seconds(around->before);
                    auto piece = piece_after(segment, around->after);
                    // Copied before the call: the order in which arguments are evaluated is not
                    // fixed, and the piece is moved in the same call.
                    auto piece_id = piece.id;
                    builder.insert_segments(std::move(piece_id), std::move(piece));
                } else if (auto const* head = std::get_if<interval_utils::HeadCovered>(&found->second)) {
                    // The start moves forward by as much as the duration shrinks, so the end stays
                    // put: 4 to 10 with its first 2 seconds covered becomes 6 to 10.
                    changed.start += seconds(head->covered);
                    changed.duration -= seconds(head->covered);
                } else if (auto const* tail = std::get_if<interval_utils::TailCovered>(&found->second)) {
                    // Only the duration shrinks here, since the start lies before the range.
                    changed.duration -= seconds(tail->covered);
                }
                builder.insert_segments(id, std::move(changed));
            }
            builder.commit(patches);
        }

        // Clearing a range ends here: the cuts are recorded, with no new segment and no change of
        // selection.
        if (!new_kind)
            return {};
        auto scene = find_scene_at(timeline, start, SceneBoundary::StartInclusive);
        if (!scene) {
            ZV_ERROR(edit_log_target, "No scene found in position to update segment: {:?}", start);
            return {};
        }
        ZV_TRY(auto now, unix_now());
        Scene const& target = *scene->scene.scene;
        SceneTimelineSegment segment;
        segment.id = new_segment_id();
        segment.kind = std::move(*new_kind);
        // Stored relative to the scene: for a scene starting at 10 s, a range of 12 to 15 s gives
        // a start of 2 and a duration of 3.
        segment.start = seconds(start - scene->scene.start);
        segment.duration = seconds(end - start);
        segment.edited = true;
        segment.created_at = now;
        // Takes its copy of the id now, because the segment is moved into the builder before the
        // selection is written.
        TimelineSelection selected { .scene_id = target.id, .segment_id = segment.id };
        SceneTimelinePatchBuilder builder(target.timeline, timeline_scope(project_id, target));
        auto segment_id = segment.id;
        builder.insert_segments(std::move(segment_id), std::move(segment));
        builder.commit(patches);
        if (select) {
            // Committed after the insertion, so the selection never comes before the patch that
            // creates the segment it names.
            ProjectPatchBuilder selection(project, ProjectScope { project_id });
            selection.set_timeline_selection({ std::move(selected) });
            selection.commit(patches);
        }
        return {};
    }

    bool is_selected(std::vector<TimelineSelection> const& selection, Scene const& scene, std::string const& id)
    {
        // Both ids must match; the same segment id selected under another scene does not count.
        return std::any_of(selection.begin(), selection.end(),
            [&](TimelineSelection const& entry) { return entry.scene_id == scene.id && entry.segment_id == id; });
    }

    // Rewrites every selected segment of kind `Kind` through `update`.
    template<typename Kind, typename Update>
    void update_selected(Project const& project, std::string const& project_id,
        std::vector<TimelineSelection> const& selection, PatchList& patches, Update update)
    {
        for (auto const* scene : store_core::sorted_items(project.scenes)) {
            SceneTimelinePatchBuilder builder(scene->timeline, timeline_scope(project_id, *scene));
            for (auto const& [id, segment] : scene->timeline.segments) {
                if (!std::holds_alternative<Kind>(segment.kind.value) || !is_selected(selection, *scene, id))
                    continue;
                SceneTimelineSegment changed = segment;
                // The callback gets the concrete alternative and the whole kind, both part of the
                // copy, and uses whichever it needs. It must not switch `changed.kind` to another
                // alternative while it still uses the first argument.
                update(std::get<Kind>(changed.kind.value), changed.kind);
                builder.insert_segments(id, std::move(changed));
            }
            builder.commit(patches);
        }
    }

    // A reset wins over a value: with reset true and a value given, the field ends up empty. With
    // neither, the field keeps what it had.
    template<typename T>
    void update_field(std::optional<T>& field, std::optional<bool> reset, std::optional<T> const& value)
    {
        if (reset.value_or(false))
            field.reset();
        else if (value)
            field = value;
    }

}

std::string new_segment_id()
{
    // The timeline operations' own id source, so every new id has one origin.
    return timeline_ops::TickSegment {}.with_new_id().id;
}

// Pairs the real clock with the real id source. apply_segment_changes reaches both only through
// this struct, so a caller can pass fixed ones and get repeatable results.
NewSegmentSources system_segment_sources()
{
    return { .now = unix_now, .new_id = new_segment_id };
}

// Everything is gathered in one builder and committed at the very end, so an unknown source
// segment or a failing clock returns an error with `patches` untouched.
Result<void> apply_segment_changes(std::string const& project_id, Scene const& scene,
    std::span<timeline_ops::SegmentChange const> changes, PatchList& patches, NewSegmentSources const& sources)
{
    SceneTimelinePatchBuilder builder(scene.timeline, timeline_scope(project_id, scene));
    // Both maps last for one call: created segments that shared a group share a new one, apart
    // from the originals. Groups and collapse groups are mapped separately, so an id used as both
    // gets two different new ids.
    Regroup groups(sources.new_id);
    Regroup collapse_groups(sources.new_id);
    // Read at most once, and only when a segment is really created. All segments created in one
    // call thus share a created_at, and calls that only remove or update cannot fail on the clock.
    std::optional<double> now;
    for (auto const& change : changes) {
        auto const& record = change.segment;
        if (change.kind == timeline_ops::ChangeKind::Remove) {
            builder.remove_segments(record.id);
            continue;
        }
        auto source = scene.timeline.segments.find(record.source_id);
        if (source == scene.timeline.segments.end())
            return Error(fmt::format("Segment not found {}", record.source_id));
        // Starts from a full copy of the source segment, so fields the change does not carry, such
        // as the layout or zoom settings, survive.
        SceneTimelineSegment value = source->second;
        value.start = seconds(record.start);
        value.duration = seconds(record.duration);
        if (record.clip_start)
            set_clip_start(value.kind, seconds(*record.clip_start));
        // An update that leaves less than the minimum length becomes a removal, while a creation
        // that short is skipped before it uses up the clock or any group id. A length of exactly
        // the minimum is kept.
        bool too_short = value.duration < min_segment_seconds;
        if (change.kind == timeline_ops::ChangeKind::Update) {
            if (too_short)
                builder.remove_segments(record.id);
            else
                builder.insert_segments(source->first, std::move(value));
            continue;
        }
        if (too_short)
            continue;
        if (!now) {
            ZV_TRY(auto time, sources.now());
            now = time;
        }
        // The copy still has its source's id at this point; without this line the value would
        // disagree with the key it is inserted under.
        value.id = record.id;
        value.created_at = *now;
        groups.renew(value.group);
        if (auto* collapse = collapse_group_of(value.kind))
            collapse_groups.renew(*collapse);
        builder.insert_segments(record.id, std::move(value));
    }
    builder.commit(patches);
    return {};
}

Result<void> update_layout_for_range(Project const& project, std::string const& project_id,
    std::vector<ResolvedLayoutSegment> const& entries, TimelineRange const& range,
    std::optional<SceneTimelineSegmentKind> new_kind, PatchList& patches, bool select)
{
    std::vector<RangeEntry> ranges;
    ranges.reserve(entries.size());
    for (auto const& entry : entries)
        ranges.push_back({ entry.model, entry.absolute_start_time, entry.absolute_end_time });
    return edit_range(project, project_id, ranges, range, std::move(new_kind), patches, select);
}

Result<void> create_screen_zoom_for_range(Project const& project, std::string const& project_id,
    std::vector<ResolvedSegment> const& entries, TimelineRange const& range,
    std::optional<SceneTimelineSegmentKind> new_kind, PatchList& patches)
{
    std::vector<RangeEntry> ranges;
    ranges.reserve(entries.size());
    for (auto const& entry : entries)
        ranges.push_back({ entry.segment, entry.start, entry.end });
    // The new zoom segment is selected in every case; unlike the layout edit, this one gives the
    // caller no choice.
    return edit_range(project, project_id, ranges, range, std::move(new_kind), patches, true);
}

// Leaves any kind other than a layout as it is.
void apply_layout_update(LayoutUpdate const& update, SceneTimelineSegmentKind& kind)
{
    if (auto* layout = std::get_if<SceneTimelineSegmentKind::Layout>(&kind.value))
        update_field(layout->layout_kind, update.reset_layout_kind, update.layout_kind);
}

void update_layouts_for_selection(Project const& project, std::string const& project_id,
    std::vector<TimelineSelection> const& selection, LayoutUpdate const& update, PatchList& patches)
{
    // Passes on the whole kind, since apply_layout_update finds the layout alternative itself.
    update_selected<SceneTimelineSegmentKind::Layout>(project, project_id, selection, patches,
        [&](auto&, SceneTimelineSegmentKind& kind) { apply_layout_update(update, kind); });
}

void update_screen_zooms_for_selection(Project const& project, std::string const& project_id,
    std::vector<TimelineSelection> const& selection, ScreenZoomUpdate const& update, PatchList& patches)
{
    update_selected<SceneTimelineSegmentKind::ScreenZoom>(
        project, project_id, selection, patches, [&](SceneTimelineSegmentKind::ScreenZoom& zoom, auto&) {
            // With no zoom settings there is nothing to merge into, so a new ScreenZoom is made
            // and stored even if the update carries no values. A field being reset keeps the
            // default of a new ScreenZoom; otherwise it takes the update's value, present or not.
            if (!zoom.screen_zoom) {
                ScreenZoom fresh;
                if (!update.reset_zoom_factor.value_or(false))
                    fresh.zoom_factor = update.zoom_factor;
                if (!update.reset_focus_point.value_or(false))
                    fresh.focus_point = update.focus_point;
                zoom.screen_zoom = std::move(fresh);
                return;
            }
            // Existing settings are merged field by field: an update with only a zoom factor
            // leaves the focus point alone.
            update_field(zoom.screen_zoom->zoom_factor, update.reset_zoom_factor, update.zoom_factor);
            update_field(zoom.screen_zoom->focus_point, update.reset_focus_point, update.focus_point);
        });
}

}
