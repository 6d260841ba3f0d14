#pragma once

// The arithmetic of window placement, sizing, transparency and the resize
// border, kept free of the toolkit so it can be checked exactly. Physical
// pixels are screen pixels; logical pixels are physical ones divided by the
// window's scale factor (one CSS pixel of the page at 100 % zoom).

#include <zevrat/base/result.hpp>
#include <zevrat/window/messages.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace zevrat::window {

struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(PixelSize const&) const = default;
};

struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(PixelPoint const&) const = default;
};

// A monitor's full rectangle (not its work area), physical pixels.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Where a window whose outer size is `outer` goes for `position`: anchors
// keep 40 pixels from the primary monitor's corners, `Center` and `TopCenter`
// halve each size separately (integer halves). An `Absolute` corner is used
// when it lies on some monitor, edges included; otherwise the window is
// centred on the primary monitor and `repositioned` says so. `primary` indexes
// `monitors`. Fails with "Failed to get primary monitor" without monitors.
struct Placement {
    PixelPoint point;
    bool repositioned = false;
};
Result<Placement> place_window(
    WindowPosition const& position, std::vector<MonitorRect> const& monitors, std::size_t primary, PixelSize outer);

// A logical size in physical pixels: each side times the scale, rounded to
// the nearest integer, halves away from zero (401 x 301 at 1.25: 501 x 376).
PixelSize to_physical(std::uint32_t width, std::uint32_t height, double scale);

// What the display can give one window, in logical pixels: the work area of
// the monitor it is on, and the largest side the presenter's OpenGL can
// allocate (its texture, renderbuffer and viewport limits, divided by the
// window's scale). Either is absent when not known.
struct DisplayLimits {
    std::optional<WindowSize> work_area;
    std::optional<std::uint32_t> gl_max_extent;
    bool operator==(DisplayLimits const&) const = default;
};

// `requested` with each side at most what `limits` allow; unchanged when it
// fits or nothing is known. A page may ask for any size up to 2^32 - 1 a
// side, and a surface larger than the display is never shown whole but is
// allocated whole (16384 x 16384 is a gigabyte a buffer).
WindowSize clamp_window_size(WindowSize requested, DisplayLimits const& limits);

// The window's alpha for a transparency t (0 opaque, 1 fully transparent):
// (1 - t) * 255 clamped to 0..255 and truncated (0.5: 127). NaN counts as 0.
std::uint8_t alpha_for_transparency(double transparency);

// Where a point of the window's resize border lies: left + 2 right + 4 top +
// 8 bottom, for a point (x, y) of a border area `size` with frame thicknesses
// bx and by. Points in the middle give 0; in a window narrower than 2 bx a
// point can be on both sides (3, 7, 11, 15).
int resize_zone_code(PixelPoint point, PixelSize size, int bx, int by);

// The eight zones a press can start a resize from.
enum class ResizeZone {
    Left,
    Right,
    Top,
    TopLeft,
    TopRight,
    Bottom,
    BottomLeft,
    BottomRight,
};

// The zone of a code, or nothing for 0 and for codes that name opposite
// sides at once: there the pointer passes to the page.
std::optional<ResizeZone> resize_zone(int code);

}
