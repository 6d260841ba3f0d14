#include "fakes.hpp"
#include "xvfb.hpp"

#include <zevrat/capture/cursor.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include "x_client.hpp"
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
// X.h names a query class CursorShape, which the cursor track's shape enum shares.
#undef CursorShape

namespace zevrat::capture {
namespace {

    using namespace testing;
    namespace ts = test_support;

    CaptureSourcePtr monitor(char const* id, std::int32_t x)
    {
        NativeScreenSource::Display display;
        display.id = id;
        display.device_name = id;
        display.width = 1920;
        display.height = 1080;
        display.x = x;
        return std::make_shared<NativeScreenSource>(display);
    }

    TEST(CursorArea, RegionsAreScaledIntoDesktopUnits)
    {
        struct Case {
            char const* name;
            SourceBounds bounds;
            std::optional<ScreenCaptureRegion> region;
            float scale;
            std::optional<CursorArea> area;
        };
        Case const cases[] = {
            { "no region: the bounds", { 1920, 0, 1920, 1080 }, std::nullopt, 1.0f, CursorArea { 1920, 0, 1920, 1080 } },
            { "scale 2 halves the region", { 0, 0, 1920, 1080 }, ScreenCaptureRegion { 200, 100, 800, 600 }, 2.0f,
                CursorArea { 100, 50, 400, 300 } },
            { "offsets truncate toward zero", { 10, 10, 100, 100 }, ScreenCaptureRegion { 3, -3, 10, 10 }, 2.0f,
                CursorArea { 11, 9, 5, 5 } },
            { "zero width is no area", { 0, 0, 100, 100 }, ScreenCaptureRegion { 0, 0, 0, 10 }, 1.0f, std::nullopt },
            { "negative height is no area", { 0, 0, 100, 100 }, ScreenCaptureRegion { 0, 0, 10, -1 }, 1.0f,
                std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(cursor_area(c.bounds, c.region, c.scale), c.area);
        }
        CursorArea area { 100, 50, 400, 300 };
        EXPECT_TRUE(area.contains(300, 150));
        EXPECT_TRUE(area.contains(500, 350)); // edges count
        EXPECT_FALSE(area.contains(500.5f, 350));
        EXPECT_EQ(cursor_shape("xterm"), cursor::CursorShape::IBeam);
        EXPECT_EQ(cursor_shape("watch"), cursor::CursorShape::Wait);
        EXPECT_EQ(cursor_shape("hand2"), cursor::CursorShape::PointingHand);
        EXPECT_EQ(cursor_shape("something-drawn-by-an-application"), cursor::CursorShape::Arrow);
    }

    using cursor::CursorEventKind;

    // A cursor capture over the given screens, started, with a receiver.
    struct RunningCursors {
        std::unique_ptr<CursorCapture> capture;
        rt::BroadcastReceiver<CursorPacket> packets;
    };
    RunningCursors start_capture(std::vector<ScreenCaptureOptions> screens)
    {
        CaptureOptions options;
        options.screens = std::move(screens);
        auto sender = capture_channel<CursorPacket>(100);
        auto packets = sender.subscribe();
        auto capture = CursorCapture::create(options, sender);
        EXPECT_TRUE(capture) << capture.error().to_string();
        EXPECT_TRUE((*capture)->start());
        return { std::move(*capture), std::move(packets) };
    }

    // The next packet of `kind`, skipping the others (the move the pointer's
    // first placement makes, or not, when it was elsewhere). Waits on the
    // channel; a packet that never comes is caught by the test run's timeout.
    CursorPacket next_of(rt::BroadcastReceiver<CursorPacket>& packets, CursorEventKind kind)
    {
        for (;;) {
            auto received = packets.blocking_recv();
            auto* packet = std::get_if<CursorPacket>(&received);
            if (!packet) {
                ADD_FAILURE() << "the extras channel lagged or closed";
                return {};
            }
            if (packet->event.kind == kind)
                return *packet;
        }
    }

    // Moves the pointer to `at(step)` for step 0, 1, ... (each point unlike
    // the one before, so each makes raw motion), one round trip to the server
    // each, until `count` moves have come through the capture's throttle.
    // Waits for the packets, not for a guessed time; the limit only catches a
    // capture that stopped sending.
    template<typename At>
    std::vector<CursorPacket> move_until(
        ::Display* display, rt::BroadcastReceiver<CursorPacket>& packets, At at, std::size_t count)
    {
        std::vector<CursorPacket> moves;
        auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int step = 0; moves.size() < count; ++step) {
            if (std::chrono::steady_clock::now() > hang) {
                ADD_FAILURE() << "no cursor move came through in a minute";
                break;
            }
            auto [x, y] = at(step);
            XTestFakeMotionEvent(display, 0, x, y, 0);
            XSync(display, False);
            while (auto received = packets.try_recv()) {
                if (auto* packet = std::get_if<CursorPacket>(&*received); packet && moves.size() < count)
                    moves.push_back(*packet);
            }
        }
        return moves;
    }

    TEST(CursorCapture, ButtonsMovesAndTheSharedEdge)
    {
        Xvfb::instance();
        DisplayPtr display(XOpenDisplay(nullptr));
        ASSERT_TRUE(display);
        auto first = monitor("T-1", 0);
        auto second = monitor("T-2", 1920);
        auto running = start_capture({ { first, std::nullopt }, { second, std::nullopt } });
        XTestFakeMotionEvent(display.get(), 0, 2500, 300, 0);
        XSync(display.get(), False);

        // A click without moving: down then up at one spot on monitor 2.
        XTestFakeButtonEvent(display.get(), 1, True, 0);
        XTestFakeButtonEvent(display.get(), 1, False, 0);
        XSync(display.get(), False);
        auto down = next_of(running.packets, CursorEventKind::ButtonDown);
        auto received = running.packets.blocking_recv();
        ASSERT_TRUE(std::holds_alternative<CursorPacket>(received));
        auto up = std::get<CursorPacket>(received);
        EXPECT_EQ(up.event.kind, CursorEventKind::ButtonUp);
        for (auto const& click : { down, up }) {
            EXPECT_EQ(click.source, second);
            EXPECT_EQ(click.event.x, 580.0f);
            EXPECT_EQ(click.event.y, 300.0f);
            EXPECT_EQ(click.event.width, 1920.0f);
        }

        // However fast the pointer moves, the moves that go out carry times
        // at least 30 ms apart.
        auto moves = move_until(
            display.get(), running.packets, [](int step) { return std::pair { 2000 + step % 64, 400 }; }, 3);
        ASSERT_EQ(moves.size(), 3u);
        for (std::size_t i = 0; i < moves.size(); ++i) {
            EXPECT_EQ(moves[i].event.kind, CursorEventKind::Move);
            if (i > 0) {
                EXPECT_GE(moves[i].event.time.value - moves[i - 1].event.time.value, 30'000'000);
            }
        }

        // On the shared edge the first listed monitor gets the event.
        auto edge = move_until(
            display.get(), running.packets, [](int step) { return std::pair { 1920, 500 + step % 2 }; }, 1);
        ASSERT_EQ(edge.size(), 1u);
        EXPECT_EQ(edge[0].source, first);
        EXPECT_EQ(edge[0].event.x, 1920.0f);
    }

    // Warps make no raw motion: each place the pointer is put at is a move
    // of the track all the same, once, and a place raw motion already sent
    // is not sent again.
    TEST(CursorCapture, WarpsAreMovesAndNoPlaceIsSentTwice)
    {
        Xvfb::instance();
        DisplayPtr display(XOpenDisplay(nullptr));
        ASSERT_TRUE(display);
        auto root = DefaultRootWindow(display.get());
        XWarpPointer(display.get(), None, root, 0, 0, 0, 0, 50, 50);
        XSync(display.get(), False);
        auto running = start_capture({ { monitor("T-1", 0), std::nullopt } });

        // A move made by the input device, then left alone for some looks at
        // the pointer's place.
        XTestFakeMotionEvent(display.get(), 0, 70, 60, 0);
        XSync(display.get(), False);
        auto moved = next_of(running.packets, CursorEventKind::Move);
        EXPECT_EQ(moved.event.x, 70.0f);
        EXPECT_EQ(moved.event.y, 60.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // Each warp waits for its move, however soon after the last one the
        // throttle lets it go.
        for (int warp = 0; warp < 11; ++warp) {
            SCOPED_TRACE(warp);
            int x = 100 + 37 * warp;
            int y = 900 - 41 * warp;
            XWarpPointer(display.get(), None, root, 0, 0, 0, 0, x, y);
            XSync(display.get(), False);
            // The limit only catches a warp that never came through.
            std::optional<rt::BroadcastRecv<CursorPacket>> received;
            auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!received && std::chrono::steady_clock::now() < hang) {
                received = running.packets.try_recv();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(received) << "the warp made no move";
            auto* packet = std::get_if<CursorPacket>(&*received);
            ASSERT_TRUE(packet) << "the extras channel lagged or closed";
            EXPECT_EQ(packet->event.kind, CursorEventKind::Move);
            EXPECT_EQ(packet->event.x, float(x));
            EXPECT_EQ(packet->event.y, float(y));
        }
    }

    TEST(CursorCapture, ShapesByCursorNameAndInvalidRegions)
    {
        Xvfb::instance();
        ts::CapturedLog log;
        DisplayPtr display(XOpenDisplay(nullptr));
        ASSERT_TRUE(display);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        auto text_cursor = XCreateFontCursor(display.get(), XC_xterm);
        XFixesSetCursorName(display.get(), text_cursor, "xterm");
        attributes.cursor = text_cursor;
        auto window = XCreateWindow(display.get(), DefaultRootWindow(display.get()), 100, 100, 200, 200, 0,
            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWCursor, &attributes);
        XMapRaised(display.get(), window);
        XSync(display.get(), False);

        auto running = start_capture({ { monitor("T-1", 0), ScreenCaptureRegion { 0, 0, 0, 100 } },
            { monitor("T-1", 0), std::nullopt } });
        auto moves = move_until(
            display.get(), running.packets, [](int step) { return std::pair { 150 + step % 50, 150 }; }, 1);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].event.shape, cursor::CursorShape::IBeam);
        EXPECT_GE(log.count("WARN zevrat_capture::capture::cursor: Invalid region for cursor capture: "
                            "ScreenCaptureRegion { x: 0, y: 0, width: 0, height: 100 }"),
            1u);
        XDestroyWindow(display.get(), window);
        XFreeCursor(display.get(), text_cursor);
        XSync(display.get(), False);
    }

    TEST(CursorCapture, StopWithoutInputEndsTheThread)
    {
        Xvfb::instance();
        auto running = start_capture({ { monitor("T-1", 0), std::nullopt } });
        EXPECT_FALSE(running.capture->ended());
        ASSERT_TRUE(running.capture->stop());
        // The thread ends at once; the limit only catches one that does not.
        auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!running.capture->ended() && std::chrono::steady_clock::now() < hang)
            std::this_thread::yield();
        EXPECT_TRUE(running.capture->ended());
    }

}
}
