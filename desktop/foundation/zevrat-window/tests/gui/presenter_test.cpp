// Frames drawn by a window's presenter, read back from the screen.

#include "../framebuffer_view.hpp"
#include "gui_environment.hpp"
#include "presenter.hpp"

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using gui_test::spin_for;
    using gui_test::spin_until;

    class Frame final : public VideoSample {
    public:
        Frame(FrameFormat format, std::uint32_t width, std::uint32_t height, std::vector<std::vector<std::uint8_t>> planes,
            std::vector<std::uint32_t> rows)
            : m_format(format)
            , m_width(width)
            , m_height(height)
            , m_planes(std::move(planes))
            , m_rows(std::move(rows))
        {
        }
        std::uint32_t width() const override { return m_width; }
        std::uint32_t height() const override { return m_height; }
        FrameRead read() const override
        {
            FrameRead out { m_format, {} };
            for (std::size_t i = 0; i < m_planes.size(); ++i)
                out.planes.push_back({ m_planes[i], m_rows[i] });
            return out;
        }

    private:
        FrameFormat m_format;
        std::uint32_t m_width;
        std::uint32_t m_height;
        std::vector<std::vector<std::uint8_t>> m_planes;
        std::vector<std::uint32_t> m_rows;
    };

    std::shared_ptr<Frame> bgra(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t i = 0; i < width * height; ++i)
            pixels.insert(pixels.end(), { b, g, r, 255 });
        return std::make_shared<Frame>(FrameFormat::Bgra, width, height, std::vector<std::vector<std::uint8_t>> { pixels }, std::vector<std::uint32_t> { width * 4 });
    }

    std::shared_ptr<Frame> nv12(std::uint32_t width, std::uint32_t height, std::uint8_t y, std::uint8_t uv)
    {
        std::vector<std::uint8_t> luma(std::size_t(width) * height, y);
        std::vector<std::uint8_t> chroma(std::size_t(width / 2) * 2 * (height / 2), uv);
        return std::make_shared<Frame>(
            FrameFormat::Nv12, width, height, std::vector<std::vector<std::uint8_t>> { luma, chroma }, std::vector<std::uint32_t> { width, width / 2 * 2 });
    }

    struct Rgb {
        int r, g, b;
    };

    Rgb pixel_at(GtkWidget* widget, int x, int y)
    {
        auto* pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), x, y, 1, 1);
        if (!pixbuf)
            return { -1, -1, -1 };
        auto const* p = gdk_pixbuf_get_pixels(pixbuf);
        Rgb out { p[0], p[1], p[2] };
        g_object_unref(pixbuf);
        return out;
    }

    void expect_near(Rgb actual, Rgb expected, char const* where)
    {
        SCOPED_TRACE(where);
        EXPECT_NEAR(actual.r, expected.r, 2);
        EXPECT_NEAR(actual.g, expected.g, 2);
        EXPECT_NEAR(actual.b, expected.b, 2);
    }

    using testing::view;

    TEST(Presenter, FramesShowFittedInTheirViewsWithBarsAndClearColour)
    {
        auto context = std::make_shared<GpuContext>();
        auto presenter = std::make_unique<Presenter>(context);
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), presenter->widget());
        gtk_widget_show_all(window);
        auto* area = presenter->widget();
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(area) && gtk_widget_get_allocated_width(area) == 400; }));

        // A 16:9 frame in a 200 x 200 view at (100, 50): fitted to 200 x 112.5
        // from y = 93.75.
        presenter->update_framebuffer_views({ view("test", 100, 50, 200, 200) });
        ASSERT_TRUE(context->channels.push("test", bgra(160, 90, 0x90, 0x60, 0x30)));
        auto redraw = [&] {
            gtk_widget_queue_draw(area);
            spin_for(std::chrono::milliseconds(150));
        };
        redraw();
        expect_near(pixel_at(area, 200, 150), { 0x90, 0x60, 0x30 }, "frame");
        expect_near(pixel_at(area, 200, 60), { 246, 248, 246 }, "bar above the frame");
        expect_near(pixel_at(area, 10, 10), { 255, 255, 255 }, "clear colour");

        // Video-range black, and the dark theme's colours.
        ASSERT_TRUE(context->channels.push("test", nv12(160, 90, 16, 128)));
        presenter->set_dark(true);
        redraw();
        expect_near(pixel_at(area, 200, 150), { 0, 0, 0 }, "NV12 black");
        expect_near(pixel_at(area, 200, 60), { 23, 23, 23 }, "dark bar");
        expect_near(pixel_at(area, 10, 10), { 10, 10, 10 }, "dark clear colour");

        // The window going lets the channel go.
        gtk_widget_destroy(window);
        presenter.reset();
        EXPECT_TRUE(context->channels.empty());
    }

}
}
