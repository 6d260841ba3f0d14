/*
 * Pure arithmetic for a window's position, size, opacity and resize borders; nothing here keeps
 * state or calls the toolkit. Placement tries an absolute point first and otherwise works from the
 * primary monitor's size. Resize hit testing takes two steps: a point becomes a sum of edge bits,
 * and that sum is then mapped to a zone or to nothing.
 */
#include <zevrat/window/geometry.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::window {

namespace {

    constexpr std::int32_t anchor_margin = 40;

    PixelPoint anchored(WindowAnchor anchor, MonitorRect const& monitor, PixelSize outer)
    {
        std::int32_t mw = monitor.width;
        std::int32_t mh = monitor.height;
        switch (anchor) {
        case WindowAnchor::TopLeft:
            return { anchor_margin, anchor_margin };
        case WindowAnchor::TopRight:
            return { mw - outer.width - anchor_margin, anchor_margin };
        case WindowAnchor::BottomLeft:
            return { anchor_margin, mh - outer.height - anchor_margin };
        case WindowAnchor::BottomRight:
            return { mw - outer.width - anchor_margin, mh - outer.height - anchor_margin };
        case WindowAnchor::Center:
            break;
        }
        // Each half is truncated separately: a 1920 wide monitor and an 801 wide window give 960 -
        // 400 = 560. A window larger than the monitor gets a negative coordinate.
        return { mw / 2 - outer.width / 2, mh / 2 - outer.height / 2 };
    }

}

Result<Placement> place_window(
    WindowPosition const& position, std::vector<MonitorRect> const& monitors, std::size_t primary, PixelSize outer)
{
    // A point on no monitor falls through to the centred placement at the end, whose flag is true.
    if (auto const* absolute = std::get_if<position::Absolute>(&position)) {
        for (auto const& m : monitors)
            if (m.x <= absolute->x && absolute->x <= m.x + m.width && m.y <= absolute->y && absolute->y <= m.y + m.height)
                return Placement { { absolute->x, absolute->y }, false };
    }
    // Checked only now, so an absolute point that lies on a listed monitor succeeds even when
    // `primary` is out of range.
    if (primary >= monitors.size())
        return Error("Failed to get primary monitor");
    auto const& monitor = monitors[primary];
    if (auto const* anchor = std::get_if<position::Anchored>(&position))
        return Placement { anchored(anchor->anchor, monitor, outer), false };
    if (std::holds_alternative<position::TopCenter>(position))
        return Placement { { monitor.width / 2 - outer.width / 2, 0 }, false };
    return Placement { anchored(WindowAnchor::Center, monitor, outer), true };
}

PixelSize to_physical(std::uint32_t width, std::uint32_t height, double scale)
{
    // std::lround rounds halves away from zero.
    return { static_cast<std::int32_t>(std::lround(width * scale)),
        static_cast<std::int32_t>(std::lround(height * scale)) };
}

std::uint8_t alpha_for_transparency(double transparency)
{
    double alpha = (1.0 - transparency) * 255.0;
    // NaN passes through std::clamp unchanged and has no valid integer conversion, so it becomes
    // opaque first.
    if (std::isnan(alpha))
        alpha = 255.0;
    // The cast truncates: transparency 0.5 gives 127.5, stored as 127.
    return static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0));
}

int resize_zone_code(PixelPoint point, PixelSize size, int bx, int by)
{
    bool left = point.x < bx;
    bool right = point.x >= size.width - bx;
    bool top = point.y < by;
    bool bottom = point.y >= size.height - by;
    // Left and top together give 1 + 4 = 5, the top left corner.
    return int(left) + 2 * int(right) + 4 * int(top) + 8 * int(bottom);
}

std::optional<ResizeZone> resize_zone(int code)
{
    switch (code) {
    case 1:
        return ResizeZone::Left;
    case 2:
        return ResizeZone::Right;
    case 4:
        return ResizeZone::Top;
    case 5:
        return ResizeZone::TopLeft;
    case 6:
        return ResizeZone::TopRight;
    case 8:
        return ResizeZone::Bottom;
    case 9:
        return ResizeZone::BottomLeft;
    case 10:
        return ResizeZone::BottomRight;
    // 0 is the interior; sums with opposite edges, such as 3, arise when the borders overlap in a
    // small window.
    default:
        return std::nullopt;
    }
}

// Limits only ever shrink the request, and an absent one leaves it alone.
WindowSize clamp_window_size(WindowSize requested, DisplayLimits const& limits)
{
    auto clamped = requested;
    if (limits.work_area) {
        clamped.width = std::min(clamped.width, limits.work_area->width);
        clamped.height = std::min(clamped.height, limits.work_area->height);
    }
    if (limits.gl_max_extent) {
        clamped.width = std::min(clamped.width, *limits.gl_max_extent);
        clamped.height = std::min(clamped.height, *limits.gl_max_extent);
    }
    return clamped;
}

}
