/*
 * Checks the window geometry functions against tables of worked inputs: scaling of sizes,
 * placement on monitors, opacity and hits on the resize border. Each test walks its own table and
 * puts the current row in a scoped trace, so a failure names the row that broke. Monitors, sizes
 * and points are passed as plain arguments, so no display or window is needed and no state passes
 * between tests.
 */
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
        // Width and height round separately. At 1.25, 401 becomes 501.25 and 301 becomes 376.25,
        // and both go down; the exact halves of the third row tell this rounding from rounding to
        // even, which would give 4 for 4.5.
        Case const cases[] = {
            { 400, 300, 1.5, { 600, 450 } },
            { 401, 301, 1.25, { 501, 376 } },
            { 1, 3, 1.5, { 2, 5 } }, // 1.5 and 4.5 go up
            { 800, 600, 1.0, { 800, 600 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.scale);
            EXPECT_EQ(to_physical(c.width, c.height, c.scale), c.expected);
        }
    }

    TEST(Geometry, PlacementOnTheMonitors)
    {
        std::vector<MonitorRect> const one { { 0, 0, 1920, 1080 } };
        // A second monitor left of the primary one.
        std::vector<MonitorRect> const two { { 0, 0, 1920, 1080 }, { -1280, 0, 1280, 1024 } };
        struct Case {
            std::string_view name;
            WindowPosition position;
            std::vector<MonitorRect> monitors;
            PixelSize outer;
            PixelPoint expected;
            bool repositioned;
        };
        // Anchored windows keep 40 pixels from the edges they touch: 1920 - 250 - 40 = 1630 and
        // 1080 - 300 - 40 = 740. Centring subtracts half the window from half the monitor, each
        // half truncated: 960 - 125 = 835 for a width of 251, where halving the difference would
        // give 834. An oversized window keeps its margin on the anchored side and may start at a
        // negative x. An absolute point beyond the monitors falls back to the centre and sets the
        // flag.
        Case const cases[] = {
            { "top left", position::Anchored { WindowAnchor::TopLeft }, one, { 250, 300 }, { 40, 40 }, false },
            { "top right", position::Anchored { WindowAnchor::TopRight }, one, { 250, 300 }, { 1630, 40 }, false },
            { "bottom left", position::Anchored { WindowAnchor::BottomLeft }, one, { 250, 300 }, { 40, 740 }, false },
            { "bottom right", position::Anchored { WindowAnchor::BottomRight }, one, { 250, 300 }, { 1630, 740 }, false },
            { "center", position::Anchored { WindowAnchor::Center }, one, { 250, 300 }, { 835, 390 }, false },
            { "odd sizes halve separately", position::Anchored { WindowAnchor::Center }, one, { 251, 301 }, { 835, 390 }, false },
            { "top center", position::TopCenter {}, one, { 250, 300 }, { 835, 0 }, false },
            { "wider than the monitor", position::Anchored { WindowAnchor::TopRight }, one, { 2000, 300 }, { -120, 40 }, false },
            { "right edge is inside", position::Absolute { 1920, 500 }, one, { 250, 300 }, { 1920, 500 }, false },
            { "past the right edge", position::Absolute { 1921, 500 }, one, { 250, 300 }, { 835, 390 }, true },
            { "on the left monitor", position::Absolute { -1000, 100 }, two, { 250, 300 }, { -1000, 100 }, false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto placed = place_window(c.position, c.monitors, 0, c.outer);
            ASSERT_TRUE(placed);
            EXPECT_EQ(placed->point, c.expected);
            EXPECT_EQ(placed->repositioned, c.repositioned);
        }
        // Without a monitor there is nothing to place against, so the result is an error and not a
        // default point.
        auto none = place_window(position::TopCenter {}, {}, 0, { 1, 1 });
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().to_string(), "Failed to get primary monitor");
        EXPECT_TRUE(place_window(position::Absolute { 5, 5 }, one, 0, { 1, 1 }));
    }

    TEST(Geometry, AlphaIsClampedAndTruncated)
    {
        struct Case {
            double transparency;
            int alpha;
        };
        // Alpha is 255 times the opacity with the fraction cut off, so 0.5 gives 127.5 and then
        // 127. Values outside 0 to 1 take the nearer end, and a NaN counts as fully opaque.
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
        // The code is a sum of sides: 1 left, 2 right, 4 top, 8 bottom. The near border excludes
        // its own width, so x = 7 hits and 8 does not; the far one starts at size minus border,
        // here 192 and 94. At width 10 the point 5 is both below 8 and at least 2, which gives 3.
        // Sums with opposite sides name no zone.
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
