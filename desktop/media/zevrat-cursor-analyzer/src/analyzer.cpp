/*
 * Reads a cursor track event by event and turns it into four time-ordered lists, which the query
 * methods then search. `analyze` gathers raw anchors, positions, shapes and presses in one loop;
 * near anchors and shape flickers are cleaned up after it, because both need neighbouring entries.
 * Queries find the last entry at or before a time by binary search, so they rely on the track's
 * events being in time order. They change nothing in the analysis.
 */
#include <zevrat/cursor_analyzer/analyzer.hpp>

#include <zevrat/time/time.hpp>

#include <algorithm>
#include <cmath>
#include <deque>

namespace zevrat::cursor_analyzer {

using cursor::CursorEventKind;
using cursor::CursorShape;

namespace {

constexpr double rest_window_seconds = 0.4;
constexpr float rest_distance = 0.05f;
constexpr double flicker_seconds = 0.3;
constexpr double anchor_look_ahead = 0.6;
constexpr double position_look_ahead = 0.06;
constexpr double release_hold_seconds = 0.05;

// A box, not a circle, with its edge included. Since positions are fractions, 0.05 on a 1920x1080
// area is 96 pixels across but 54 down.
bool near(Point a, Point b)
{
    return std::abs(a.x - b.x) <= rest_distance && std::abs(a.y - b.y) <= rest_distance;
}

// The last entry at or before `seconds`, if any. Lists are in time order.
template<typename Entry> Entry const* entry_at(std::vector<Entry> const& list, double seconds)
{
    // Finds the first entry later than `seconds` and steps back one, so of several entries with
    // the same time the last one answers.
    auto after = std::upper_bound(
        list.begin(), list.end(), seconds, [](double t, Entry const& entry) { return t < entry.time; });
    if (after == list.begin())
        return nullptr;
    return &*std::prev(after);
}

// The window's mean when every position in it lies near that mean.
std::optional<Point> resting_point(std::deque<TimedPoint> const& window)
{
    // An empty window has no mean; without this the division below would be by zero.
    if (window.empty())
        return {};
    Point sum { 0, 0 };
    for (auto const& entry : window) {
        sum.x += entry.point.x;
        sum.y += entry.point.y;
    }
    auto count = static_cast<float>(window.size());
    Point mean { sum.x / count, sum.y / count };
    for (auto const& entry : window)
        if (!near(entry.point, mean))
            return {};
    return mean;
}

// Folds each anchor near the last kept one into it; the kept one keeps its
// time and takes the later position.
std::vector<TimedPoint> merge_anchors(std::vector<TimedPoint> const& anchors)
{
    std::vector<TimedPoint> merged;
    for (auto const& anchor : anchors) {
        // Compares with the kept anchor's updated position, so a chain of small steps can carry
        // one anchor further than `rest_distance` from where it began.
        if (!merged.empty() && near(anchor.point, merged.back().point))
            merged.back().point = anchor.point;
        else
            merged.push_back(anchor);
    }
    return merged;
}

// Drops a shape shown for a moment between two equal shapes. The first and
// last entries stay; neighbours are judged in the list as it came.
std::vector<TimedShape> remove_flickers(std::vector<TimedShape> const& shapes)
{
    if (shapes.size() <= 2)
        return shapes;
    std::vector<TimedShape> kept { shapes.front() };
    for (std::size_t i = 1; i + 1 < shapes.size(); ++i) {
        // A shape lasts until the next one starts. Dropping it can leave two equal shapes side by
        // side in the result, which does not change what a lookup answers.
        bool flicker = shapes[i + 1].time - shapes[i].time < flicker_seconds
            && shapes[i - 1].shape == shapes[i + 1].shape;
        if (!flicker)
            kept.push_back(shapes[i]);
    }
    kept.push_back(shapes.back());
    return kept;
}

}

Result<CursorAnalysis> analyze(std::filesystem::path const& path)
{
    ZV_TRY(auto file, cursor::open_track(path));
    ZV_TRY(auto reader, cursor::CursorTrackReader::read_version(std::move(file)));

    CursorAnalysis analysis;
    std::deque<TimedPoint> window;
    std::optional<CursorShape> last_shape;
    std::optional<bool> last_pressed;
    for (;;) {
        ZV_TRY(auto next, reader.read_event());
        if (!next)
            break;
        auto const& event = *next;
        // Skipped before the time is computed, so such an event leaves no trace in the shapes and
        // presses either.
        if (event.time.timescale == 0)
            continue;
        double t = time::to_seconds(event.time);

        if (event.width != 0 && event.height != 0) {
            Point p { event.x / event.width, event.y / event.height };
            // A press or release is an anchor where it happens. A move is judged by the window
            // before it joins it: it marks that the pointer had been resting, at the mean of the
            // earlier positions but with the time of this move.
            if (event.kind != CursorEventKind::Move)
                analysis.anchors.push_back({ t, p });
            else if (auto rest = resting_point(window))
                analysis.anchors.push_back({ t, *rest });

            window.push_back({ t, p });
            // Old positions go only when a new one arrives, after the rest was judged. A pointer
            // left still for seconds therefore still counts as resting when it next moves. The
            // newest entry stays, so `front()` is valid.
            while (t - window.front().time >= rest_window_seconds && window.size() > 1)
                window.pop_front();

            analysis.positions.push_back({ t, p });
        }

        // `last_shape` starts empty, so the first event kept adds its shape.
        if (event.shape != last_shape) {
            analysis.shapes.push_back({ t, event.shape });
            last_shape = event.shape;
        }

        if (event.kind != CursorEventKind::Move) {
            bool pressed = event.kind == CursorEventKind::ButtonDown;
            // Repeated presses or releases add nothing, while the first button event is listed
            // whichever kind it is.
            if (pressed != last_pressed) {
                analysis.presses.push_back({ t, pressed });
                last_pressed = pressed;
            }
        }
    }

    analysis.anchors = merge_anchors(analysis.anchors);
    analysis.shapes = remove_flickers(analysis.shapes);
    return analysis;
}

std::optional<Point> CursorAnalysis::anchor_at(double seconds) const
{
    if (auto const* entry = entry_at(anchors, seconds))
        return entry->point;
    return {};
}

std::optional<Point> CursorAnalysis::position_at(double seconds) const
{
    if (auto const* entry = entry_at(positions, seconds))
        return entry->point;
    return {};
}

std::optional<CursorShape> CursorAnalysis::shape_at(double seconds) const
{
    if (auto const* entry = entry_at(shapes, seconds))
        return entry->shape;
    return {};
}

bool CursorAnalysis::is_pressed_at(double seconds) const
{
    auto const* entry = entry_at(presses, seconds);
    if (!entry)
        return false;
    // The hold is measured from the release itself and ends exactly at `release_hold_seconds`.
    return entry->pressed || seconds - entry->time < release_hold_seconds;
}

CursorState CursorAnalysis::state_at(double seconds) const
{
    return CursorState {
        .anchor = anchor_at(seconds + anchor_look_ahead),
        .position = position_at(seconds + position_look_ahead),
        .pressed = is_pressed_at(seconds),
        .shape = shape_at(seconds),
    };
}

}
