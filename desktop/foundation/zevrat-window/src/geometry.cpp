#include <zevrat/window/geometry.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::window {

PixelSize to_physical(std::uint32_t width, std::uint32_t height, double scale)
{
    // std::lround rounds halves away from zero.
    return { static_cast<std::int32_t>(std::lround(width * scale)),
        static_cast<std::int32_t>(std::lround(height * scale)) };
}

std::uint8_t alpha_for_transparency(double transparency)
{
    double alpha = (1.0 - transparency) * 255.0;
    if (std::isnan(alpha))
        alpha = 255.0;
    return static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0));
}

int resize_zone_code(PixelPoint point, PixelSize size, int bx, int by)
{
    bool left = point.x < bx;
    bool right = point.x >= size.width - bx;
    bool top = point.y < by;
    bool bottom = point.y >= size.height - by;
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
    default:
        return std::nullopt;
    }
}

}
