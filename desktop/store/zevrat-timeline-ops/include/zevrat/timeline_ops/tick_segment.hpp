#pragma once

// The working records of one scene's timeline in ticks, and the changes the
// timeline operations return. The operations never edit the store: a timeline
// command builds the records of one scene, calls an operation, and turns the
// returned changes into one patch of that scene's timeline.

#include <zevrat/interval_utils/span.hpp>
#include <zevrat/interval_utils/ticks.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zevrat::timeline_ops {

using interval_utils::quantize;
using interval_utils::Ticks;
using interval_utils::TickSpan;

enum class SegmentKind {
    VideoClip,
    AudioClip,
    Layout,
    ScreenZoom,
};

constexpr bool is_clip(SegmentKind kind)
{
    return kind == SegmentKind::VideoClip || kind == SegmentKind::AudioClip;
}

// One segment of a scene timeline, in ticks.
//
// `source_id` and `group` borrow from the store segment the record stands
// for, which the command reads under the store lock for the whole edit; a
// record must not outlive that. `id` is owned: a piece made by
// `with_new_id` has an id of its own.
struct TickSegment {
    std::string id;
    // The store segment this record stands for. A new piece keeps the id of
    // the segment it was cut from, whose other fields it takes over.
    std::string_view source_id;
    SegmentKind kind = SegmentKind::VideoClip;
    // The link group that ties segments together (the clips of one recording).
    std::optional<std::string_view> group;
    Ticks start;
    Ticks duration;
    // Where in its clip the segment begins; clip kinds only.
    std::optional<Ticks> clip_start;
    // The length of the source the clip shows, when known; clip kinds only.
    std::optional<Ticks> source_duration;
    // The lane timeline resolution gave the segment, 0 when it gave none.
    // Segments of one lane close up and open up together.
    std::uint32_t lane = 0;

    // Start and duration are rounded separately, so this may differ by a tick
    // from the end in seconds rounded; every operation uses this end.
    Ticks end() const { return start + duration; }
    TickSpan span() const { return { start, end() }; }

    // A copy under a fresh random version-4 UUID.
    TickSegment with_new_id() const;

    friend bool operator==(TickSegment const&, TickSegment const&) = default;
};

inline TickSpan tick_span_of(TickSegment const& segment)
{
    return segment.span();
}

// Lets maps keyed by id be searched with a borrowed id, without a copy.
struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view> {}(id); }
};
template<typename Value> using IdMap = std::unordered_map<std::string, Value, IdHash, std::equal_to<>>;

// The records of one scene by id. Its iteration order is unspecified, and so is
// the order of whatever an operation emits while walking it.
using TickSegments = IdMap<TickSegment>;

enum class ChangeKind {
    // A new segment: a fresh id, its start, duration and clip start; every
    // other field comes from the store segment named by `source_id`.
    Insert,
    // The segment with the record's id gets the record's start, duration and
    // clip start.
    Update,
    // The segment with the record's id goes.
    Remove,
};

struct SegmentChange {
    ChangeKind kind;
    TickSegment segment;

    friend bool operator==(SegmentChange const&, SegmentChange const&) = default;
};

// A copy of `segments` with `changes` applied in order: a Remove drops the
// entry if present; an Insert or Update puts a copy of its record under its id.
TickSegments apply_changes(TickSegments const& segments, std::span<SegmentChange const> changes);

// What a timeline command knows of one store segment, in the store's seconds.
// The strings borrow from the store; see `TickSegment`.
struct SegmentFacts {
    std::string_view id;
    double start = 0; // seconds from the start of the scene
    double duration = 0;
    SegmentKind kind = SegmentKind::VideoClip;
    std::optional<std::string_view> group;
    // Clip kinds: the kind's `clip_start`.
    std::optional<double> clip_start;
    // Clip kinds: the `duration` of the clip the kind names, when the project
    // holds the clip and the clip has one.
    std::optional<double> clip_duration;
    // Clip kinds: the `duration` of that clip's media, when the project holds
    // the clip and its media and the media has one.
    std::optional<double> media_duration;
};

// Lane numbers from timeline resolution, by segment id.
using LaneNumbers = IdMap<std::uint32_t>;

// The records of one scene: times quantized, the clip's duration (else its
// media's) as the source duration, the lane from `lanes` (0 when absent).
TickSegments build_tick_segments(std::span<SegmentFacts const> scene_segments, LaneNumbers const& lanes);

}
