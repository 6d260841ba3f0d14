#include "presenter.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::window {

namespace {
    constexpr std::string_view log_target = "zevrat_window::gpu";
}

Presenter::Presenter(std::shared_ptr<GpuContext> context)
    : m_context(std::move(context))
    , m_id(m_context->channels.next_presenter_id())
    , m_widget(gtk_drawing_area_new())
{
    g_object_ref_sink(m_widget);
    g_signal_connect(m_widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, Presenter* self) -> gboolean {
        self->draw(cr);
        return TRUE;
    }),
        this);
}

Presenter::~Presenter()
{
    m_context->channels.assign_channels(m_id, {});
    g_signal_handlers_disconnect_by_data(m_widget, this);
    g_object_unref(m_widget);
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

void Presenter::draw(cairo_t* cr)
{
    int scale = gtk_widget_get_scale_factor(m_widget);
    int width = gtk_widget_get_allocated_width(m_widget) * scale;
    int height = gtk_widget_get_allocated_height(m_widget) * scale;
    // A minimised or not yet sized window has nothing to draw into.
    if (width <= 0 || height <= 0)
        return;
    auto views = gpu::slot_order(m_views);
    std::vector<gpu::ChannelFrame const*> frames;
    for (auto const& view : views)
        frames.push_back(m_context->channels.frame(view.channel));
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4;
    auto drawn = gpu::draw_pixels(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), stride,
        views, frames, scale, m_dark);
    if (!drawn) {
        // The window keeps its last picture.
        ZV_ERROR("zevrat_window::manager", "Unable to redraw window: {}", drawn.error().to_string());
        cairo_surface_destroy(surface);
        return;
    }
    cairo_surface_mark_dirty(surface);
    cairo_save(cr);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
    (void)log_target;
}

}
