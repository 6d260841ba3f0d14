// The OpenGL presenter and the probe that decides whether a display can have
// it. GTK 3 windows share no GL objects, so each presenter keeps textures of
// its own for the channels it shows and uploads a channel's frame when the
// frame's serial is newer than the one it drew last.

#include "gobject.hpp"
#include "presenter.hpp"

#include <zevrat/base/log.hpp>

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace zevrat::window {

namespace embedded {
    extern std::string_view const presenter_vert_glsl;
    extern std::string_view const presenter_frag_glsl;
}

namespace {

    constexpr std::string_view presenter_log_target = "zevrat_window::gpu";

    // Compiles `source` with `defines` placed after its first line, the
    // version line.
    Result<GLuint> compile_shader(GLenum stage, std::string_view source, std::string_view defines = "")
    {
        GLuint shader = glCreateShader(stage);
        auto split = std::min(source.find('\n'), source.size() - 1) + 1;
        char const* texts[] = { source.data(), defines.data(), source.data() + split };
        GLint const lengths[] = { static_cast<GLint>(split), static_cast<GLint>(defines.size()),
            static_cast<GLint>(source.size() - split) };
        glShaderSource(shader, 3, texts, lengths);
        glCompileShader(shader);
        GLint compiled = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (compiled == GL_TRUE)
            return shader;
        std::string info(1024, '\0');
        GLsizei written = 0;
        glGetShaderInfoLog(shader, static_cast<GLsizei>(info.size()), &written, info.data());
        info.resize(static_cast<std::size_t>(written));
        glDeleteShader(shader);
        return Error(fmt::format("Unable to compile the {} shader: {}", stage == GL_VERTEX_SHADER ? "vertex" : "fragment", info));
    }

    // Which frames a program draws: its fragment shader is built for one
    // kind, so no pixel chooses between the two conversions.
    enum class FrameKind : std::size_t {
        Picture,
        Nv12,
    };

    // The presenter's program for `kind` with its two samplers at units 0 and
    // 1. Needs a current context.
    Result<GLuint> build_program(FrameKind kind)
    {
        ZV_TRY(auto vertex, compile_shader(GL_VERTEX_SHADER, embedded::presenter_vert_glsl));
        auto fragment = compile_shader(GL_FRAGMENT_SHADER, embedded::presenter_frag_glsl,
            kind == FrameKind::Nv12 ? "#define NV12_FRAMES 1\n" : "#define NV12_FRAMES 0\n");
        if (!fragment) {
            glDeleteShader(vertex);
            return std::move(fragment).error();
        }
        GLuint program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, *fragment);
        glLinkProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(*fragment);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            std::string info(1024, '\0');
            GLsizei written = 0;
            glGetProgramInfoLog(program, static_cast<GLsizei>(info.size()), &written, info.data());
            info.resize(static_cast<std::size_t>(written));
            glDeleteProgram(program);
            return Error("Unable to link the presenter's program: " + info);
        }
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "t_diffuse"), 0);
        glUniform1i(glGetUniformLocation(program, "t_diffuse_secondary"), 1);
        glUseProgram(0);
        return program;
    }

    using Programs = std::array<GLuint, 2>;

    void delete_programs(Programs const& programs)
    {
        for (auto program : programs)
            glDeleteProgram(program);
    }

    // A program for each kind of frame, indexed by `FrameKind`.
    Result<Programs> build_programs()
    {
        ZV_TRY(auto picture, build_program(FrameKind::Picture));
        auto nv12 = build_program(FrameKind::Nv12);
        if (!nv12) {
            glDeleteProgram(picture);
            return std::move(nv12).error();
        }
        return Programs { picture, *nv12 };
    }

    // A context of at least OpenGL 3.3 core, not ES; it must have been made
    // current once.
    Result<void> check_version(GdkGLContext* context)
    {
        int major = 0;
        int minor = 0;
        gdk_gl_context_get_version(context, &major, &minor);
        if (gdk_gl_context_get_use_es(context) || major * 10 + minor < 33)
            return Error(fmt::format("the display offers OpenGL{} {}.{}, 3.3 core is needed",
                gdk_gl_context_get_use_es(context) ? " ES" : "", major, minor));
        return {};
    }

    Error gerror_to_error(GError* error)
    {
        Error out(error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        return out;
    }

    struct Probe {
        std::uint32_t max_texture_size = 0;
        // The largest side of a window's drawing surface: the least of the
        // texture, renderbuffer and viewport limits.
        std::uint32_t max_surface_extent = 0;
    };

    // An OpenGL 3.3 core context on a popup window of its own that is never
    // shown, made current. A context made on a shown widget's window would
    // have the toolkit paint that whole toplevel through OpenGL, copying
    // every widget's drawing (the page above all) into a texture and the
    // whole window to the screen on each frame; on a software rasterizer that
    // costs many times the picture itself.
    struct HiddenContext {
        GtkWidget* window = nullptr;
        GObjectPtr<GdkGLContext> context;
    };

    Result<HiddenContext> make_hidden_context()
    {
        HiddenContext made { gtk_window_new(GTK_WINDOW_POPUP), {} };
        gtk_widget_realize(made.window);
        GError* error = nullptr;
        made.context = GObjectPtr<GdkGLContext>::adopt(gdk_window_create_gl_context(gtk_widget_get_window(made.window), &error));
        Result<void> ready {};
        if (!made.context) {
            ready = gerror_to_error(error);
        } else {
            gdk_gl_context_set_required_version(made.context.get(), 3, 3);
            if (!gdk_gl_context_realize(made.context.get(), &error)) {
                ready = gerror_to_error(error);
            } else {
                // The version is known once the context has been current.
                gdk_gl_context_make_current(made.context.get());
                ready = check_version(made.context.get());
                if (!ready)
                    gdk_gl_context_clear_current();
            }
        }
        if (!ready) {
            made.context = {};
            gtk_widget_destroy(made.window);
            return std::move(ready).error();
        }
        return made;
    }

    // Builds the presenter's programs in a hidden context and reads its limits.
    Result<Probe> probe()
    {
        ZV_TRY(auto made, make_hidden_context());
        Result<Probe> out = Probe {};
        if (auto programs = build_programs(); !programs) {
            out = std::move(programs).error();
        } else {
            delete_programs(*programs);
            GLint size = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
            GLint renderbuffer = 0;
            glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
            GLint viewport[2] = { 0, 0 };
            glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
            auto surface = std::min({ size, renderbuffer, viewport[0], viewport[1] });
            out = Probe { static_cast<std::uint32_t>(std::max(size, 0)), static_cast<std::uint32_t>(std::max(surface, 0)) };
        }
        gdk_gl_context_clear_current();
        made.context = {};
        gtk_widget_destroy(made.window);
        return out;
    }

    // One channel's textures in this presenter's context.
    struct ChannelTextures {
        GLuint primary = 0;
        GLuint secondary = 0;
        gpu::TextureShape shape;
        std::uint64_t serial = 0;
    };

    struct PixelLayout {
        GLint internal_format;
        GLenum format;
        std::uint32_t bytes_per_pixel;
    };

    PixelLayout picture_layout(FrameFormat format)
    {
        switch (format) {
        case FrameFormat::Bgra:
            return { GL_RGBA8, GL_BGRA, 4 };
        case FrameFormat::Rgba:
            return { GL_RGBA8, GL_RGBA, 4 };
        case FrameFormat::Nv12:
            break;
        }
        return { GL_R8, GL_RED, 1 };
    }
    constexpr PixelLayout chroma_layout { GL_RG8, GL_RG, 2 };
    constexpr PixelLayout placeholder_layout { GL_RGBA8, GL_RGBA, 4 };

    GLuint make_texture(PixelLayout layout, std::uint32_t width, std::uint32_t height, void const* pixels = nullptr)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, layout.internal_format, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
            0, layout.format, GL_UNSIGNED_BYTE, pixels);
        return texture;
    }

    // Writes a plane's rows straight from the frame's memory. Rows whose
    // length is not a whole number of pixels go one by one.
    void upload(GLuint texture, PixelLayout layout, FramePlane const& plane, std::uint32_t width, std::uint32_t height)
    {
        if (width == 0 || height == 0)
            return;
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (plane.bytes_per_row % layout.bytes_per_pixel == 0) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(plane.bytes_per_row / layout.bytes_per_pixel));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                layout.format, GL_UNSIGNED_BYTE, plane.bytes.data());
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return;
        }
        for (std::uint32_t row = 0; row < height; ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(row), static_cast<GLsizei>(width), 1, layout.format,
                GL_UNSIGNED_BYTE, plane.bytes.data() + std::size_t(row) * plane.bytes_per_row);
    }

    // Where, in `cr`'s target, a picture of `width` x `height` pixels drawn
    // at the origin at `scale` goes, when it can be written there as it is:
    // the target is a 32-bit image with no group pushed, the picture lands
    // on whole pixels inside it without scaling or turning, and the clip
    // keeps all of it. The pixel of the picture's top left corner.
    std::optional<std::pair<int, int>> place_in_target(cairo_t* cr, int width, int height, double scale)
    {
        auto* target = cairo_get_target(cr);
        if (cairo_get_group_target(cr) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
            return std::nullopt;
        auto format = cairo_image_surface_get_format(target);
        if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
            return std::nullopt;
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0)
            return std::nullopt;
        double x_scale = 0;
        double y_scale = 0;
        cairo_surface_get_device_scale(target, &x_scale, &y_scale);
        if (x_scale != scale || y_scale != scale)
            return std::nullopt;
        double x = 0;
        double y = 0;
        cairo_user_to_device(cr, &x, &y);
        if (x != std::floor(x) || y != std::floor(y) || x < 0 || y < 0 || x + width > cairo_image_surface_get_width(target)
            || y + height > cairo_image_surface_get_height(target))
            return std::nullopt;
        auto* clip = cairo_copy_clip_rectangle_list(cr);
        bool kept = clip->status == CAIRO_STATUS_SUCCESS;
        if (kept) {
            kept = false;
            for (int k = 0; k < clip->num_rectangles; ++k) {
                auto const& r = clip->rectangles[k];
                kept = kept || (r.x <= 0 && r.y <= 0 && r.x + r.width >= width / scale && r.y + r.height >= height / scale);
            }
        }
        cairo_rectangle_list_destroy(clip);
        if (!kept)
            return std::nullopt;
        return std::pair { static_cast<int>(x), static_cast<int>(y) };
    }

    // A corner of the quad on a frame's pixels: clip-space position and the
    // frame's texture coordinates there.
    struct QuadVertex {
        std::array<float, 2> position;
        std::array<float, 2> texcoord;
    };

    class GlPresenter final : public Presenter {
    public:
        explicit GlPresenter(std::shared_ptr<GpuContext> context)
            : Presenter(std::move(context), gtk_drawing_area_new())
        {
            g_signal_connect_after(widget(), "realize", G_CALLBACK(+[](GtkWidget*, GlPresenter* self) { self->realize(); }), this);
            g_signal_connect(widget(), "unrealize", G_CALLBACK(+[](GtkWidget*, GlPresenter* self) { self->release(); }), this);
            g_signal_connect(widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, GlPresenter* self) -> gboolean {
                self->draw(cr);
                return TRUE;
            }),
                this);
        }

        ~GlPresenter() override
        {
            g_signal_handlers_disconnect_by_data(widget(), this);
            release();
        }

    private:
        // The presenter's context lives on a hidden window of its own (see
        // `make_hidden_context`): only the picture is rendered, into the
        // presenter's framebuffer, and painted with the rest in cairo.
        void realize()
        {
            auto made = make_hidden_context();
            if (!made) {
                ZV_ERROR(presenter_log_target, "Unable to create the OpenGL context: {}", made.error().to_string());
                return;
            }
            m_hidden = made->window;
            m_gl = std::move(made->context);
            auto programs = build_programs();
            if (!programs) {
                ZV_ERROR(presenter_log_target, "Unable to create the OpenGL presenter: {}", programs.error().to_string());
                gdk_gl_context_clear_current();
                return;
            }
            m_programs = *programs;
            glGenVertexArrays(1, &m_vertex_array);
            glBindVertexArray(m_vertex_array);
            std::array<QuadVertex, 6 * gpu::max_views> vertex_zeros {};
            glGenBuffers(1, &m_vertex_buffer);
            glBindBuffer(GL_ARRAY_BUFFER, m_vertex_buffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof(vertex_zeros), vertex_zeros.data(), GL_DYNAMIC_DRAW);
            constexpr auto stride = static_cast<GLsizei>(sizeof(QuadVertex));
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(QuadVertex, position)));
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(QuadVertex, texcoord)));
            for (GLuint location = 0; location < 2; ++location)
                glEnableVertexAttribArray(location);
            glBindVertexArray(0);
            glGenSamplers(1, &m_sampler);
            glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // The placeholder of an empty slot: 4 x 4 zeros.
            std::array<std::uint8_t, 4 * 4 * 4> zeros {};
            m_placeholder = make_texture(placeholder_layout, 4, 4, zeros.data());
        }

        // The picture is rendered upside down into the presenter's own
        // framebuffer and read back, its rows already in their final order
        // and format, straight into the target where it is an image (a widget
        // drawn off screen), else into one image kept between frames (made
        // when first needed) and painted from there.
        void draw(cairo_t* cr)
        {
            if (!ready())
                return;
            auto area = surface();
            if (!area)
                return;
            auto [scale, width, height] = *area;
            gdk_gl_context_make_current(m_gl.get());
            ensure_framebuffer(width, height);
            glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
            render();
            // The picture is opaque, so it can replace the target's pixels
            // outright; otherwise it goes through the presenter's image.
            auto place = place_in_target(cr, width, height, scale);
            if (!place && !m_image)
                m_image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            auto* image = place ? cairo_get_target(cr) : m_image;
            cairo_surface_flush(image);
            auto stride = cairo_image_surface_get_stride(image);
            auto* data = cairo_image_surface_get_data(image);
            if (place)
                data += std::ptrdiff_t(place->second) * stride + std::ptrdiff_t(place->first) * 4;
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
            glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, data);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            cairo_surface_mark_dirty(image);
            if (place)
                return;
            cairo_surface_set_device_scale(m_image, scale, scale);
            cairo_save(cr);
            cairo_set_source_surface(cr, m_image, 0, 0);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            cairo_restore(cr);
        }

        // A framebuffer and an image of `width` x `height`, made anew when the
        // size changed. The colour texture is given the image's pixel
        // layout, so reading it back copies rows without converting them.
        void ensure_framebuffer(int width, int height)
        {
            if (m_framebuffer != 0 && m_framebuffer_width == width && m_framebuffer_height == height)
                return;
            free_framebuffer();
            glGenTextures(1, &m_colour);
            glBindTexture(GL_TEXTURE_2D, m_colour);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers(1, &m_framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colour, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            m_framebuffer_width = width;
            m_framebuffer_height = height;
        }

        void free_framebuffer()
        {
            if (m_framebuffer != 0) {
                glDeleteFramebuffers(1, &m_framebuffer);
                glDeleteTextures(1, &m_colour);
                m_framebuffer = 0;
                m_colour = 0;
            }
            if (m_image) {
                cairo_surface_destroy(m_image);
                m_image = nullptr;
            }
        }

        // Frees every object while the presenter's context is still there.
        void release()
        {
            if (!m_gl) {
                destroy_hidden();
                return;
            }
            gdk_gl_context_make_current(m_gl.get());
            free_framebuffer();
            for (auto& [channel, textures] : m_textures)
                free_textures(textures);
            m_textures.clear();
            glDeleteTextures(1, &m_placeholder);
            glDeleteSamplers(1, &m_sampler);
            glDeleteBuffers(1, &m_vertex_buffer);
            glDeleteVertexArrays(1, &m_vertex_array);
            delete_programs(m_programs);
            m_programs = {};
            m_vertex_array = 0;
            m_vertex_buffer = 0;
            m_sampler = 0;
            m_placeholder = 0;
            gdk_gl_context_clear_current();
            m_gl = {};
            destroy_hidden();
        }

        void destroy_hidden()
        {
            if (m_hidden)
                gtk_widget_destroy(std::exchange(m_hidden, nullptr));
        }

        static void free_textures(ChannelTextures& textures)
        {
            GLuint names[] = { textures.primary, textures.secondary };
            glDeleteTextures(textures.secondary ? 2 : 1, names);
        }

        // Brings the channel's textures up to its latest frame: new ones when
        // the frame's shape changed, an upload when its serial is newer.
        ChannelTextures& textures_for(std::string const& channel, gpu::ChannelFrame const& frame)
        {
            auto& textures = m_textures[channel];
            if (textures.primary == 0 || textures.shape != frame.shape) {
                if (textures.primary != 0)
                    free_textures(textures);
                auto const& shape = frame.shape;
                textures = ChannelTextures {};
                textures.shape = shape;
                textures.primary = make_texture(picture_layout(shape.format), shape.width, shape.height);
                if (shape.format == FrameFormat::Nv12)
                    textures.secondary = make_texture(chroma_layout, shape.chroma_width, shape.chroma_height);
            }
            if (textures.serial != frame.serial) {
                auto const& shape = frame.shape;
                auto const& planes = frame.read.planes;
                upload(textures.primary, picture_layout(shape.format), planes[0], shape.width, shape.height);
                if (shape.format == FrameFormat::Nv12)
                    upload(textures.secondary, chroma_layout, planes[1], shape.chroma_width, shape.chroma_height);
                textures.serial = frame.serial;
            }
            return textures;
        }

        // Draws the picture into the bound framebuffer upside down, its first
        // row at the framebuffer's bottom, so that reading it back gives the
        // rows in the image's order.
        void render()
        {
            if (!ready())
                return;
            auto area = surface();
            if (!area)
                return;
            auto [scale, width, height] = *area;
            auto [views, frames] = slots();
            // Channels no view shows any more give their textures back.
            for (auto it = m_textures.begin(); it != m_textures.end();) {
                bool shown = std::any_of(views.begin(), views.end(), [&](auto const& view) { return view.channel == it->first; });
                if (!shown) {
                    free_textures(it->second);
                    it = m_textures.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<gpu::SlotTexture> slot_textures;
            struct Bound {
                GLuint primary;
                GLuint secondary;
                FrameKind kind;
            };
            std::array<Bound, gpu::max_views> bound;
            bound.fill({ m_placeholder, m_placeholder, FrameKind::Picture });
            for (std::size_t k = 0; k < views.size() && k < gpu::max_views; ++k) {
                if (!frames[k]) {
                    slot_textures.push_back({});
                    continue;
                }
                auto const& textures = textures_for(views[k].channel, *frames[k]);
                bool nv12 = textures.shape.format == FrameFormat::Nv12;
                slot_textures.push_back({ textures.shape.width, textures.shape.height, nv12 });
                bound[k] = { textures.primary, nv12 ? textures.secondary : m_placeholder, nv12 ? FrameKind::Nv12 : FrameKind::Picture };
            }
            auto scene = gpu::layout(views, slot_textures, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                scale, dark());
            if (!scene) {
                // The area keeps its last picture.
                log_redraw_error(scene.error());
                return;
            }
            glViewport(0, 0, width, height);
            glDisable(GL_BLEND);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            // Every pixel is written once: the clear colour where no view
            // is, each view's bars cleared to their colour, and its frame's
            // pixels drawn, a quad on their edges, so the shader samples no
            // pixel it does not show. The texture coordinates at the quad's
            // corners are those of the fitted rectangle there; interpolated,
            // they give each pixel's centre its place in the frame.
            std::vector<gpu::ViewPixels> covered;
            std::vector<gpu::PixelRect> taken;
            std::vector<QuadVertex> vertices;
            for (std::size_t k = 0; k < views.size(); ++k) {
                auto const& m = scene->metadata[k];
                covered.push_back(gpu::view_pixels(views[k], m, static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height), scale));
                taken.push_back(covered.back().view);
                auto const& f = covered.back().frame;
                auto corner = [&](std::int64_t column, std::int64_t row) {
                    float down = 2.0f * static_cast<float>(row) / static_cast<float>(height);
                    return QuadVertex { { 2.0f * static_cast<float>(column) / static_cast<float>(width) - 1, down - 1 },
                        { static_cast<float>((static_cast<double>(column) - m.position[0]) / m.size[0]),
                            static_cast<float>((static_cast<double>(row) - m.position[1]) / m.size[1]) } };
                };
                for (auto const& vertex : { corner(f.x0, f.y1), corner(f.x1, f.y1), corner(f.x0, f.y0), corner(f.x0, f.y0),
                         corner(f.x1, f.y1), corner(f.x1, f.y0) })
                    vertices.push_back(vertex);
            }
            auto clear_rects = [&](std::vector<gpu::PixelRect> const& rects, gpu::Colour colour) {
                if (rects.empty())
                    return;
                glClearColor(colour.r, colour.g, colour.b, colour.a);
                glEnable(GL_SCISSOR_TEST);
                for (auto const& rect : rects) {
                    auto first_row = rect.y0;
                    glScissor(static_cast<GLint>(rect.x0), static_cast<GLint>(first_row), static_cast<GLsizei>(rect.x1 - rect.x0),
                        static_cast<GLsizei>(rect.y1 - rect.y0));
                    glClear(GL_COLOR_BUFFER_BIT);
                }
                glDisable(GL_SCISSOR_TEST);
            };
            clear_rects(gpu::uncovered_pixels(taken, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)),
                gpu::clear_colour(dark()));
            if (views.empty())
                return;
            glBindBuffer(GL_ARRAY_BUFFER, m_vertex_buffer);
            glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size() * sizeof(QuadVertex)), vertices.data());
            glBindVertexArray(m_vertex_array);
            for (GLuint unit = 0; unit < 2; ++unit)
                glBindSampler(unit, m_sampler);
            auto bar = gpu::bar_colour(dark());
            // One draw per view with its slot's textures at units 0 and 1 and
            // the program for its kind of frame, in slot order: a software
            // rasterizer would run every branch of an eight-way choice of
            // textures, and both conversions, for every pixel.
            for (std::size_t k = 0; k < views.size(); ++k) {
                clear_rects(covered[k].bars, bar);
                if (covered[k].frame.empty())
                    continue;
                auto kind = static_cast<std::size_t>(bound[k].kind);
                glUseProgram(m_programs[kind]);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, bound[k].primary);
                glActiveTexture(GL_TEXTURE1);
                glBindTexture(GL_TEXTURE_2D, bound[k].secondary);
                glDrawArrays(GL_TRIANGLES, static_cast<GLint>(6 * k), 6);
            }
            glBindVertexArray(0);
            glUseProgram(0);
            glActiveTexture(GL_TEXTURE0);
        }

        bool ready() const { return m_programs[0] != 0; }

        GtkWidget* m_hidden = nullptr;
        GObjectPtr<GdkGLContext> m_gl;
        Programs m_programs {};
        GLuint m_vertex_array = 0;
        GLuint m_vertex_buffer = 0;
        GLuint m_sampler = 0;
        GLuint m_placeholder = 0;
        GLuint m_framebuffer = 0;
        GLuint m_colour = 0;
        int m_framebuffer_width = 0;
        int m_framebuffer_height = 0;
        cairo_surface_t* m_image = nullptr;
        std::map<std::string, ChannelTextures> m_textures;
    };

}

std::unique_ptr<Presenter> make_gl_presenter(std::shared_ptr<GpuContext> context)
{
    return std::make_unique<GlPresenter>(std::move(context));
}

std::shared_ptr<GpuContext> GpuContext::create()
{
    ZV_INFO("zevrat_window::manager", "initializing GPU context...");
    auto probed = probe();
    if (!probed) {
        ZV_WARN(presenter_log_target, "OpenGL is not available, frames are drawn in software: {}", probed.error().to_string());
        return std::make_shared<GpuContext>(PresenterKind::Software);
    }
    ZV_INFO(presenter_log_target, "Frames are drawn with OpenGL, largest texture side {}, largest surface side {}",
        probed->max_texture_size, probed->max_surface_extent);
    auto context = std::make_shared<GpuContext>(PresenterKind::OpenGl, probed->max_texture_size);
    if (probed->max_surface_extent > 0)
        context->max_surface_extent = probed->max_surface_extent;
    return context;
}

}
