/*
 * Turns each layer's layout rectangle and unzoomed radius into scaled whole numbers, one entry per
 * layer in drawing order, with out-of-range floats clamped before the cast.
 */
#include "video/pipeline/metadata.hpp"

#include <cmath>
#include <limits>

namespace zevrat::render {

namespace {
    // Truncated toward zero and saturated; NaN gives 0.
    template<typename Int> Int saturate(float value)
    {
        if (std::isnan(value))
            return 0;
        // A double holds both integer limits exactly, which a float cannot (2147483647 would round
        // up to 2147483648), so the comparisons below leave just values the cast can represent:
        // -3.7 gives -3 for a signed target and 0 for an unsigned one.
        double const v = std::trunc(static_cast<double>(value));
        if (v <= static_cast<double>(std::numeric_limits<Int>::min()))
            return std::numeric_limits<Int>::min();
        if (v >= static_cast<double>(std::numeric_limits<Int>::max()))
            return std::numeric_limits<Int>::max();
        return static_cast<Int>(v);
    }
}

capture::VideoMetadata video_metadata(RenderContext const& context, float scale)
{
    capture::VideoMetadata metadata;
    for (auto const& layer : context.layers) {
        auto const& r = layer.layout_rect;
        metadata.layers.push_back({ layer.id, saturate<std::int32_t>(r.x * scale), saturate<std::int32_t>(r.y * scale),
            saturate<std::uint32_t>(r.width * scale), saturate<std::uint32_t>(r.height * scale),
            saturate<std::uint32_t>(layer.unzoomed_radius * scale), layer.hide_on_cursor_overlap });
    }
    return metadata;
}

}
