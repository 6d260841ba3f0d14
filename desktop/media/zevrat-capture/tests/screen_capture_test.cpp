/*
 * Checks screen capture in two layers: plain decisions run over tables of numbers (cutting a
 * region, reading a frame again or dropping it, choosing its time), and whole sessions run against
 * a virtual X server. In a session test an X client draws windows in known colours, a session runs
 * on a monitor or window looked up by its id, and the frames, error packets and closing of the
 * channels are read back from its receivers. Tests use the monitors T-1 and T-2 without making
 * them, so what a test changes on the server it puts back at its end. Changes to windows are
 * followed by XSync, since a session can read only what the server has carried out, not what Xlib
 * still buffers.
 */
#include "fakes.hpp"
#include "xvfb.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include "screen_session.hpp"
#include "x_client.hpp"
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace zevrat::capture {
namespace {

    using namespace testing;
    using sample::VideoSampleFormat;
    namespace vf = sample::video_format;

    // Whether the four bytes of pixel (x, y) are all zero.
    bool zero(sample::VideoSample const& frame, std::uint32_t x, std::uint32_t y)
    {
        auto plane = frame.view().planes.at(0);
        // Rows are found by the plane's stride, not by the width, and the product is taken in
        // size_t so that it can't wrap in 32 bits.
        auto at = std::size_t { y } * plane.bytes_per_row + std::size_t { x } * 4;
        return plane.data[at] == std::byte {} && plane.data[at + 1] == std::byte {} && plane.data[at + 2] == std::byte {}
            && plane.data[at + 3] == std::byte {};
    }

    // Clamping and checking are separate rules: clamp_region accepts a region larger than the
    // frame and cuts it, while check_region refuses the same region before a capture begins.
    // place_region then moves the cut pixels to where they belong in the full-sized image.
    TEST(ScreenRegion, ClampedToTheFrameAndPlaced)
    {
        struct Case {
            char const* name;
            ScreenCaptureRegion region;
            // The first four numbers are the part to read from the frame, the last two the column
            // and row where it lands in the image. Empty when no pixel of the region is on the
            // frame.
            std::optional<RegionCopy> copy;
        };
        // For the region 100 wide at x = -10, columns -10 to -1 are off the frame: 90 columns are
        // read from 0 and placed at column 10. At (1900, 1070), 40x20 would end at (1940, 1090),
        // so 20x10 are left, placed at the image's origin.
        Case const cases[] = {
            { "inside", { 100, 50, 640, 360 }, RegionCopy { 100, 50, 640, 360, 0, 0 } },
            { "left of the frame", { -10, 0, 100, 100 }, RegionCopy { 0, 0, 90, 100, 10, 0 } },
            { "past the bottom right", { 1900, 1070, 40, 20 }, RegionCopy { 1900, 1070, 20, 10, 0, 0 } },
            { "all outside", { 1920, 0, 10, 10 }, std::nullopt },
            { "zero width", { 0, 0, 0, 10 }, std::nullopt },
            { "negative height", { 0, 0, 10, -5 }, std::nullopt },
            { "larger than the frame on all sides", { -1, -2, 1925, 1090 }, RegionCopy { 0, 0, 1920, 1080, 1, 2 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(clamp_region(c.region, 1920, 1080), c.copy);
        }

        // What no frame can fill is refused with the sizes that say why; a
        // region partly outside is captured, black where the frame ends.
        struct Check {
            ScreenCaptureRegion region;
            char const* refusal;
        };
        // Being too large in one direction is enough for a refusal, as 1921x10 shows, and even a
        // region that overlaps the screen is refused for its size. The coordinates near the lowest
        // 32-bit value must come out as outside the screen, not wrap round to a position on it.
        Check const checks[] = {
            { { 0, 0, 1920, 1080 }, nullptr },
            { { -10, 0, 100, 100 }, nullptr },
            { { 0, 0, 1, 0 }, "Invalid capture region: 1x0 at (0, 0) has no area on the 1920x1080 screen" },
            { { 5, 5, -3, 10 }, "Invalid capture region: -3x10 at (5, 5) has no area on the 1920x1080 screen" },
            { { -5, -5, 100000, 100000 },
                "Invalid capture region: 100000x100000 at (-5, -5) is larger than the 1920x1080 screen" },
            { { 0, 0, 1921, 10 }, "Invalid capture region: 1921x10 at (0, 0) is larger than the 1920x1080 screen" },
            { { 1920, 0, 10, 10 }, "Invalid capture region: 10x10 at (1920, 0) lies outside the 1920x1080 screen" },
            { { -2147483647, -2147483647, 10, 10 },
                "Invalid capture region: 10x10 at (-2147483647, -2147483647) lies outside the 1920x1080 screen" },
        };
        for (auto const& c : checks) {
            auto checked = check_region(c.region, 1920, 1080);
            // A null refusal means the region must be accepted. Otherwise an accepted region is
            // turned into an empty string, so that it fails the comparison without error() being
            // asked of a success.
            if (!c.refusal)
                EXPECT_TRUE(checked) << checked.error().to_string();
            else
                EXPECT_EQ(checked ? std::string() : checked.error().to_string(), c.refusal);
        }

        // A packed 2x2 image (pixels 1..4) spread into 4x3 at column 1, row 1;
        // everything else, old bytes included, becomes zero.
        std::vector<std::byte> image(4 * 3 * 4, std::byte { 0xEE });
        // The four pixels lie packed in the first 16 of the 48 bytes, each with its number in all
        // four bytes; the other 32 bytes keep 0xEE to stand for old content.
        for (int i = 0; i < 4; ++i)
            std::fill_n(image.begin() + i * 4, 4, std::byte(i + 1));
        // Source and result share the one buffer. Pixels 1 and 2 go from indices 0 and 1 to 5 and
        // 6 (row 1, columns 1 and 2), pixels 3 and 4 from 2 and 3 to 9 and 10, and the places they
        // left must be zeroed as well.
        place_region(image, 4, 3, RegionCopy { 0, 0, 2, 2, 1, 1 });
        std::vector<int> firsts;
        for (std::size_t i = 0; i < image.size(); i += 4)
            firsts.push_back(int(image[i]));
        EXPECT_EQ(firsts, (std::vector<int> { 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0 }));
        // With nothing to copy the whole image is blanked. Here every byte is counted, where the
        // list above looks at the first byte of each pixel.
        place_region(image, 4, 3, std::nullopt);
        EXPECT_EQ(std::count(image.begin(), image.end(), std::byte {}), std::ptrdiff_t(image.size()));
    }

    // A frame found unclean (ours may be in it) is never delivered; on busy
    // cores it is dropped once it is late, but never twice in a row for
    // lateness: right after a drop it is read again past its time, as often
    // as any frame is read.
    TEST(ScreenFrameStep, LateFramesAreDroppedOnlyOneAfterADelivery)
    {
        struct Case {
            char const* name;
            // In order: whether the frame was clean, how many times it has been read, whether it
            // is due, and whether the frame before it was dropped.
            ScreenFrameRead read;
            ScreenFrameStep step;
        };
        // A clean frame is delivered whatever the other values are. For an unclean one that is
        // due, the frame before decides: after a delivery it is dropped at read 1, after a drop it
        // is read again up to read screen_frame_reads - 1. At screen_frame_reads it is dropped in
        // either case, even when it is not due yet, so the reading always ends.
        Case const cases[] = {
            { "clean", { true, 1, false, false }, ScreenFrameStep::Deliver },
            { "clean when due after a drop, at the last read", { true, screen_frame_reads, true, true },
                ScreenFrameStep::Deliver },
            { "unclean before it is due", { false, 1, false, false }, ScreenFrameStep::ReadAgain },
            { "unclean when due after a delivery", { false, 1, true, false }, ScreenFrameStep::Drop },
            { "unclean when due after a drop", { false, 1, true, true }, ScreenFrameStep::ReadAgain },
            { "unclean when due after a drop, a read short of the last", { false, screen_frame_reads - 1, true, true },
                ScreenFrameStep::ReadAgain },
            { "unclean at the last read after a drop", { false, screen_frame_reads, true, true },
                ScreenFrameStep::Drop },
            { "unclean at the last read before it is due", { false, screen_frame_reads, false, false },
                ScreenFrameStep::Drop },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(next_screen_frame_step(c.read), c.step);
        }
    }

    // A frame carries when its picture appeared: the last change reported in
    // its area since the frame before was asked, unless that lies outside the
    // span between the two reads (nothing new, a report before the frame
    // before, or one not on this clock), when it carries its own read's.
    TEST(ScreenFrameTime, TheLastChangeBetweenTwoReads)
    {
        // Milliseconds as a time in nanoseconds, the timescale the reads use.
        auto const at = [](std::int64_t ms) { return time::Time { ms * 1'000'000, 1'000'000'000 }; };
        struct Case {
            char const* name;
            std::optional<time::Time> changed;
            std::optional<time::Time> previous;
            time::Time stamp;
        };
        // The read is asked at 1040 ms and the one before at 1000 ms, so 1010 is taken while 990
        // and 1041 fall back to 1040. Without a previous read there is no span to test a change
        // against, so the first frame carries its own time. The last case names the same 1.010 s
        // in another timescale and is still turned down: times are not converted here.
        Case const cases[] = {
            { "a change between the reads", at(1010), at(1000), at(1010) },
            { "a change at this read's asking", at(1040), at(1000), at(1040) },
            { "nothing changed", std::nullopt, at(1000), at(1040) },
            { "the first frame", at(1010), std::nullopt, at(1040) },
            { "a change before the frame before", at(990), at(1000), at(1040) },
            { "a change after this read was asked", at(1041), at(1000), at(1040) },
            { "a change on another timescale", time::Time { 1010, 1000 }, at(1000), at(1040) },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(screen_frame_time(at(1040), c.changed, c.previous), c.stamp);
        }
    }

    // The server's 32-bit milliseconds are unwrapped to the nearest of now,
    // across their wrap too, and taken as the middle of their millisecond.
    TEST(ScreenFrameTime, ServerMillisecondsOnTheMonotonicClock)
    {
        constexpr std::int64_t ms = 1'000'000;
        struct Case {
            char const* name;
            std::int64_t now_ms;
            std::uint32_t server;
            std::int64_t stamp_ms;
        };
        // The server's count starts again at 0 after 2^32 milliseconds, roughly 49.7 days.
        constexpr std::int64_t wrap = std::int64_t { 1 } << 32;
        // 0xFFFFFFF0 is 16 below the wrap, so with now 10 ms past it the nearest match is 26 ms
        // ago. The count 5 with now 10 ms before the wrap means 15 ms ahead, not almost 50 days
        // back: a stamp may be later than now.
        Case const cases[] = {
            { "just before now", 5'000, 4'980, 4'980 },
            { "now", 5'000, 5'000, 5'000 },
            { "before a wrap of the count, now after it", wrap + 10, 0xFFFFFFF0u, wrap - 16 },
            { "after a wrap of the count, now before it", wrap - 10, 5, wrap + 5 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Now is given 0.3 ms into its millisecond to show that its fraction does not reach
            // the stamp: a count of 4980 gives 4980.5 ms.
            auto const stamp = server_change_time(c.server, time::Time { c.now_ms * ms + 300'000, 1'000'000'000 });
            EXPECT_EQ(stamp, (time::Time { c.stamp_ms * ms + ms / 2, 1'000'000'000 }));
        }
    }

    // Monitors are looked up by name and windows by their decimal id. Each window below differs
    // from a listed one in a single property, so a failure points to the rule that decided it.
    TEST(ScreenSources, MonitorsAndKeptWindows)
    {
        auto display = client();
        // The second monitor made primary for this test (and plain again after).
        auto set_second = [](char const* name) {
            // The asterisk before a name is how xrandr marks a monitor as primary, and the quotes
            // keep the shell from expanding it. The monitor is deleted first and defined anew, and
            // the && makes the result 0 only when both commands succeeded.
            return std::system(("xrandr --delmonitor T-2 >/dev/null 2>&1 && xrandr --setmonitor '" + std::string(name)
                + "' 1920/508x1080/286+1920+0 none >/dev/null 2>&1")
                                   .c_str());
        };
        ASSERT_EQ(set_second("*T-2"), 0);
        auto first = listed("T-1");
        auto second = listed("T-2");
        ASSERT_TRUE(first && second);
        auto const& one = std::get<NativeScreenSource::Display>(first->value());
        auto const& two = std::get<NativeScreenSource::Display>(second->value());
        EXPECT_EQ(std::tuple(one.x, one.y, one.width, one.height, one.name), std::tuple(0, 0, 1920u, 1080u, std::string("T-1")));
        EXPECT_EQ(std::tuple(two.x, two.y, two.width, two.height, two.device_name),
            std::tuple(1920, 0, 1920u, 1080u, std::string("T-2")));
        EXPECT_EQ(one.scale_factor, 1.0f);
        EXPECT_GT(one.refresh_rate, 0u);
        EXPECT_EQ(two.refresh_rate, 60u); // no output, no mode
        EXPECT_FALSE(first->is_window());
        EXPECT_FALSE(one.is_primary);
        EXPECT_TRUE(two.is_primary);
        ASSERT_EQ(set_second("T-2"), 0);

        auto* d = display.get();
        auto titled = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        // The length is in bytes, not letters: the ê takes two in UTF-8, so the seven letters are
        // 8 bytes.
        XChangeProperty(d, titled, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
            PropModeReplace, reinterpret_cast<unsigned char const*>("Fenêtre"), int(std::strlen("Fenêtre")));
        auto old_titled = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        // XStoreName sets the older WM_NAME property, so this window has a title but no
        // _NET_WM_NAME.
        XStoreName(d, old_titled, "Plain");
        auto untitled = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        auto own = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        set_cardinal(d, own, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
        auto other_process = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        // A process id that is surely not this one's: having the property must not hide a window,
        // only having our own id in it.
        set_cardinal(d, other_process, "_NET_WM_PID", static_cast<unsigned long>(::getpid()) + 1);
        auto tooltip = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        Atom tooltip_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
        // Xlib takes the items of a 32-bit property as longs, which is what an Atom is, so the
        // address of the atom can be passed as it stands.
        XChangeProperty(d, tooltip, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&tooltip_type), 1);
        // This window differs from the untitled one only in the last argument, which is true here
        // and false for each window that has to be listed.
        auto popup = solid_window(d, 10, 10, 50, 50, 0x112233, true);
        auto hidden = solid_window(d, 10, 10, 50, 50, 0x112233, false);
        XUnmapWindow(d, hidden);
        // The listing must find the properties set and the hidden window unmapped, so the server
        // has to carry out the buffered requests first.
        XSync(d, False);

        auto kept = listed(std::to_string(titled));
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->is_window());
        EXPECT_EQ(kept->name(), "Fenêtre");
        EXPECT_EQ(std::get<NativeScreenSource::Window>(kept->value()).window, titled);
        ASSERT_TRUE(listed(std::to_string(old_titled)));
        EXPECT_EQ(listed(std::to_string(old_titled))->name(), "Plain");
        ASSERT_TRUE(listed(std::to_string(untitled)));
        EXPECT_EQ(listed(std::to_string(untitled))->name(), "");
        EXPECT_TRUE(listed(std::to_string(other_process)));
        for (auto gone : { own, tooltip, popup, hidden }) {
            SCOPED_TRACE(gone);
            EXPECT_FALSE(listed(std::to_string(gone)));
        }
        for (auto window : { titled, old_titled, untitled, own, other_process, tooltip, popup, hidden })
            XDestroyWindow(d, window);
        XSync(d, False);
    }

    TEST(ScreenSession, FormatsAndSourcesItRefuses)
    {
        struct Case {
            char const* name;
            std::vector<VideoSampleFormat> formats;
            std::optional<VideoSampleFormat> chosen;
        };
        // The first usable format in the caller's order wins, and unusable ones before it are
        // passed over. A list with nothing usable and an empty list fail with the same text.
        Case const cases[] = {
            { "NV12 skipped, BGRA first", { vf::NV12 {}, vf::BGRA {}, vf::RGBA {} }, vf::BGRA {} },
            { "RGBA alone", { vf::RGBA {} }, vf::RGBA {} },
            { "NV12 alone", { vf::NV12 {} }, std::nullopt },
            { "none", {}, std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto chosen = screen_pixel_format(c.formats);
            if (c.chosen)
                EXPECT_EQ(chosen.value().index(), c.chosen->index());
            else
                EXPECT_EQ(chosen.error().to_string(), "No supported color format found for screen capture");
        }

        Xvfb::instance();
        auto [packets, packet_receiver] = rt::broadcast<CapturePacket>(8);
        auto [errors, error_receiver] = rt::broadcast<CaptureErrorPacket>(8);
        auto nv12 = ScreenCaptureSession::create({ vf::NV12 {} }, { listed("T-1") }, test_pool(), packets, errors);
        ASSERT_FALSE(nv12);
        EXPECT_EQ(nv12.error().to_string(), "No supported color format found for screen capture");
        // The format is a good one here, so that the source's type is what makes the creation
        // fail.
        auto camera = ScreenCaptureSession::create({ vf::BGRA {} }, { testing::camera("cam") }, test_pool(), packets, errors);
        ASSERT_FALSE(camera);
        EXPECT_EQ(camera.error().to_string(), "Failed to downcast source to NativeScreenSource");
        // A refused creation must leave no thread behind.
        EXPECT_EQ(session_threads(), 0u);

        // The platform's back-end makes one session per entry; none for none.
        CaptureOptions options;
        auto none = platform_backends().screens(options, packets, errors, test_pool());
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
        options.screens = { { listed("T-1") }, { listed("T-2") } };
        auto two = platform_backends().screens(options, packets, errors, test_pool());
        ASSERT_TRUE(two);
        EXPECT_EQ(two->size(), 2u);
        // A session has its thread from creation on, started or not. Destroying the two and
        // waiting for their threads keeps them out of the counts another test takes.
        two->clear();
        await_session_threads();
    }

    TEST(ScreenSession, ExactPixelsOfARegionInBothFormats)
    {
        auto display = client();
        auto* d = display.get();
        auto background = solid_window(d, 0, 0, 1920, 1080, 0x203040);
        // The two single pixels mark the region's corners: (100, 50) is its first pixel, and (739,
        // 409) its last, from 100 + 640 - 1 and 50 + 360 - 1. A region shifted by one pixel would
        // miss them.
        auto corner = solid_window(d, 100, 50, 1, 1, 0xA1B2C3);
        auto last = solid_window(d, 739, 409, 1, 1, 0x0A0B0C);
        for (bool rgba : { false, true }) {
            SCOPED_TRACE(rgba ? "RGBA" : "BGRA");
            auto running = run({ listed("T-1"), ScreenCaptureRegion { 100, 50, 640, 360 } },
                { rgba ? VideoSampleFormat(vf::RGBA {}) : VideoSampleFormat(vf::BGRA {}) });
            auto image = frame(running);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), 640u);
            EXPECT_EQ(image->height(), 360u);
            auto view = image->view();
            ASSERT_EQ(view.planes.size(), 1u);
            // 640 pixels of 4 bytes make 2560 bytes, so the rows follow each other without
            // padding.
            EXPECT_EQ(view.planes[0].bytes_per_row, 2560u);
            EXPECT_EQ(view.planes[0].data.size(), 2560u * 360);
            auto shared = image->shared();
            ASSERT_TRUE(shared);
            EXPECT_EQ(shared->planes.at(0).offset, 0u);
            EXPECT_EQ(shared->planes.at(0).size, 2560u * 360);
            // Expected colours are written in BGRA byte order, where 0xA1B2C3 is stored as C3 B2
            // A1; for RGBA the first and third are exchanged.
            auto swap = [&](std::array<int, 3> bgr) { return rgba ? std::array { bgr[2], bgr[1], bgr[0] } : bgr; };
            EXPECT_EQ(pixel(*image, 0, 0), swap({ 0xC3, 0xB2, 0xA1 }));
            EXPECT_EQ(pixel(*image, 1, 0), swap({ 0x40, 0x30, 0x20 }));
            EXPECT_EQ(pixel(*image, 639, 359), swap({ 0x0C, 0x0B, 0x0A }));
        }
        for (auto window : { background, corner, last })
            XDestroyWindow(d, window);
        XSync(d, False);
    }

    TEST(ScreenSession, RegionPastTheEdgeIsClampedAndZeroFilled)
    {
        auto display = client();
        auto* d = display.get();
        auto background = solid_window(d, 1920, 0, 1920, 1080, 0x405060);
        // The region counts from the monitor's own corner, so x = 1900 on T-2 is 3820 on the whole
        // screen. Of the 40x20 asked for, 20x10 lie on the monitor; the image keeps the size asked
        // for.
        auto running = run({ listed("T-2"), ScreenCaptureRegion { 1900, 1070, 40, 20 } });
        auto image = frame(running);
        ASSERT_TRUE(image);
        EXPECT_EQ(std::pair(image->width(), image->height()), std::pair(40u, 20u));
        EXPECT_EQ(pixel(*image, 0, 0), (std::array { 0x60, 0x50, 0x40 }));
        EXPECT_EQ(pixel(*image, 19, 9), (std::array { 0x60, 0x50, 0x40 }));
        // These are the first column past the picture, the first row below it, and the far corners
        // of both; the fourth byte must be zero too.
        EXPECT_TRUE(zero(*image, 20, 0));
        EXPECT_TRUE(zero(*image, 39, 9));
        EXPECT_TRUE(zero(*image, 0, 10));
        EXPECT_TRUE(zero(*image, 39, 19));
        XDestroyWindow(d, background);
        XSync(d, False);
    }

    TEST(ScreenSession, CoveredWindowIsReadWhole)
    {
        auto display = client();
        auto* d = display.get();
        auto captured = solid_window(d, 300, 300, 200, 100, 0x0000FF, false);
        // The cover spans 250 to 650 across and 250 to 550 down, all of the captured window. Its
        // red has 0 as its first byte where the captured blue has 0xFF, so reading the cover's
        // pixels by mistake shows at once.
        auto cover = solid_window(d, 250, 250, 400, 300, 0xFF0000);
        auto running = run({ listed(std::to_string(captured)) });
        auto image = frame(running);
        ASSERT_TRUE(image);
        EXPECT_EQ(std::pair(image->width(), image->height()), std::pair(200u, 100u));
        EXPECT_EQ(pixel(*image, 0, 0), (std::array { 0xFF, 0, 0 }));
        EXPECT_EQ(pixel(*image, 199, 99), (std::array { 0xFF, 0, 0 }));

        // Grown, it is cut to the first frame's size; a second frame comes
        // within the second even with nothing else changing.
        XResizeWindow(d, captured, 300, 200);
        XSync(d, False);
        auto grown = frame(running);
        ASSERT_TRUE(grown);
        EXPECT_EQ(std::pair(grown->width(), grown->height()), std::pair(200u, 100u));

        // Shrunk, it is padded with zeros.
        XResizeWindow(d, captured, 100, 50);
        XSync(d, False);
        sample::VideoSamplePtr shrunk;
        // A frame read before the window shrank may still arrive first, so up to five are taken.
        // Pixel (150, 75) is outside the new 100x50 but inside the 200x100 image, so it turns zero
        // once the new size is seen.
        for (int i = 0; i < 5 && !(shrunk && zero(*shrunk, 150, 75)); ++i)
            shrunk = frame(running);
        ASSERT_TRUE(shrunk);
        EXPECT_TRUE(zero(*shrunk, 150, 75));
        EXPECT_EQ(pixel(*shrunk, 10, 10), (std::array { 0xFF, 0, 0 }));

        // Destroyed: the session ends, and with it both channels, without an
        // error packet.
        XDestroyWindow(d, captured);
        XDestroyWindow(d, cover);
        XSync(d, False);
        bool closed = false;
        // No packet together with a closed channel is the quiet end; a timeout would leave closed
        // false.
        EXPECT_FALSE(next(running.errors, closed));
        EXPECT_TRUE(closed);
    }

    TEST(ScreenSession, AVanishedMonitorEndsItQuietly)
    {
        Xvfb::instance();
        // This test has a monitor of its own to delete, laid over the corner of T-1, so that T-1
        // and T-2 stay for the others.
        ASSERT_EQ(std::system("xrandr --setmonitor T-3 640/169x480/127+0+0 none >/dev/null 2>&1"), 0);
        auto running = run({ listed("T-3") });
        // A frame is awaited first, so that the monitor vanishes from a session already capturing
        // it.
        ASSERT_TRUE(frame(running));
        ASSERT_EQ(std::system("xrandr --delmonitor T-3 >/dev/null 2>&1"), 0);
        bool closed = false;
        EXPECT_FALSE(next(running.errors, closed));
        EXPECT_TRUE(closed);
    }

    TEST(ScreenSession, WithoutAReceiverItEndsWithAnErrorPacket)
    {
        Xvfb::instance();
        // The log is caught before the session exists, so that nothing its thread writes is
        // missed.
        test_support::CapturedLog log;
        auto running = run({ listed("T-1") });
        // Letting go of the receiver makes the next send fail. The error channel still has its
        // receiver, which is how the failure gets out.
        running.packets = {};
        bool closed = false;
        auto error = next(running.errors, closed);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error->to_string(), "Error capturing screen T-1: Error sending sample");
        EXPECT_EQ(error->source->id(), "T-1");
        EXPECT_TRUE(log.contains("Error sending sample"));
    }

    TEST(ScreenSession, ASecondStartChangesNothingAndStopEndsItQuietly)
    {
        Xvfb::instance();
        auto running = run({ listed("T-1") });
        ASSERT_TRUE(frame(running));
        // Starting a running session reports success, and the frame after it shows that the
        // capture goes on.
        EXPECT_TRUE(running.session->start());
        ASSERT_TRUE(frame(running));
        EXPECT_TRUE(running.session->stop());
        bool closed = false;
        EXPECT_FALSE(next(running.errors, closed));
        EXPECT_TRUE(closed);
    }

    TEST(ScreenSession, ReleasedBeforeStartItsThreadEnds)
    {
        Xvfb::instance();
        auto running = run({ listed("T-1") }, { vf::BGRA {} }, false);
        // The thread exists before any start, waiting, so releasing the session has to wake and
        // end it.
        EXPECT_EQ(session_threads(), 1u);
        running.session.reset();
        bool closed = false;
        EXPECT_FALSE(next(running.packets, closed));
        EXPECT_TRUE(closed);
        // The channel can close a moment before its thread is gone, so the count is polled for
        // about a second, 500 times 2 ms.
        for (int i = 0; i < 500 && session_threads() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(session_threads(), 0u);
    }

    // However late a frame is read, it carries when its picture was drawn:
    // at two frames a second a change drawn right after a frame is read
    // about half a second later, and its frame still carries the moment the
    // server drew it, within the readings taken around the drawing; the
    // frame after it, which only repeats the picture a second on, carries
    // its own read. For a display, a region of it and a window.
    TEST(ScreenSession, AFrameCarriesWhenItsPictureWasDrawn)
    {
        auto display = client();
        auto* d = display.get();
        auto background = solid_window(d, 0, 0, 1920, 1080, 0x000000);
        auto captured = solid_window(d, 200, 200, 320, 240, 0x000000, false);
        auto gc = XCreateGC(d, captured, 0, nullptr);
        struct Case {
            char const* name;
            ScreenCaptureOptions entry;
            std::uint32_t x;
            std::uint32_t y;
        };
        // The three points are the same spot of the screen, (300, 300): 100 + 200 in the region
        // and 200 + 100 in the window. It lies inside the captured window, so one drawing changes
        // all three pictures.
        Case const cases[] = {
            { "display", { listed("T-1") }, 300, 300 },
            { "region", { listed("T-1"), ScreenCaptureRegion { 100, 100, 640, 360 } }, 200, 200 },
            { "window", { listed(std::to_string(captured)) }, 100, 100 },
        };
        unsigned long colour = 0x404040;
        // Each case is copied because its frame rate is set below and the table is const.
        for (auto c : cases) {
            SCOPED_TRACE(c.name);
            c.entry.framerate = 2;
            auto running = run(c.entry);
            // Taking one frame first puts the drawing right after a read, with nearly the whole
            // half second to wait until the next.
            ASSERT_TRUE(frame(running));
            auto const before = time::now();
            // The XOR switches between 0x404040 and 0x808080, so each case draws a colour that
            // differs from the one already on the window.
            colour ^= 0xC0C0C0;
            XSetForeground(d, gc, colour);
            XFillRectangle(d, captured, gc, 0, 0, 320, 240);
            // Waiting for the server here puts the drawing between the two clock readings; a
            // request left in the buffer could be drawn after the second.
            XSync(d, False);
            auto const after = time::now();
            ASSERT_TRUE(before && after);
            sample::VideoSamplePtr drawn;
            for (int i = 0; i < 4 && !drawn; ++i) {
                auto image = frame(running);
                ASSERT_TRUE(image);
                // The colour is a grey, so its low byte is the pixel's first byte in either
                // channel order.
                if (pixel(*image, c.x, c.y)[0] == int(colour & 0xFF))
                    drawn = image;
            }
            ASSERT_TRUE(drawn) << "no frame showed the change";
            // The server's milliseconds are whole: within one of the readings.
            EXPECT_GE(drawn->time().value, before->value - 1'000'000);
            EXPECT_LE(drawn->time().value, after->value + 1'000'000);
            auto repeat = frame(running);
            ASSERT_TRUE(repeat);
            // Had the repeat carried the time of the drawing again, the difference would be 0;
            // with its own read it is well over 400 ms.
            EXPECT_GT(repeat->time().value - drawn->time().value, 400'000'000);
        }
        XFreeGC(d, gc);
        for (auto window : { captured, background })
            XDestroyWindow(d, window);
        XSync(d, False);
    }

    TEST(ScreenSession, CursorIsDrawnOnlyWhenAsked)
    {
        auto display = client();
        auto* d = display.get();
        auto background = solid_window(d, 0, 0, 1920, 1080, 0x808080);
        // The pointer goes to the middle of the region captured below, which spans 350 to 450
        // across and 250 to 350 down.
        XTestFakeMotionEvent(d, 0, 400, 300, 0);
        XSync(d, False);
        auto differing = [&](bool preserve) {
            ScreenCaptureOptions entry { listed("T-1"), ScreenCaptureRegion { 350, 250, 100, 100 } };
            entry.preserve_original_cursor = preserve;
            auto running = run(entry);
            auto image = frame(running);
            EXPECT_TRUE(image);
            int count = 0;
            // EXPECT_TRUE does not leave the lambda, and ASSERT_TRUE can't be used in one that
            // returns a value, so the loop itself checks that there is an image.
            for (std::uint32_t y = 0; image && y < 100; ++y)
                for (std::uint32_t x = 0; x < 100; ++x)
                    count += pixel(*image, x, y) != std::array { 0x80, 0x80, 0x80 };
            return count;
        };
        // Finding the cursor first shows that it is there to be drawn; without that, a count of 0
        // in the second run would prove nothing.
        EXPECT_GT(differing(true), 0);
        EXPECT_EQ(differing(false), 0);
        XDestroyWindow(d, background);
        XSync(d, False);
    }

}
}
