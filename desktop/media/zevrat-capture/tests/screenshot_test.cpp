/*
 * Takes shots of windows and of the second monitor on the private X server and checks their sizes
 * and pixels. The tests start the server before they ask for shots, and window pixels come from
 * solid windows drawn over a connection of the test's own. Shots come back in a map keyed by
 * source id, so a test finds each one by the id it gave the source. The scaling rule is checked by
 * itself, without a server.
 */
#include "fakes.hpp"
#include "xvfb.hpp"

#include <zevrat/capture/screen_source.hpp>
#include <zevrat/capture/screenshot.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include "x_client.hpp"

namespace zevrat::capture {
namespace {

    using namespace testing;
    namespace ts = test_support;

    CaptureSourcePtr monitor_two()
    {
        // The geometry repeats the right-hand monitor that xvfb.hpp sets up, so it has to change
        // together with that layout.
        NativeScreenSource::Display display;
        display.id = "T-2";
        display.name = "Display";
        display.device_name = "T-2";
        display.width = 1920;
        display.height = 1080;
        display.x = 1920;
        return std::make_shared<NativeScreenSource>(display);
    }

    // Blue, green, red of the pixel at (x, y).
    std::array<int, 3> pixel(ScreenshotSample const& shot, std::uint32_t x, std::uint32_t y)
    {
        // Takes rows to be packed, four bytes a pixel with no padding; a shot with a longer row
        // stride would be read at the wrong place.
        auto data = shot.view().planes.at(0).data;
        auto at = (static_cast<std::size_t>(y) * shot.width() + x) * 4;
        return { static_cast<int>(data[at]), static_cast<int>(data[at + 1]), static_cast<int>(data[at + 2]) };
    }

    TEST(Screenshot, DownscaleSizesAreTruncated)
    {
        struct Case {
            std::uint32_t size;
            float factor;
            std::uint32_t expected;
        };
        // The fraction is cut, not rounded: 1921 / 2 is 960.5 and gives 960, 1 / 3 gives 0. A
        // factor that is not a number gives 0 too.
        for (auto c : { Case { 1920, 2.0f, 960 }, Case { 1921, 2.0f, 960 }, Case { 1080, 1.0f, 1080 },
                 Case { 1, 3.0f, 0 }, Case { 100, std::nanf(""), 0 } }) {
            SCOPED_TRACE(c.size);
            EXPECT_EQ(scaled_size(c.size, c.factor), c.expected);
        }
    }

    TEST(Screenshot, AHalfCoveredWindowAndTheSecondMonitor)
    {
        Xvfb::instance();
        DisplayPtr display(XOpenDisplay(nullptr));
        ASSERT_TRUE(display);
        auto red = solid_window(display.get(), 2000, 100, 200, 100, 0xFF0000);
        auto blue = solid_window(display.get(), 2100, 100, 200, 100, 0x0000FF); // covers red's right half

        NativeScreenSource::Window window { std::to_string(red), "red", red };
        CaptureSourcePtr red_source = std::make_shared<NativeScreenSource>(window);
        auto shots = take_screenshot({ red_source, monitor_two() }, 2.0f);
        ASSERT_TRUE(shots) << shots.error().to_string();
        ASSERT_EQ(shots->size(), 2u);

        // Red is 200x100, so a factor of 2 gives 100x50. Pixel (90, 25) stands for x 180 inside
        // the window, past x 100 where blue begins to cover it.
        auto const& red_shot = *shots->at(std::to_string(red));
        EXPECT_EQ(red_shot.width(), 100u);
        EXPECT_EQ(red_shot.height(), 50u);
        // The covered half renders the window itself, not the window above it.
        EXPECT_EQ(pixel(red_shot, 90, 25), (std::array<int, 3> { 0, 0, 255 }));

        auto const& monitor = *shots->at("T-2");
        EXPECT_EQ(monitor.width(), 960u);
        EXPECT_EQ(monitor.height(), 540u);
        EXPECT_EQ(monitor.view().planes.at(0).bytes_per_row, 3840u);
        EXPECT_EQ(monitor.time(), (time::Time { 0, 1 }));
        // On screen blue lies over red's right half; monitor 2 starts at x 1920.
        EXPECT_EQ(pixel(monitor, (2050 - 1920) / 2, 60), (std::array<int, 3> { 0, 0, 255 }));
        // Screen x 2150 is (2150 - 1920) / 2 = 115 in the halved shot, and row 60 is screen y 120,
        // inside both windows' 100 to 199.
        EXPECT_EQ(pixel(monitor, (2150 - 1920) / 2, 60), (std::array<int, 3> { 255, 0, 0 }));
        XDestroyWindow(display.get(), red);
        XDestroyWindow(display.get(), blue);
    }

    TEST(Screenshot, OtherSourcesFailTheCallAndAFailedShotIsLeftOut)
    {
        Xvfb::instance();
        // One source of another kind fails the whole call, even though the monitor beside it could
        // be shot.
        EXPECT_EQ(take_screenshot({ monitor_two(), camera("c1") }, 1.0f).error().to_string(),
            "Source is not a NativeScreenSource");

        ts::CapturedLog log;
        // No window was made under this id, so its shot fails; that costs a log line and its entry
        // in the map, while the monitor's shot is still returned.
        NativeScreenSource::Window gone { "12345", "gone", 12345 };
        auto shots = take_screenshot({ std::make_shared<NativeScreenSource>(gone), monitor_two() }, 1.0f);
        ASSERT_TRUE(shots);
        EXPECT_EQ(shots->size(), 1u);
        EXPECT_EQ(shots->at("T-2")->width(), 1920u);
        EXPECT_EQ(log.count("Failed to take screenshot for source '12345': Failed to get window dimensions"), 1u);
    }

}
}
