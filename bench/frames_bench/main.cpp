// Prints, under an Xvfb server of its own, the time per 1920x1080 NV12 frame
// shown in a 1200x800 window (the view covers the window, the frame is fitted
// to 1200x675):
// - the OpenGL presenter: the upload of both planes, the draw, and the
//   read-back of the picture into the image drawn into (the presenter's own,
//   not GTK's); then the render alone (waited for) and the read-back alone,
//   to show where the time goes;
// - the software presenter: the same picture computed on the CPU;
// - libswscale converting and scaling the frame to 1200x675 BGRA with
//   bilinear filtering.
// Goal: the OpenGL presenter within 2x of libswscale.

#include "presenter.hpp"

#include "../common/bench_main.hpp"
#include "../common/timing.hpp"

#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/window/testing/memory_frame.hpp>

#include <gtk/gtk.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace frames_bench {

using namespace zevrat;
using namespace zevrat::window;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
constexpr int window_width = 1200;
constexpr int window_height = 800;
constexpr int fitted_height = 675;
constexpr int iterations = 60;

// The median of `iterations` timings of `work`, in milliseconds, after a few
// untimed rounds.
double median_ms(std::function<void()> const& work)
{
    return bench::median_ms(5, iterations, work);
}

void spin_until(std::function<bool()> const& done)
{
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

std::shared_ptr<testing::MemoryFrame> test_frame()
{
    return testing::nv12_frame(
        frame_width, frame_height, [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(16 + (x + y) % 220); },
        [](std::uint32_t x, std::uint32_t y) {
            return std::pair { static_cast<std::uint8_t>(64 + x % 128), static_cast<std::uint8_t>(64 + y % 128) };
        });
}

struct PresenterTimes {
    double with_upload = 0;
    double without_upload = 0;
};

// Each iteration pushes the frame (a new serial, so the presenter uploads it)
// and draws the presenter's widget into an image surface of the window's size;
// then the same draws without new frames.
PresenterTimes presenter_ms(PresenterKind kind, SharedVideoSample const& frame)
{
    auto context = std::make_shared<GpuContext>(kind);
    auto presenter = Presenter::create(context, kind);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    gtk_container_add(GTK_CONTAINER(window), presenter->widget());
    gtk_widget_show_all(window);
    auto* widget = presenter->widget();
    spin_until([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) == window_width; });
    FramebufferView view;
    view.channel = "bench";
    view.width = window_width;
    view.height = window_height;
    presenter->update_framebuffer_views({ view });
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, window_width, window_height);
    auto* cr = cairo_create(surface);
    PresenterTimes times;
    times.with_upload = median_ms([&] {
        (void)context->channels.push("bench", frame);
        gtk_widget_draw(widget, cr);
        cairo_surface_flush(surface);
    });
    times.without_upload = median_ms([&] {
        gtk_widget_draw(widget, cr);
        cairo_surface_flush(surface);
    });
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    gtk_widget_destroy(window);
    return times;
}

double swscale_ms(SharedVideoSample const& frame)
{
    auto* scaler = sws_getContext(frame_width, frame_height, AV_PIX_FMT_NV12, window_width, fitted_height, AV_PIX_FMT_BGRA,
        SWS_BILINEAR, nullptr, nullptr, nullptr);
    auto read = frame->read();
    std::vector<std::uint8_t> out(std::size_t(window_width) * 4 * fitted_height);
    std::uint8_t const* sources[] = { read.planes[0].bytes.data(), read.planes[1].bytes.data() };
    int const source_strides[] = { static_cast<int>(read.planes[0].bytes_per_row), static_cast<int>(read.planes[1].bytes_per_row) };
    std::uint8_t* targets[] = { out.data() };
    int const target_strides[] = { window_width * 4 };
    double ms = median_ms([&] { sws_scale(scaler, sources, source_strides, 0, frame_height, targets, target_strides); });
    sws_freeContext(scaler);
    return ms;
}

}

} // namespace frames_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace frames_bench;
    test_support::VirtualDisplay display;
    display.apply_to_this_process();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    auto frame = test_frame();
    bool opengl = GpuContext::create()->kind == PresenterKind::OpenGl;
    std::printf("1920x1080 NV12 frame into a 1200x800 window (fitted to 1200x675), median of %d:\n", iterations);
    double gl = 0;
    if (opengl) {
        auto times = presenter_ms(PresenterKind::OpenGl, frame);
        gl = times.with_upload;
        std::printf("  OpenGL presenter, upload + draw + read-back: %.2f ms/frame (without the upload: %.2f)\n", gl,
            times.without_upload);
    } else {
        std::printf("  OpenGL presenter: not available on this display\n");
    }
    auto software = presenter_ms(PresenterKind::Software, frame);
    std::printf("  software presenter: %.2f ms/frame (without a new frame: %.2f)\n", software.with_upload,
        software.without_upload);
    double scaled = swscale_ms(frame);
    std::printf("  libswscale NV12 -> BGRA 1200x675, bilinear: %.2f ms/frame\n", scaled);
    if (opengl)
        std::printf("  OpenGL / libswscale: %.2fx (goal: within 2x)\n", gl / scaled);
    return 0;
}
