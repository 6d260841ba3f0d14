#pragma once

// The ranges of the numbers the store keeps for the renderer, the capture
// and the encoders: what the page sends is checked against them (a value out
// of range is refused in words, and nothing changes), and what a stored
// project holds is brought into them when it is read, so one value written
// by an older or faulty page cannot make a project unplayable or
// unexportable.

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/types.hpp>

#include <cstdint>
#include <string_view>

namespace zevrat::store::bounds {

// The largest side of a render target: the largest frame playback draws,
// and one whose frames the renderer and the encoder still hold in memory.
inline constexpr std::int32_t render_target_side_limit = 8192;
// The longest stretch of time the timeline, a media, a clip's offset or a
// segment may span: far beyond any recording (about 115 days), and well
// inside the timeline's ticks and the media clocks' nanoseconds.
inline constexpr double longest_seconds = 10'000'000;
// The latest a take may start or end, in seconds since 1970 (about the year
// 5100): a wall-clock time and no later.
inline constexpr double latest_take_time = 1e11;
// A segment's volume, in tenths of a power of ten of gain (0 leaves the
// sound as it is): from silence (gain 1e-10) to a hundredfold.
inline constexpr double lowest_volume = -100;
inline constexpr double highest_volume = 20;
// A screen zoom's factor: from none to twenty times.
inline constexpr double lowest_zoom_factor = 1;
inline constexpr double highest_zoom_factor = 20;
// A captured region's or a camera picture's side, and how far a region's
// corner may lie from its screen's: past what an X server addresses.
inline constexpr std::int32_t source_side_limit = 16384;
// A camera's pictures a second.
inline constexpr double highest_framerate = 1000;

// Each refuses, in words naming `what` and the value, a value no later step
// can use: "Volume 1e+308 refused: it must be a number from -100 to 20".
Result<void> check_seconds(std::string_view what, double value, double limit = longest_seconds);
Result<void> check_render_target(std::int32_t width, std::int32_t height);
Result<void> check_volume(double volume);
Result<void> check_zoom(ScreenZoom const& zoom);
Result<void> check_zoom_update(ScreenZoomUpdate const& update);
Result<void> check_timeline_position(TimelinePosition const& position);
Result<void> check_source_configuration(SourceConfiguration const& configuration);
// A take's end: a wall-clock time, not before the take's start.
Result<void> check_take_end(double started_at, double ended_at);
// The take's start and end and its clips' offsets and durations.
Result<void> check_take(Take const& take);
Result<void> check_media_duration(std::optional<double> const& duration);

// Brings every saved number of `project` into the ranges above: a value that
// is not a number takes the value a new entity has, one out of range the
// nearest bound, a screen region without area is dropped (the whole screen
// is captured). What is in range is left exactly as it is.
void bound_stored_values(Project& project);

}
