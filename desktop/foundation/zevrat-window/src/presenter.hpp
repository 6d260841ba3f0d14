#pragma once

// A window's presenter: the widget under the page that draws the frame
// channels into the rectangles the page reports. Two kinds share this
// interface: the OpenGL one (OpenGL 3.3 core, rendering off screen and
// painting the picture it reads back), chosen when the
// display gives such a context, and a software one that computes every pixel
// with the same formula and paints it with cairo. Both draw on the toolkit's
// frame clock when asked to redraw. Main thread only.

#include <zevrat/window/gpu.hpp>

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::window {

enum class PresenterKind {
    OpenGl,
    Software,
};

// What every presenter of the process shares: the frame channels, and which
// kind of presenter this display can have.
struct GpuContext {
    // Probes the display once for an OpenGL 3.3 core context that compiles
    // the presenter's shaders. Without one, presenters draw in software and
    // a warning says why. Needs GTK initialized on this thread.
    static std::shared_ptr<GpuContext> create();

    explicit GpuContext(PresenterKind kind = PresenterKind::Software, std::uint32_t max_texture_size = gpu::max_frame_extent)
        : kind(kind)
        , channels(max_texture_size)
    {
    }

    PresenterKind kind;
    gpu::FrameChannels channels;
    // The largest side, physical pixels, of a surface the OpenGL presenter
    // can draw; none for software drawing.
    std::optional<std::uint32_t> max_surface_extent;
};

class Presenter {
public:
    // A presenter of the context's kind.
    static std::unique_ptr<Presenter> create(std::shared_ptr<GpuContext> context);
    // A presenter of `kind`, whatever the context chose; an OpenGL one on a
    // display without OpenGL draws nothing and logs why when realized.
    static std::unique_ptr<Presenter> create(std::shared_ptr<GpuContext> context, PresenterKind kind);

    // Stops showing its channels, so channels no one shows lose their frames.
    virtual ~Presenter();
    Presenter(Presenter const&) = delete;
    Presenter& operator=(Presenter const&) = delete;

    GtkWidget* widget() const { return m_widget; }
    // A later view of one channel replaces an earlier one.
    void update_framebuffer_views(std::vector<FramebufferView> const& views);
    void set_dark(bool dark);
    std::uint64_t id() const { return m_id; }

protected:
    // Takes over `widget`'s floating reference.
    Presenter(std::shared_ptr<GpuContext> context, GtkWidget* widget);

    // The views in slot order and each slot's latest frame (null: none yet),
    // for a paint: a frame given for the first time is told it is shown when
    // the paint has ended.
    struct Slots {
        std::vector<FramebufferView> views;
        std::vector<gpu::ChannelFrame const*> frames;
    };
    Slots slots() const;
    // The widget's size in physical pixels and its scale; none while the
    // widget has no area (minimised, not yet sized), when nothing is drawn.
    struct Surface {
        int scale;
        int width;
        int height;
    };
    std::optional<Surface> surface() const;
    bool dark() const { return m_dark; }
    gpu::FrameChannels const& channels() const { return m_context->channels; }

private:
    std::shared_ptr<GpuContext> m_context;
    std::uint64_t m_id;
    GtkWidget* m_widget;
    std::map<std::string, FramebufferView> m_views;
    bool m_dark = false;
    // Tells the frames first given in the paint that has ended that they
    // are shown.
    void painted();

    // The serial of each channel's frame painted last.
    mutable std::map<std::string, std::uint64_t> m_painted;
    // Frames first given in the paint under way.
    mutable std::vector<SharedVideoSample> m_unshown;
    // The frame clock whose paints draw the widget, while it is realized.
    GdkFrameClock* m_clock = nullptr;
    gulong m_after_paint = 0;
};

// The OpenGL presenter (gl_presenter.cpp).
std::unique_ptr<Presenter> make_gl_presenter(std::shared_ptr<GpuContext> context);

// The error line of a failed redraw; the window keeps its last picture.
void log_redraw_error(Error const& error);

}
