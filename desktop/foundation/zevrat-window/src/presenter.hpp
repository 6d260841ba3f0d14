#pragma once

// A window's presenter: the widget under the page that draws the frame
// channels into the rectangles the page reports. This one computes every
// pixel in software (the GPU presenter's formula) and paints it with cairo;
// it draws on the toolkit's frame clock when asked to redraw. Main thread
// only.

#include <zevrat/window/gpu.hpp>

#include <gtk/gtk.h>

#include <memory>

namespace zevrat::window {

// The frame channels every presenter of the process shares.
struct GpuContext {
    gpu::FrameChannels channels;
};

class Presenter {
public:
    explicit Presenter(std::shared_ptr<GpuContext> context);
    // Stops showing its channels, so channels no one shows lose their frames.
    ~Presenter();
    Presenter(Presenter const&) = delete;
    Presenter& operator=(Presenter const&) = delete;

    GtkWidget* widget() const { return m_widget; }
    // A later view of one channel replaces an earlier one.
    void update_framebuffer_views(std::vector<FramebufferView> const& views);
    void set_dark(bool dark);
    std::uint64_t id() const { return m_id; }

private:
    void draw(cairo_t* cr);

    std::shared_ptr<GpuContext> m_context;
    std::uint64_t m_id;
    GtkWidget* m_widget;
    std::map<std::string, FramebufferView> m_views;
    bool m_dark = false;
};

}
