#pragma once

// The analysis of one cursor track, built in one pass by `analyze` and then
// only read; any thread may ask it. Positions are fractions of the captured
// area (0 at the left or top edge, 1 at the right or bottom); times are
// seconds on the track's time base.

#include <zevrat/cursor/track.hpp>

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <optional>
#include <vector>

namespace zevrat::cursor_analyzer {

struct Point {
    float x;
    float y;
    bool operator==(Point const&) const = default;
};

struct TimedPoint {
    double time;
    Point point;
    bool operator==(TimedPoint const&) const = default;
};

struct TimedShape {
    double time;
    cursor::CursorShape shape;
    bool operator==(TimedShape const&) const = default;
};

struct TimedPress {
    double time;
    bool pressed;
    bool operator==(TimedPress const&) const = default;
};

struct CursorState {
    std::optional<Point> anchor;   // the anchor in effect a little ahead, so a zoom starts moving early
    std::optional<Point> position; // the position a frame or so ahead
    bool pressed;
    std::optional<cursor::CursorShape> shape;
    bool operator==(CursorState const&) const = default;
};

struct CursorAnalysis {
    // Points a zoom can follow: presses, releases and where the pointer came
    // to rest, with nearby points merged into the earlier one.
    std::vector<TimedPoint> anchors;
    // The pointer at every event over an area of non-zero size.
    std::vector<TimedPoint> positions;
    // Every change of shape, short flickers between equal shapes removed.
    std::vector<TimedShape> shapes;
    // Every change between pressed and released.
    std::vector<TimedPress> presses;

    // Never fails; a time before every entry of a list answers nothing.
    CursorState state_at(double seconds) const;

    std::optional<Point> anchor_at(double seconds) const;
    std::optional<Point> position_at(double seconds) const;
    std::optional<cursor::CursorShape> shape_at(double seconds) const;
    // A release still counts as held for a moment, so a quick click shows.
    bool is_pressed_at(double seconds) const;
};

// Reads the whole track at `path` on the caller's thread. A malformed record
// anywhere fails the whole analysis; a record cut off by the end of the file
// ends it quietly. Events over an area of zero width or height have no
// position, so they add neither anchors nor positions; events whose time has
// a zero timescale have no place in time and are left out altogether.
Result<CursorAnalysis> analyze(std::filesystem::path const& path);

}
