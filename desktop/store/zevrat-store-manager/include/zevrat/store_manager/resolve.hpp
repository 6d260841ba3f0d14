#pragma once

// Resolution of a project's scene timelines into one absolute timeline: the
// scenes laid end to end in sequence order, every video and audio clip on a
// layer of its content kind, the layout that applies at every moment (the
// user's layout segments where there are any, an automatic choice from the
// clips elsewhere), the screen zooms, and a track number for each segment. Times are ticks (1/10000 s), quantised from
// the running sum of scene lengths so a boundary is the same wherever it is computed.
//
// The result points into the project: it is valid only while the caller holds
// the store's lock and the project is unchanged. Pure computation, no locks.

#include <zevrat/base/result.hpp>
#include <zevrat/interval_utils/ticks.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/store/timeline_pieces.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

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

struct ResolvedLayoutSegment {
    std::optional<LayoutKind> kind;
    // The scene in which the layout starts.
    Scene const* scene = nullptr;
    SceneTimelineSegment const* model = nullptr;
    Ticks absolute_start_time;
    Ticks absolute_end_time;
};

// Layouts shorter than this (in seconds, inclusive) are absorbed into the one
// before them, so the picture does not flicker between arrangements.
inline constexpr double min_layout_seconds = 0.2;

struct ResolvedTimeline {
    std::vector<ResolvedScene> scenes;
    // In absolute order; every moment of the timeline is covered by at most one.
    std::vector<ResolvedLayoutSegment> layout_segments;
    std::vector<ResolvedSegment> screen_zoom_segments;
    // Keyed by content kind, none first; layers of a kind by index.
    std::map<std::optional<VideoContentKind>, std::vector<Layer>> video_layers;
    std::map<std::optional<AudioContentKind>, std::vector<Layer>> audio_layers;
    std::map<std::string, std::uint32_t, std::less<>> segment_tracks;
    // The end of the last scene; 0 without scenes.
    Ticks duration;
};

ResolvedTimeline resolve(Project const&);
// The entry of the renderer and the export adapter; the same as `resolve`.
ResolvedTimeline resolve_project(Project const&);

// The video and audio layers in track order: every video layer, then every
// audio layer, content kinds in key order (none first) and layers by index.
enum class LayerTag {
    Video,
    Audio,
};
struct LayerRef {
    LayerTag tag;
    Layer const* layer = nullptr;
};
std::vector<LayerRef> all_layers(ResolvedTimeline const&);

// One stretch between neighbouring boundaries of the given interval lists,
// with at most one item of each list: the first, in list order, that covers
// the whole stretch. Stretches without items are kept, so the regions cover
// the span from the smallest to the largest boundary without gaps.
template<typename T> struct ChangeRegion {
    std::vector<T const*> items;
    Ticks start;
    Ticks end;
};
template<typename T> struct Interval {
    T value;
    Ticks start;
    Ticks end;
};
template<typename T>
std::vector<ChangeRegion<T>> overlap_change_regions(std::vector<std::vector<Interval<T>>> const& lists);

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

// The scenes, in order, that the range reaches into (scene start < range end
// and range start < scene end), and every scene a selection entry names.
Result<std::vector<ResolvedScene>> scenes_in_range(
    ResolvedTimeline const&, std::vector<TimelineSelection> const&, TimelineRange const&);

template<typename T>
std::vector<ChangeRegion<T>> overlap_change_regions(std::vector<std::vector<Interval<T>>> const& lists)
{
    std::vector<Ticks> bounds;
    for (auto const& list : lists) {
        for (auto const& interval : list) {
            bounds.push_back(interval.start);
            bounds.push_back(interval.end);
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<ChangeRegion<T>> regions;
    if (bounds.size() < 2)
        return regions;
    regions.resize(bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        regions[i].start = bounds[i];
        regions[i].end = bounds[i + 1];
    }
    // Each interval claims the regions it covers that no earlier interval of
    // its list claimed: the first in list order wins, and the work stays
    // proportional to the regions each interval spans.
    std::vector<T const*> claimed(regions.size());
    for (auto const& list : lists) {
        std::fill(claimed.begin(), claimed.end(), nullptr);
        for (auto const& interval : list) {
            auto first = std::lower_bound(bounds.begin(), bounds.end(), interval.start) - bounds.begin();
            auto last = std::lower_bound(bounds.begin(), bounds.end(), interval.end) - bounds.begin();
            for (auto i = first; i < last; ++i) {
                if (!claimed[i])
                    claimed[i] = &interval.value;
            }
        }
        for (std::size_t i = 0; i < regions.size(); ++i) {
            if (claimed[i])
                regions[i].items.push_back(claimed[i]);
        }
    }
    return regions;
}

}
