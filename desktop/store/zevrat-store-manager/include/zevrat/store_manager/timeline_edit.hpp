#pragma once

// Timeline edits as store patches. The project's command handler calls these
// while it builds one command's patches: they read the project (usually
// through its resolved timeline) and append `SceneTimeline` and `Project`
// patches to the command's list. Nothing is applied here.
//
// The range and selection edits append one patch for every scene of the
// project, in sequence order, even when a scene does not change. New segment
// and group ids are random version-4 UUIDs. Runs under the store's write lock
// held by the caller; no locking of its own.

#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/resolve.hpp>
#include <zevrat/timeline_ops/tick_segment.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

// Segments shorter than this, in seconds, are removed (or not inserted).
inline constexpr double min_segment_seconds = 0.001;

// Where the segments an edit inserts take their creation time (seconds since
// 1970, failing before it) and their fresh group ids from. The system's
// clock and random UUIDs unless a caller brings its own.
struct NewSegmentSources {
    std::function<Result<double>()> now;
    std::function<std::string()> new_id;
};
NewSegmentSources system_segment_sources();

// Writes a timeline operation's changes for one scene as one `SceneTimeline`
// patch (appended even when empty). Updates keep every field of their source
// but the times (and a clip's clip start); inserts copy their source under the
// change's id with the current time as `created_at` and fresh group and
// collapse-group ids, the same old id getting the same new one within the
// call. Fails, appending nothing, when a change names a segment the scene does
// not hold or the clock is before the Unix epoch.
Result<void> apply_segment_changes(std::string const& project_id, Scene const& scene,
    std::span<timeline_ops::SegmentChange const> changes, PatchList& patches,
    NewSegmentSources const& sources = system_segment_sources());

// Clears [start, end) of the range of layout segments across all scenes and,
// given a new kind, places one new segment over it, selected when `select`.
// An empty range takes the bounds of the layout (automatic ones included) at
// that moment. "Scene not found <id>" for a relative position whose scene does
// not exist, and a range that ends before it starts is refused ("Range
// refused: ..."); a moment without layout, or a start in no scene, is logged
// and is not an error.
Result<void> update_layout_for_range(Project const&, std::string const& project_id,
    std::vector<ResolvedLayoutSegment> const& entries, TimelineRange const&,
    std::optional<SceneTimelineSegmentKind> new_kind, PatchList&, bool select);

// The same over the screen zooms; the new zoom is always selected.
Result<void> create_screen_zoom_for_range(Project const&, std::string const& project_id,
    std::vector<ResolvedSegment> const& entries, TimelineRange const&, std::optional<SceneTimelineSegmentKind> new_kind,
    PatchList&);

// Changes the layout kind of a `Layout` kind: reset clears it, else a given
// kind replaces it. Other kinds are left alone.
void apply_layout_update(LayoutUpdate const&, SceneTimelineSegmentKind&);

// Apply the update to every selected segment of the matching kind; selected
// segments of other kinds are left alone.
void update_layouts_for_selection(Project const&, std::string const& project_id,
    std::vector<TimelineSelection> const& selection, LayoutUpdate const&, PatchList&);
void update_screen_zooms_for_selection(Project const&, std::string const& project_id,
    std::vector<TimelineSelection> const& selection, ScreenZoomUpdate const&, PatchList&);

// A fresh random version-4 UUID in its hyphenated lower-case form.
std::string new_segment_id();

}
