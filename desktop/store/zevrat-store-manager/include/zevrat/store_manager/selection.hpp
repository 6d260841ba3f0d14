#pragma once

// Timeline selection relations: segments that share a `group` are selected
// together, and the layouts and screen zooms lying over selected clips join
// the range edits. Pure functions of the project the caller reads under the
// store's lock.

#include <zevrat/store_manager/resolve.hpp>

#include <vector>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

// The selection, in its order, followed by every member not yet in it of each
// group that a selected segment belongs to (groups and members in key order).
std::vector<TimelineSelection> expand_selection_groups(Project const&, std::vector<TimelineSelection> const&);

// The selection followed by the layouts (when a video clip is selected) and
// the screen zooms (when a screen clip is selected) that overlap a selected
// clip, in timeline order. Entries match by segment id alone here.
std::vector<TimelineSelection> extend_selection_to_overlays(
    ResolvedTimeline const&, std::vector<TimelineSelection> const&);

// Whether the selection takes some but not all members of a group of the scene.
bool has_partially_selected_group(Scene const&, std::vector<TimelineSelection> const&);

}
