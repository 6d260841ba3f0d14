// Frames drawn by a window's presenter, read back from the screen: each kind
// on its own, and the OpenGL one against the software one, which computes
// the shader's formula on the CPU.

#include "../framebuffer_view.hpp"
#include "gui_environment.hpp"
#include "presenter.hpp"

#include <zevrat/window/testing/memory_frame.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zevrat::window {
namespace {

    using gui_test::Picture;
    using gui_test::Pixel;
    using gui_test::read_back;
    using gui_test::spin_for;
    using gui_test::spin_until;
    using testing::bgra_frame;
    using testing::nv12_frame;
    using testing::view;

    void expect_near(Pixel actual, Pixel expected, char const* where)
    {
        SCOPED_TRACE(where);
        EXPECT_NEAR(actual.r, expected.r, 2);
        EXPECT_NEAR(actual.g, expected.g, 2);
        EXPECT_NEAR(actual.b, expected.b, 2);
    }

    // Whether this display gives the OpenGL presenter a context; probed once.
    bool opengl_available()
    {
        static bool const available = GpuContext::create()->kind == PresenterKind::OpenGl;
        return available;
    }

    // A presenter filling a toplevel of `width` x `height` at (x, 0).
    class Shown {
    public:
        Shown(std::shared_ptr<GpuContext> context, PresenterKind kind, int x, int width, int height)
            : presenter(Presenter::create(std::move(context), kind))
            , window(gtk_window_new(GTK_WINDOW_TOPLEVEL))
            , m_width(width)
            , m_height(height)
        {
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
            gtk_window_set_default_size(GTK_WINDOW(window), width, height);
            gtk_window_move(GTK_WINDOW(window), x, 0);
            gtk_container_add(GTK_CONTAINER(window), presenter->widget());
            gtk_widget_show_all(window);
            auto* area = presenter->widget();
            EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(area) && gtk_widget_get_allocated_width(area) == width; }));
        }
        ~Shown()
        {
            gtk_widget_destroy(window);
            presenter.reset();
        }

        // Redraws and reads the whole window back once drawn.
        Picture redraw()
        {
            gtk_widget_queue_draw(presenter->widget());
            spin_for(std::chrono::milliseconds(200));
            return read_back(window, 0, 0, m_width, m_height);
        }

        // Draws the presenter, as an off-screen draw does, into a
        // transparent image `margin` pixels wider on each side, at (margin,
        // margin), and returns the widget's pixels. With `group`, it draws
        // into a group then painted into the image. The picture is opaque,
        // and nothing outside the widget is touched.
        Picture drawn(int margin = 0, bool group = false)
        {
            auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width + 2 * margin, m_height + 2 * margin);
            auto* cr = cairo_create(surface);
            cairo_translate(cr, margin, margin);
            if (group)
                cairo_push_group(cr);
            gtk_widget_draw(presenter->widget(), cr);
            if (group) {
                cairo_pop_group_to_source(cr);
                cairo_paint(cr);
            }
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            Picture out { m_width, m_height, {} };
            auto const* data = cairo_image_surface_get_data(surface);
            auto stride = cairo_image_surface_get_stride(surface);
            int unexpected_alpha = 0;
            for (int y = 0; y < m_height + 2 * margin; ++y)
                for (int x = 0; x < m_width + 2 * margin; ++x) {
                    std::uint32_t p = 0;
                    std::memcpy(&p, data + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4, 4);
                    bool widget = x >= margin && x < margin + m_width && y >= margin && y < margin + m_height;
                    unexpected_alpha += (p >> 24) != (widget ? 0xffu : 0u);
                    if (widget)
                        out.pixels.push_back({ static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                            static_cast<std::uint8_t>(p) });
                }
            EXPECT_EQ(unexpected_alpha, 0);
            cairo_surface_destroy(surface);
            return out;
        }

        std::unique_ptr<Presenter> presenter;
        GtkWidget* window;

    private:
        int m_width;
        int m_height;
    };

    class EachPresenter : public ::testing::TestWithParam<PresenterKind> {
    protected:
        void SetUp() override
        {
            if (GetParam() == PresenterKind::OpenGl && !opengl_available())
                GTEST_SKIP() << "This display offers no OpenGL 3.3 core context";
        }
    };

    TEST_P(EachPresenter, FramesShowFittedInTheirViewsWithBarsAndClearColour)
    {
        auto context = std::make_shared<GpuContext>();
        std::optional<Shown> shown(std::in_place, context, GetParam(), 0, 400, 300);

        // A 16:9 frame in a 200 x 200 view at (100, 50): fitted to 200 x 112.5
        // from y = 93.75.
        shown->presenter->update_framebuffer_views({ view("test", 100, 50, 200, 200) });
        ASSERT_TRUE(context->channels.push("test", bgra_frame(160, 90, [](auto, auto) { return testing::Rgb { 0x90, 0x60, 0x30 }; })));
        auto picture = shown->redraw();
        expect_near(picture.at(200, 150), { 0x90, 0x60, 0x30 }, "frame");
        expect_near(picture.at(200, 60), { 246, 248, 246 }, "bar above the frame");
        expect_near(picture.at(10, 10), { 255, 255, 255 }, "clear colour");

        // Video-range black, and the dark theme's colours.
        ASSERT_TRUE(context->channels.push("test", nv12_frame(160, 90, [](auto, auto) { return 16; }, [](auto, auto) {
            return std::pair<std::uint8_t, std::uint8_t> { 128, 128 };
        })));
        shown->presenter->set_dark(true);
        picture = shown->redraw();
        expect_near(picture.at(200, 150), { 0, 0, 0 }, "NV12 black");
        expect_near(picture.at(200, 60), { 23, 23, 23 }, "dark bar");
        expect_near(picture.at(10, 10), { 10, 10, 10 }, "dark clear colour");

        // A channel without frames draws the placeholder's zeros, a square
        // centred in its view; a view of zero size draws nothing.
        shown->presenter->update_framebuffer_views({ view("none", 100, 50, 200, 100), view("zero", 10, 10, 0, 0) });
        picture = shown->redraw();
        expect_near(picture.at(200, 100), { 0, 0, 0 }, "placeholder");
        expect_near(picture.at(120, 100), { 23, 23, 23 }, "bar beside the placeholder");
        expect_near(picture.at(10, 10), { 10, 10, 10 }, "zero-size view");

        // The window going lets the channels go.
        shown.reset();
        EXPECT_TRUE(context->channels.empty());
    }

    // A frame that reads the screen's middle pixel when told it is shown.
    class WatchedFrame final : public VideoSample {
    public:
        WatchedFrame(SharedVideoSample frame, GtkWidget* window)
            : m_frame(std::move(frame))
            , m_window(window)
        {
        }
        std::uint32_t width() const override { return m_frame->width(); }
        std::uint32_t height() const override { return m_frame->height(); }
        FrameRead read() const override { return m_frame->read(); }
        void shown(std::chrono::steady_clock::time_point) const override
        {
            auto picture = read_back(m_window, 80, 60, 1, 1);
            seen.push_back(picture.pixels.empty() ? std::nullopt : std::optional(picture.at(0, 0)));
        }

        mutable std::vector<std::optional<Pixel>> seen;

    private:
        SharedVideoSample m_frame;
        GtkWidget* m_window;
    };

    // A frame pushed into a channel, as the window manager pushes one (the
    // frame, then a redraw of the window), is on the screen at the next
    // paint: alternately white and black frames, the screen polled until
    // each shows. Each frame is told once that it is shown, and by then the
    // screen shows it: the instant playback measures a frame's way to the
    // screen by. The figures go to the output.
    TEST_P(EachPresenter, APushedFrameIsOnTheScreenAtTheNextPaint)
    {
        auto context = std::make_shared<GpuContext>();
        Shown shown(context, GetParam(), 0, 160, 120);
        shown.presenter->update_framebuffer_views({ view("test", 0, 0, 160, 120) });
        std::vector<double> waits;
        for (int i = 0; i < 20; ++i) {
            std::uint8_t const level = i % 2 ? 0 : 255;
            spin_for(std::chrono::milliseconds(7 * (i % 5) + 20));
            auto const pushed = std::chrono::steady_clock::now();
            auto frame = std::make_shared<WatchedFrame>(
                bgra_frame(160, 90, [&](auto, auto) { return testing::Rgb { level, level, level }; }), shown.window);
            ASSERT_TRUE(context->channels.push("test", frame));
            gtk_widget_queue_draw(shown.presenter->widget());
            bool const shows = spin_until(
                [&] {
                    auto picture = read_back(shown.window, 80, 60, 1, 1);
                    return !picture.pixels.empty() && gui_test::near(picture.at(0, 0), { level, level, level }, 8);
                },
                std::chrono::seconds(10));
            ASSERT_TRUE(shows) << "frame " << i << " never showed";
            waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushed).count());
            ASSERT_TRUE(spin_until([&] { return !frame->seen.empty(); })) << "frame " << i << " was never told it is shown";
            spin_for(std::chrono::milliseconds(20));
            ASSERT_EQ(frame->seen.size(), 1u) << "frame " << i;
            ASSERT_TRUE(frame->seen.front()) << "frame " << i;
            EXPECT_TRUE(gui_test::near(*frame->seen.front(), { level, level, level }, 8))
                << "frame " << i << " was told it is shown while the screen showed "
                << fmt::format("{:02X}{:02X}{:02X}", frame->seen.front()->r, frame->seen.front()->g, frame->seen.front()->b);
        }
        std::sort(waits.begin(), waits.end());
        std::printf("pushed frame to the screen: median %.1f ms, max %.1f ms\n", waits[waits.size() / 2], waits.back());
    }

    INSTANTIATE_TEST_SUITE_P(Kinds, EachPresenter, ::testing::Values(PresenterKind::OpenGl, PresenterKind::Software),
        [](auto const& info) { return info.param == PresenterKind::OpenGl ? "OpenGl" : "Software"; });

    struct Area {
        int x0, y0, x1, y1;
        bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };

    // The largest difference of any channel of any pixel, inside `inside`
    // or outside it.
    int largest_difference(Picture const& a, Picture const& b, Area area, bool inside, std::string& where)
    {
        int largest = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                if (area.contains(x, y) != inside)
                    continue;
                auto p = a.at(x, y);
                auto q = b.at(x, y);
                int d = std::max({ std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b) });
                if (d > largest) {
                    largest = d;
                    where = fmt::format("({}, {}): {} {} {} against {} {} {}", x, y, p.r, p.g, p.b, q.r, q.g, q.b);
                }
            }
        return largest;
    }

    // Both presenters show the same scene, each in its own window; every
    // pixel of the OpenGL picture, on the screen and drawn into an image (its
    // own read-back, rendered upside down, straight into the image or, inside
    // a group, through an image of its own), is within 2 of the software one: smooth
    // BGRA gradients scaled up and down, a placeholder, overlapping views,
    // both themes. In the NV12 gradient the GPU filters each 8-bit plane to
    // an 8-bit value before the conversion, whose gains (up to 2.017 for
    // blue) can turn those roundings into one level more: within 3 there.
    TEST(Presenter, OpenGlDrawsWhatTheSoftwarePresenterDraws)
    {
        if (!opengl_available())
            GTEST_SKIP() << "This display offers no OpenGL 3.3 core context";
        auto context = std::make_shared<GpuContext>();
        Shown gl(context, PresenterKind::OpenGl, 0, 420, 320);
        Shown software(context, PresenterKind::Software, 1000, 420, 320);
        std::vector views { view("a", 10, 10, 190, 130), view("b", 230, 15, 150, 280), view("c", 20, 170, 120, 90),
            view("d", 150, 200, 250, 100), view("e", 300, 250, 80, 20) };
        for (auto* shown : { &gl, &software })
            shown->presenter->update_framebuffer_views(views);
        ASSERT_TRUE(context->channels.push("a", bgra_frame(64, 36, [](std::uint32_t x, std::uint32_t y) {
            return testing::Rgb { static_cast<std::uint8_t>(40 + 3 * x), static_cast<std::uint8_t>(200 - 4 * y), 120 };
        })));
        ASSERT_TRUE(context->channels.push("b", nv12_frame(
            96, 54, [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(30 + x + y); },
            [](std::uint32_t x, std::uint32_t y) {
                return std::pair { static_cast<std::uint8_t>(110 + x), static_cast<std::uint8_t>(140 - y) };
            })));
        // Scaled down: 640 x 360 into 250 x 100.
        ASSERT_TRUE(context->channels.push("d", bgra_frame(640, 360, [](std::uint32_t x, std::uint32_t y) {
            return testing::Rgb { static_cast<std::uint8_t>(x / 4), static_cast<std::uint8_t>(y / 2), static_cast<std::uint8_t>(255 - x / 4) };
        })));
        for (bool dark : { false, true }) {
            SCOPED_TRACE(dark ? "dark" : "light");
            gl.presenter->set_dark(dark);
            software.presenter->set_dark(dark);
            auto expected = software.redraw();
            for (auto const& [actual, how] : { std::pair { gl.redraw(), "on screen" }, { gl.drawn(), "into an image" },
                     { gl.drawn(7), "into a larger image" }, { gl.drawn(3, true), "into a group" } }) {
                SCOPED_TRACE(how);
                ASSERT_EQ(actual.pixels.size(), expected.pixels.size());
                ASSERT_FALSE(actual.pixels.empty());
                // View b's pixels that view d does not cover.
                Area nv12 { 230, 15, 380, 200 };
                std::string where;
                EXPECT_LE(largest_difference(actual, expected, nv12, false, where), 2) << where;
                EXPECT_LE(largest_difference(actual, expected, nv12, true, where), 3) << where;
                // Not both blank: the frames are there.
                expect_near(actual.at(105, 75), expected.at(105, 75), "inside frame a");
            }
        }
    }

}
}
