#include "fakes.hpp"
#include "xvfb.hpp"

#include <zevrat/capture/cursor.hpp>
#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include "x_client.hpp"
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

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
        EXPECT_EQ(cursor_shape("xterm"), 2);
        EXPECT_EQ(cursor_shape("watch"), 10);
        EXPECT_EQ(cursor_shape("hand2"), 4);
        EXPECT_EQ(cursor_shape("something-drawn-by-an-application"), 0);
    }

    // A cursor capture over the two monitors, started, with a receiver.
    struct RunningCursors {
        std::unique_ptr<CursorCapture> capture;
        rt::BroadcastReceiver<CursorEvent> events;
    };
    RunningCursors start_capture(std::vector<ScreenCaptureOptions> screens)
    {
        CaptureOptions options;
        options.screens = std::move(screens);
        auto sender = capture_channel<CursorEvent>(100);
        auto events = sender.subscribe();
        auto capture = CursorCapture::create(options, sender);
        EXPECT_TRUE(capture) << capture.error().to_string();
        EXPECT_TRUE((*capture)->start());
        return { std::move(*capture), std::move(events) };
    }

    // The events that arrive until `count` have come (or 5 s pass), and any
    // more that follow within 100 ms of the last.
    std::vector<CursorEvent> collect(rt::BroadcastReceiver<CursorEvent>& events, std::size_t count)
    {
        std::vector<CursorEvent> out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto quiet_until = std::chrono::steady_clock::time_point::max();
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (now > deadline || (out.size() >= count && now > quiet_until))
                return out;
            if (auto next = events.try_recv()) {
                if (auto* event = std::get_if<CursorEvent>(&*next))
                    out.push_back(*event);
                if (out.size() >= count)
                    quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
        collect(running.events, 1);

        // A click without moving: down then up at one spot on monitor 2.
        XTestFakeButtonEvent(display.get(), 1, True, 0);
        XTestFakeButtonEvent(display.get(), 1, False, 0);
        XSync(display.get(), False);
        auto clicks = collect(running.events, 2);
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[0].kind, CursorEventKind::ButtonDown);
        EXPECT_EQ(clicks[1].kind, CursorEventKind::ButtonUp);
        for (auto const& click : clicks) {
            EXPECT_EQ(click.source, second);
            EXPECT_EQ(click.x, 580.0f);
            EXPECT_EQ(click.y, 300.0f);
            EXPECT_EQ(click.width, 1920.0f);
        }

        // Moves 10 ms apart come out at most one per 30 ms.
        auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 30; ++i) {
            XTestFakeMotionEvent(display.get(), 0, 2000 + i, 400, 0);
            XSync(display.get(), False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto moves = collect(running.events, 2);
        auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        ASSERT_GE(moves.size(), 2u);
        EXPECT_LE(moves.size(), static_cast<std::size_t>(elapsed_ms / 30 + 1));
        for (std::size_t i = 1; i < moves.size(); ++i) {
            EXPECT_EQ(moves[i].kind, CursorEventKind::Move);
            EXPECT_GE(moves[i].time.value - moves[i - 1].time.value, 30'000'000);
        }

        // On the shared edge the first listed monitor gets the event.
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // past the move interval
        XTestFakeMotionEvent(display.get(), 0, 1920, 500, 0);
        XSync(display.get(), False);
        auto edge = collect(running.events, 1);
        ASSERT_FALSE(edge.empty());
        EXPECT_EQ(edge.back().source, first);
        EXPECT_EQ(edge.back().x, 1920.0f);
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
        XTestFakeMotionEvent(display.get(), 0, 150, 150, 0);
        XSync(display.get(), False);
        auto events = collect(running.events, 1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().shape, 2);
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
        for (int i = 0; i < 1000 && !running.capture->ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(running.capture->ended());
    }

}
}
