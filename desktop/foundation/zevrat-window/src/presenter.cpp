/*
 * Draws a window's frame channels into a GTK widget and tells video samples when they reached the
 * screen. A draw asks surface() for the physical size and slots() for the views and their latest
 * frames; slots() also queues samples not painted before in m_unshown. The frame clock's
 * after-paint then runs painted(), which stamps the queued samples and empties the list. The clock
 * is held only between realize and unrealize. The software kind lives here, the OpenGL one comes
 * from make_gl_presenter().
 */
#include "presenter.hpp"

#include <zevrat/base/log.hpp>

#include <utility>

namespace zevrat::window {

namespace {

    // Computes every pixel with the GPU presenter's formula and paints the
    // picture with cairo.
    class SoftwarePresenter final : public Presenter {
    public:
        explicit SoftwarePresenter(std::shared_ptr<GpuContext> context)
            : Presenter(std::move(context), gtk_drawing_area_new())
        {
            g_signal_connect(widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, SoftwarePresenter* self) -> gboolean {
                self->draw(cr);
                return TRUE;
            }),
                this);
        }
        // Runs before the base destructor, so no draw signal can call draw() on an object whose
        // derived part is gone.
        ~SoftwarePresenter() override { g_signal_handlers_disconnect_by_data(widget(), this); }

    private:
        void draw(cairo_t* cr)
        {
            auto area = surface();
            if (!area)
                return;
            auto [scale, width, height] = *area;
            auto [views, frames] = slots();
            auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            // Cairo wants a flush before its pixels are written directly, and mark_dirty
            // afterwards so that it takes up the change.
            cairo_surface_flush(image);
            auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
            // Cairo gives the stride in bytes and draw_pixels counts in 32-bit pixels: a row of
            // 1600 bytes is 400 pixels.
            auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image)) / 4;
            auto drawn = gpu::draw_pixels(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                stride, views, frames, scale, dark());
            if (!drawn) {
                log_redraw_error(drawn.error());
                cairo_surface_destroy(image);
                return;
            }
            cairo_surface_mark_dirty(image);
            cairo_save(cr);
            // The image is in physical pixels while cairo draws in widget units: at scale 2 an 800
            // by 600 image covers 400 by 300 units.
            cairo_scale(cr, 1.0 / scale, 1.0 / scale);
            cairo_set_source_surface(cr, image, 0, 0);
            // SOURCE replaces what is below, alpha included, instead of blending the picture over
            // it.
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(image);
        }
    };

}

std::unique_ptr<Presenter> Presenter::create(std::shared_ptr<GpuContext> context)
{
    // Read before the move: in a single call the order of the arguments is unspecified, and the
    // pointer could be empty by the time `kind` is read.
    auto kind = context->kind;
    return create(std::move(context), kind);
}

std::unique_ptr<Presenter> Presenter::create(std::shared_ptr<GpuContext> context, PresenterKind kind)
{
    if (kind == PresenterKind::OpenGl)
        return make_gl_presenter(std::move(context));
    return std::make_unique<SoftwarePresenter>(std::move(context));
}

Presenter::Presenter(std::shared_ptr<GpuContext> context, GtkWidget* widget)
    : m_context(std::move(context))
    , m_id(m_context->channels.next_presenter_id())
    , m_widget(widget)
{
    // Turns the floating reference into an owned one, which the destructor gives back, so the
    // widget lives at least as long as the presenter.
    g_object_ref_sink(m_widget);
    // A window reaches the screen at the end of its paint, when the toolkit
    // copies what every widget drew there; the page above the presenter
    // draws after it. A frame's way to the screen ends at the frame clock's
    // after-paint, not when the presenter picks the frame up.
    g_signal_connect(m_widget, "realize", G_CALLBACK(+[](GtkWidget* widget, Presenter* self) {
        self->m_clock = gtk_widget_get_frame_clock(widget);
        if (self->m_clock)
            self->m_after_paint = g_signal_connect_swapped(
                self->m_clock, "after-paint", G_CALLBACK(+[](Presenter* self) { self->painted(); }), self);
    }),
        this);
    g_signal_connect(m_widget, "unrealize", G_CALLBACK(+[](GtkWidget*, Presenter* self) {
        if (self->m_clock)
            g_signal_handler_disconnect(self->m_clock, self->m_after_paint);
        // A paint that never ended showed nothing.
        self->m_clock = nullptr;
        // Dropped without a call to shown(), so these samples get no time.
        self->m_unshown.clear();
    }),
        this);
}

Presenter::~Presenter()
{
    if (m_clock)
        g_signal_handler_disconnect(m_clock, m_after_paint);
    // The widget can outlive this object when a container still holds it, so every handler
    // carrying `this` must go before the reference does.
    g_signal_handlers_disconnect_by_data(m_widget, this);
    m_context->channels.assign_channels(m_id, {});
    g_object_unref(m_widget);
}

void Presenter::painted()
{
    if (m_unshown.empty())
        return;
    // Sends the buffered drawing requests to the display before the time is taken, so the stamp
    // does not precede them.
    gdk_display_flush(gtk_widget_get_display(m_widget));
    auto const now = std::chrono::steady_clock::now();
    // The exchange empties the list first, so each queued entry is told once and a sample queued
    // during these calls waits for the next paint.
    for (auto const& sample : std::exchange(m_unshown, {}))
        sample->shown(now);
}

void Presenter::update_framebuffer_views(std::vector<FramebufferView> const& views)
{
    m_views.clear();
    std::vector<std::string> channels;
    for (auto const& view : views) {
        m_views[view.channel] = view;
        channels.push_back(view.channel);
    }
    m_context->channels.assign_channels(m_id, channels);
}

void Presenter::set_dark(bool dark)
{
    m_dark = dark;
}

Presenter::Slots Presenter::slots() const
{
    Slots out { gpu::slot_order(m_views), {} };
    for (auto const& view : out.views) {
        auto const* frame = m_context->channels.frame(view.channel);
        // A null is pushed too: frames[i] must belong to views[i].
        out.frames.push_back(frame);
        if (!frame || !frame->sample)
            continue;
        // Only a change of serial queues the sample. With serial 7 painted first it is queued, a
        // repaint of 7 queues nothing, and serial 8 is queued again.
        auto [painted, first] = m_painted.try_emplace(view.channel, frame->serial);
        if (first || std::exchange(painted->second, frame->serial) != frame->serial)
            m_unshown.push_back(frame->sample);
    }
    // Drawn outside a paint of the frame clock (not realized): shown now.
    if (!m_clock) {
        auto const now = std::chrono::steady_clock::now();
        for (auto const& sample : std::exchange(m_unshown, {}))
            sample->shown(now);
    }
    return out;
}

std::optional<Presenter::Surface> Presenter::surface() const
{
    int scale = gtk_widget_get_scale_factor(m_widget);
    int width = gtk_widget_get_allocated_width(m_widget) * scale;
    int height = gtk_widget_get_allocated_height(m_widget) * scale;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Surface { scale, width, height };
}

void log_redraw_error(Error const& error)
{
    ZV_ERROR("zevrat_window::manager", "Unable to redraw window: {}", error.to_string());
}

}
