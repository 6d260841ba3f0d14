#pragma once

// The render timeline and the lookups every step of the renderer shares. The
// types themselves are generated from desktop/media/schema/render.schema; a
// timeline is built outside the renderer and only read here.

#include <zevrat/render/timeline_types.hpp>

#include <zevrat/base/result.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zevrat::render {

using LayoutSegmentPtr = std::shared_ptr<LayoutSegment const>;
using BackgroundSegmentPtr = std::shared_ptr<BackgroundSegment const>;
using ScreenZoomSegmentPtr = std::shared_ptr<ScreenZoomSegment const>;
using VideoSegmentPtr = std::shared_ptr<VideoSegment const>;
using AudioSegmentPtr = std::shared_ptr<AudioSegment const>;

// An empty timeline: no layers and three fresh, empty tracks. The builder then
// fills the lists and replaces the tracks.
Timeline make_timeline();

// The first segment of each track, in list order, whose [start, end) holds
// `t`; none when no segment does (or the track is absent).
LayoutSegmentPtr layout_at(Timeline const&, double t);
BackgroundSegmentPtr background_at(Timeline const&, double t);
ScreenZoomSegmentPtr screen_zoom_at(Timeline const&, double t);

// The layer ids a layout refers to, as pointers into `kind`, in drawing
// order: every custom source's id; the fullscreen layer when present; the
// main layer, then the overlay or side layer, each when present.
std::vector<std::string const*> layers(TimelineLayoutKind const& kind);

// The end of the last segment of every video and audio layer, the largest of
// them; 0 without any. Layout, background and zoom tracks do not extend it.
double duration(Timeline const&);

// Appends the timeline's JSON document to `out`: keys in declaration order,
// pretty-printed with two spaces per level, floats in the shortest form of
// their own width ("2.0"), NaN and infinities as null. Fails with "path
// contains invalid UTF-8 characters" for a path that is not UTF-8; `out` is
// then left as it was.
Result<void> serialize(Timeline const&, std::string& out);

// A time as the shortest decimal that reads back as the same double, without
// a fraction when the value is whole ("1", "0.5"): the form of every time in
// the renderer's log lines and errors.
std::string format_time(double t);

}
