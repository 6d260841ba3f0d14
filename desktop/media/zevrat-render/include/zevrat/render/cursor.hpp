#pragma once

// Clip lookups by layer id, shared by layer loading and the audio renderer.

#include <zevrat/render/timeline.hpp>

#include <string_view>
#include <vector>

namespace zevrat::render::cursor {

// The clip of the video layer `id` (the first layer with that id) whose
// [start, end) holds `time`; none when no clip does. An unknown id logs
// "Layer <id> not found" at warn level and gives none.
VideoSegmentPtr clip_at(Timeline const&, std::string_view id, double time);

// The clips of the audio layer `id` that overlap [range_start, range_end), in
// order; the scan stops at the first clip starting at or after the range's
// end. An unknown id logs the same warning and gives an empty list.
std::vector<AudioSegmentPtr> clips_in_range(Timeline const&, std::string_view id, double range_start, double range_end);

}
