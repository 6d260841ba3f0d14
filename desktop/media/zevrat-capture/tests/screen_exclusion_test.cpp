#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include "screen_session.hpp"
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace zevrat::capture {
namespace {

    using namespace testing;

    constexpr unsigned long ours = 0xFF00FF;        // this program's window
    constexpr unsigned long our_frame = 0xFE01FE;   // a window manager's frame around it
    constexpr unsigned long theirs = 0x00FF00;      // another client's window over it
    constexpr unsigned long translucent = 0x00C000; // another client's window of 32 bits (opaque)
    constexpr unsigned long drawn = 0x3060F0;       // a window without background, drawn by its client
    constexpr unsigned long pattern[] = { 0x2040A0, 0xA04020, 0x30C060, 0x6030C0, 0x8080F0, 0xF0A010, 0x10A0F0 };

    constexpr char const* composing = "Leaving this program's windows out of screen capture T-1";
    constexpr char const* direct = "Reading screen capture T-1 from the root window again";

    std::array<int, 3> bgr(unsigned long rgb)
    {
        return { int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF) };
    }

    // Marks a window as the window host marks its own.
    void mark(::Display* display, ::Window window)
    {
        set_cardinal(display, window, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", 1);
    }

    ::Window unmapped(::Display* display, ::Window parent, int x, int y, unsigned width, unsigned height,
        unsigned long rgb)
    {
        XSetWindowAttributes attributes {};
        attributes.background_pixel = rgb;
        attributes.override_redirect = True;
        return XCreateWindow(display, parent, x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWBackPixel | CWOverrideRedirect, &attributes);
    }

    // One of this program's windows, marked before it is mapped as the
    // window host does; `framed` puts it, as a window manager would, in a
    // frame of another colour that carries no mark itself. Returns the
    // top-level.
    ::Window our_window(::Display* display, int x, int y, bool framed)
    {
        auto root = DefaultRootWindow(display);
        if (!framed) {
            auto window = unmapped(display, root, x, y, 200, 100, ours);
            mark(display, window);
            XMapRaised(display, window);
            XSync(display, False);
            return window;
        }
        auto frame = unmapped(display, root, x, y, 200, 100, our_frame);
        auto client = unmapped(display, frame, 10, 20, 180, 70, ours);
        mark(display, client);
        XMapWindow(display, client);
        XMapRaised(display, frame);
        XSync(display, False);
        return frame;
    }

    ::Window deep_window(::Display* display, int x, int y, unsigned width, unsigned height, unsigned long argb)
    {
        XVisualInfo info {};
        EXPECT_TRUE(XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info));
        XSetWindowAttributes attributes {};
        attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), info.visual, AllocNone);
        attributes.background_pixel = argb;
        attributes.border_pixel = 0;
        attributes.override_redirect = True;
        auto window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 32, InputOutput,
            info.visual, CWColormap | CWBackPixel | CWBorderPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
        return window;
    }

    // A window without a background that its client draws once; it is not
    // drawn again on its own.
    ::Window drawn_window(::Display* display, int x, int y, unsigned width, unsigned height)
    {
        XSetWindowAttributes attributes {};
        attributes.background_pixmap = 0;
        attributes.override_redirect = True;
        auto window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
        return window;
    }

    void draw(::Display* display, ::Window window, unsigned long rgb)
    {
        auto gc = XCreateGC(display, window, 0, nullptr);
        XSetForeground(display, gc, rgb);
        XFillRectangle(display, window, gc, 0, 0, 60, 60);
        XFreeGC(display, gc);
        XSync(display, False);
    }

    struct Rect {
        int x;
        int y;
        int width;
        int height;
    };

    // The session's frames of the pattern window, which another client
    // repaints; points are in root coordinates.
    struct Scene {
        Running& running;
        ::Display* display;
        ::Window painted;
        std::uint32_t left;
        std::uint32_t top;
        std::size_t next_colour { 0 };

        std::array<int, 3> at(sample::VideoSample const& image, int x, int y) const
        {
            return pixel(image, std::uint32_t(x) - left, std::uint32_t(y) - top);
        }

        // Repaints the pattern with its next colour, then takes frames until
        // one shows it; no frame taken may hold this program's colours over
        // `hidden`. `check` looks at the frame that shows the colour.
        void repaint_and_check(std::vector<Rect> const& hidden,
            std::function<void(sample::VideoSample const&, unsigned long)> const& check)
        {
            auto colour = pattern[next_colour++ % std::size(pattern)];
            XSetWindowBackground(display, painted, colour);
            XClearWindow(display, painted);
            XSync(display, False);
            for (int i = 0; i < 50; ++i) {
                auto image = frame(running);
                ASSERT_TRUE(image);
                for (auto const& r : hidden)
                    for (int y = r.y; y < r.y + r.height; ++y)
                        for (int x = r.x; x < r.x + r.width; ++x) {
                            auto seen = at(*image, x, y);
                            ASSERT_NE(seen, bgr(ours)) << x << "," << y;
                            ASSERT_NE(seen, bgr(our_frame)) << x << "," << y;
                        }
                if (at(*image, 150, 150) == bgr(colour)) {
                    check(*image, colour);
                    return;
                }
            }
            FAIL() << "no frame showed the pattern's colour " << std::hex << colour;
        }
    };

    // Our windows are left out of frames of the whole monitor and of a region
    // of it, the pattern beneath them shows through, other clients' windows
    // (one of 32 bits) keep their places in the stacking order, and frames
    // over which no marked window lies are read from the root as before.
    TEST(ScreenExclusion, OurWindowsAreLeftOutAndWhatLiesBeneathShows)
    {
        struct Case {
            char const* name;
            std::optional<ScreenCaptureRegion> region;
            bool framed;
        };
        Case const cases[] = {
            { "the whole monitor, a marked top-level", std::nullopt, false },
            { "a region, a marked client in a frame", ScreenCaptureRegion { 50, 50, 700, 500 }, true },
        };
        auto painter = client();
        auto program = client();
        auto* d = painter.get();
        auto* own = program.get();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::CapturedLog log;
            auto background = solid_window(d, 0, 0, 1920, 1080, 0x101010);
            auto painted = solid_window(d, 100, 100, 600, 400, pattern[0]);
            auto above = solid_window(d, 350, 250, 100, 100, theirs);
            auto deep = deep_window(d, 600, 150, 80, 80, 0xFF000000 | translucent);
            auto still = drawn_window(d, 180, 220, 60, 60);
            draw(d, still, drawn);
            // Marked, but on the other monitor.
            auto elsewhere = our_window(own, 2500, 100, c.framed);
            auto running = run({ listed("T-1"), c.region });
            Scene scene { running, d, painted, std::uint32_t(c.region ? c.region->x : 0),
                std::uint32_t(c.region ? c.region->y : 0) };
            auto plain = [&](sample::VideoSample const& image, unsigned long) {
                EXPECT_EQ(scene.at(image, 220, 250), bgr(drawn));
                EXPECT_EQ(scene.at(image, 370, 270), bgr(theirs));
                EXPECT_EQ(scene.at(image, 620, 170), bgr(translucent));
            };
            // Ours on the other monitor already: the windows are redirected
            // for the whole session, the frames still read from the root.
            scene.repaint_and_check({}, plain);
            scene.repaint_and_check({}, plain);
            EXPECT_TRUE(log.contains(composing));

            // Ours comes over the pattern, under the other client's window.
            auto window = our_window(own, 200, 200, c.framed);
            XRaiseWindow(d, above);
            XRaiseWindow(d, deep);
            XSync(d, False);
            auto beneath = [&](int x, int y) {
                return [&, x, y](sample::VideoSample const& image, unsigned long colour) {
                    EXPECT_EQ(scene.at(image, x, y), bgr(colour));
                    EXPECT_EQ(scene.at(image, 370, 270), bgr(theirs));
                    EXPECT_EQ(scene.at(image, 420, 330), bgr(theirs));
                    EXPECT_EQ(scene.at(image, 620, 170), bgr(translucent));
                };
            };
            // The window without a background began its own pixmap with ours
            // in it: that part stays out until its client draws it again.
            for (int i = 0; i < 3; ++i)
                scene.repaint_and_check({ { 200, 200, 150, 100 } }, beneath(250, 250));
            EXPECT_TRUE(log.contains(composing));
            draw(d, still, drawn);
            scene.repaint_and_check({ { 200, 200, 150, 100 } }, beneath(250, 250));
            scene.repaint_and_check({ { 200, 200, 150, 100 } }, [&](sample::VideoSample const& image, unsigned long) {
                EXPECT_EQ(scene.at(image, 220, 250), bgr(drawn));
            });

            // Moved: the pattern shows where it was and nothing of it where it is.
            XMoveWindow(own, window, 200, 380);
            XSync(own, False);
            for (int i = 0; i < 2; ++i)
                scene.repaint_and_check({ { 200, 380, 200, 100 } }, beneath(250, 250));

            // Marked once it is on the screen: left out from then on (the
            // frames read before the mark may still wait in the channel: they
            // go with the first repaint).
            auto late = solid_window(own, 500, 300, 100, 60, ours);
            mark(own, late);
            XSync(own, False);
            scene.repaint_and_check({ { 200, 380, 200, 100 } }, beneath(250, 250));
            for (int i = 0; i < 2; ++i)
                scene.repaint_and_check({ { 200, 380, 200, 100 }, { 500, 300, 100, 60 } }, beneath(550, 330));

            // Gone from the area, then from the screen: the redirection ends.
            for (auto gone : { window, late })
                XDestroyWindow(own, gone);
            XSync(own, False);
            scene.repaint_and_check({}, plain);
            EXPECT_FALSE(log.contains(direct));
            // The redirection ends a while after the last of ours went.
            XDestroyWindow(own, elsewhere);
            XSync(own, False);
            for (int i = 0; i < 500 && !log.contains(direct); ++i)
                scene.repaint_and_check({}, plain);
            EXPECT_TRUE(log.contains(direct));
            for (auto gone : { still, deep, above, painted, background })
                XDestroyWindow(d, gone);
            XSync(d, False);
        }
    }

    // Another client's window moved and restacked under and over ours, as a
    // drag moves one many times a frame: beneath ours the frames show it
    // where it lies now, above or below the windows it lies above or below
    // now, its border around it, never a picture of ours.
    TEST(ScreenExclusion, AWindowMovedAndRestackedShowsWhereItLiesNow)
    {
        auto painter = client();
        auto program = client();
        auto* d = painter.get();
        auto* own = program.get();
        auto background = solid_window(d, 0, 0, 1920, 1080, 0x101010);
        auto painted = solid_window(d, 100, 100, 600, 400, pattern[0]);
        XSetWindowAttributes attributes {};
        attributes.background_pixel = theirs;
        attributes.border_pixel = translucent;
        attributes.override_redirect = True;
        auto moving = XCreateWindow(d, DefaultRootWindow(d), 220, 210, 40, 40, 4, CopyFromParent, InputOutput,
            CopyFromParent, CWBackPixel | CWBorderPixel | CWOverrideRedirect, &attributes);
        XMapRaised(d, moving);
        XSync(d, False);
        // Ours on the other monitor first: the windows are redirected before
        // ours comes over them, their pixmaps holding their own pictures.
        auto elsewhere = our_window(own, 2500, 100, false);
        auto running = run({ listed("T-1") });
        Scene scene { running, d, painted, 0, 0 };
        scene.repaint_and_check({}, [](sample::VideoSample const&, unsigned long) { });
        auto window = our_window(own, 200, 200, false);
        std::vector<Rect> const hidden { { 200, 200, 200, 100 } };
        auto lower = [&] { XLowerWindow(d, moving); };
        auto raise = [&] { XRaiseWindow(d, moving); };
        auto above_the_pattern = [&] {
            XWindowChanges changes {};
            changes.sibling = painted;
            changes.stack_mode = Above;
            XConfigureWindow(d, moving, CWSibling | CWStackMode, &changes);
        };
        auto drag_to = [&](int x, int y) {
            return [&, x, y] {
                XWindowAttributes at {};
                XGetWindowAttributes(d, moving, &at);
                for (int i = 1; i <= 20; ++i) {
                    XMoveWindow(d, moving, at.x + (x - at.x) * i / 20, at.y + (y - at.y) * i / 20);
                    XFlush(d);
                }
            };
        };
        auto shrink = [&] { XMoveResizeWindow(d, moving, 300, 210, 30, 30); };
        struct Step {
            char const* name;
            std::function<void()> change;
            bool shown;                 // the window shows beneath ours (else the pattern does)
            std::pair<int, int> inside; // a point of its inside
            std::pair<int, int> border; // a point of its border
            std::pair<int, int> before; // where it lay before: the pattern now
        };
        Step const steps[] = {
            { "mapped beneath ours", [] {}, true, { 240, 230 }, { 222, 230 }, { 340, 280 } },
            { "dragged within ours", drag_to(320, 220), true, { 340, 240 }, { 322, 240 }, { 240, 230 } },
            { "lowered beneath the pattern", lower, false, { 340, 240 }, { 322, 240 }, { 240, 230 } },
            { "raised over ours", raise, true, { 340, 240 }, { 322, 240 }, { 240, 230 } },
            { "dragged back", drag_to(230, 215), true, { 250, 235 }, { 232, 235 }, { 340, 240 } },
            { "lowered, then put above the pattern", [&] { lower(); above_the_pattern(); }, true, { 250, 235 },
                { 232, 235 }, { 340, 240 } },
            { "moved and made smaller", shrink, true, { 320, 228 }, { 302, 228 }, { 250, 235 } },
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            step.change();
            XSync(d, False);
            // The first frame that shows the next colour may have been asked
            // for before the change came: the one after it is not.
            scene.repaint_and_check(hidden, [](sample::VideoSample const&, unsigned long) { });
            scene.repaint_and_check(hidden, [&](sample::VideoSample const& image, unsigned long colour) {
                auto [x, y] = step.inside;
                auto [bx, by] = step.border;
                auto [px, py] = step.before;
                EXPECT_EQ(scene.at(image, x, y), bgr(step.shown ? theirs : colour));
                EXPECT_EQ(scene.at(image, bx, by), bgr(step.shown ? translucent : colour));
                EXPECT_EQ(scene.at(image, px, py), bgr(colour));
            });
        }
        XDestroyWindow(own, window);
        XDestroyWindow(own, elsewhere);
        XSync(own, False);
        for (auto gone : { moving, painted, background })
            XDestroyWindow(d, gone);
        XSync(d, False);
    }

    // A server without the Composite extension: frames are read from the root
    // as before, our windows in them, and that is said once per process.
    // This process runs itself again for it, with a server of its own.
    TEST(ScreenExclusion, WithoutCompositeOurWindowsStayAndThatIsSaidOnce)
    {
        if (!std::getenv("ZEVRAT_TEST_XVFB_ARGUMENTS")) {
            auto self = std::filesystem::read_symlink("/proc/self/exe").string();
            auto command = "ZEVRAT_TEST_XVFB_ARGUMENTS='-extension Composite' '" + self
                + "' --gtest_filter=ScreenExclusion.WithoutCompositeOurWindowsStayAndThatIsSaidOnce";
            expect_passed_on_its_own(std::system(command.c_str()));
            return;
        }
        auto program = client();
        auto* own = program.get();
        int event_base = 0;
        int error_base = 0;
        ASSERT_FALSE(XQueryExtension(own, "Composite", &event_base, &event_base, &error_base));
        test_support::CapturedLog log;
        auto background = solid_window(own, 0, 0, 1920, 1080, 0x101010);
        auto window = our_window(own, 200, 200, false);
        for (int session = 0; session < 2; ++session) {
            auto running = run({ listed("T-1") });
            auto image = frame(running);
            ASSERT_TRUE(image);
            EXPECT_EQ(pixel(*image, 250, 250), bgr(ours));
        }
        EXPECT_EQ(log.count("The X server has no Composite extension: this program's own windows will appear in "
                            "screen captures"),
            1u);
        XDestroyWindow(own, window);
        XDestroyWindow(own, background);
        XSync(own, False);
    }

}
}
