#pragma once

// One scene's timeline as the records the timeline operations work on, read
// from the store and its resolved timeline. The records borrow ids and groups
// from the scene's segments: they are valid while the caller holds the
// store's lock and the project is unchanged.

#include <zevrat/store_manager/resolve.hpp>
#include <zevrat/timeline_ops/tick_segment.hpp>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

// Every segment of `scene`: times quantized, a clip's `clip_start`, the
// length of what it shows (its clip's duration, else its media's; none when
// the clip or media is unknown) and the lane `resolve` gave it (0 for none).
timeline_ops::TickSegments scene_tick_segments(Project const&, ResolvedTimeline const&, Scene const&);

}
