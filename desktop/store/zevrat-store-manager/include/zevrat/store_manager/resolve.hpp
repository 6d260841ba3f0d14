#pragma once

// Resolution of a project's scene timelines into one absolute timeline: the
// scenes laid end to end in sequence order, every video and audio clip on a
// layer of its content kind, the screen zooms, and a track number for each
// segment. Times are ticks (1/10000 s), quantised from the running sum of
// scene lengths so a boundary is the same wherever it is computed.
//
// The result points into the project: it is valid only while the caller holds
// the store's lock and the project is unchanged. Pure computation, no locks.

#include <zevrat/base/result.hpp>
#include <zevrat/interval_utils/ticks.hpp>
#include <zevrat/store/generated/types.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::store {

using interval_utils::Ticks;

struct ResolvedScene {
    Scene const* scene = nullptr;
    Ticks start;
    Ticks end;
};

struct ResolvedSegment {
    SceneTimelineSegment const* segment = nullptr;
    Scene const* scene = nullptr;
    Ticks start;
    Ticks end;
};

// Entries of one layer never overlap; a layer's position is its index.
using Layer = std::vector<ResolvedSegment>;

// Clips find a layer among the first this many of their content kind; a clip
// that overlaps an entry in each of them is left out (with a warning).
inline constexpr std::size_t max_layers = 30;

struct ResolvedTimeline {
    std::vector<ResolvedScene> scenes;
    std::vector<ResolvedSegment> screen_zoom_segments;
    // Keyed by content kind, none first; layers of a kind by index.
    std::map<std::optional<VideoContentKind>, std::vector<Layer>> video_layers;
    std::map<std::optional<AudioContentKind>, std::vector<Layer>> audio_layers;
    std::map<std::string, std::uint32_t, std::less<>> segment_tracks;
    // The end of the last scene; 0 without scenes.
    Ticks duration;
};

ResolvedTimeline resolve(Project const&);

// A timeline position in ticks, capped from above at the duration (never from
// below, nor at the scene's own end). "Scene not found <id>" for a relative
// position whose scene is not in the timeline.
Result<Ticks> position_to_ticks(ResolvedTimeline const&, TimelinePosition const&);
// Both ends of a range; the first error wins.
Result<std::pair<Ticks, Ticks>> range_to_ticks(ResolvedTimeline const&, TimelineRange const&);

enum class SceneBoundary {
    StartInclusive, // [start, end)
    EndInclusive, // (start, end]
    Inclusive, // [start, end]
    Exclusive, // (start, end)
};

// The first scene, in order, whose interval holds `time` under `boundary`,
// with the offset of `time` into it.
struct SceneAt {
    ResolvedScene scene;
    Ticks offset;
};
std::optional<SceneAt> find_scene_at(ResolvedTimeline const&, Ticks time, SceneBoundary);
// For a relative position: its scene, with the offset it names whatever the
// scene's length; for an absolute one: as above, without capping.
std::optional<SceneAt> find_scene_at(ResolvedTimeline const&, TimelinePosition const&, SceneBoundary);

}
