#include <zevrat/window/geometry.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zevrat::window {
namespace {

    TEST(Geometry, LogicalSizesRoundHalvesAwayFromZero)
    {
        struct Case {
            std::uint32_t width, height;
            double scale;
            PixelSize expected;
        };
        Case const cases[] = {
            { 400, 300, 1.5, { 600, 450 } },
            { 401, 301, 1.25, { 501, 376 } },
            { 1, 3, 1.5, { 2, 5 } }, // 1.5 and 4.5 go up
            { 800, 600, 1.0, { 800, 600 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
            EXPECT_EQ(to_physical(c.width, c.height, c.scale), c.expected);
        }
    }

    TEST(Geometry, AlphaIsClampedAndTruncated)
    {
        struct Case {
            double transparency;
            int alpha;
        };
        Case const cases[] = {
            { 0.0, 255 },
            { 0.5, 127 },
            { 1.0, 0 },
            { 1.5, 0 },
            { -1.0, 255 },
            { std::numeric_limits<double>::quiet_NaN(), 255 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.transparency);
            EXPECT_EQ(alpha_for_transparency(c.transparency), c.alpha);
        }
    }

    // Border 8 x 6 on a 200 x 100 area; a narrow 10-wide area puts middle
    // points on both sides at once.
    TEST(Geometry, ResizeZonesOfTheBorder)
    {
        struct Case {
            std::string_view name;
            PixelPoint point;
            PixelSize size;
            int code;
            std::optional<ResizeZone> zone;
        };
        Case const cases[] = {
            { "middle", { 100, 50 }, { 200, 100 }, 0, std::nullopt },
            { "left", { 7, 50 }, { 200, 100 }, 1, ResizeZone::Left },
            { "just past left", { 8, 50 }, { 200, 100 }, 0, std::nullopt },
            { "right", { 192, 50 }, { 200, 100 }, 2, ResizeZone::Right },
            { "top", { 100, 5 }, { 200, 100 }, 4, ResizeZone::Top },
            { "top left", { 0, 0 }, { 200, 100 }, 5, ResizeZone::TopLeft },
            { "top right", { 199, 0 }, { 200, 100 }, 6, ResizeZone::TopRight },
            { "bottom", { 100, 94 }, { 200, 100 }, 8, ResizeZone::Bottom },
            { "bottom left", { 1, 99 }, { 200, 100 }, 9, ResizeZone::BottomLeft },
            { "bottom right", { 199, 99 }, { 200, 100 }, 10, ResizeZone::BottomRight },
            { "narrow: both sides", { 5, 50 }, { 10, 100 }, 3, std::nullopt },
            { "narrow: both sides at the top", { 5, 0 }, { 10, 100 }, 7, std::nullopt },
            { "tiny: everything", { 5, 5 }, { 10, 10 }, 15, std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(resize_zone_code(c.point, c.size, 8, 6), c.code);
            EXPECT_EQ(resize_zone(c.code), c.zone);
        }
    }

}
}
