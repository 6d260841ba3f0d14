#include "video/pipeline/canvas.hpp"

#include <fmt/format.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zevrat::render {

void PixmanImageUnref::operator()(pixman_image_t* image) const { pixman_image_unref(image); }

namespace {

    // A premultiplied BGRA buffer at `x0`, `y0` on the canvas, where one
    // picture is drawn before it is blurred, shadowed and composited.
    struct Layer {
        int x0 = 0, y0 = 0, width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        PixmanImage image;

        Layer(int x, int y, int w, int h)
            : x0(x)
            , y0(y)
            , width(w)
            , height(h)
            , pixels(static_cast<std::size_t>(w) * h)
            , image(pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, pixels.data(), w * 4))
        {
        }
        std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    };

    pixman_fixed_t fixed(double value) { return static_cast<pixman_fixed_t>(std::lround(value * 65536.0)); }

    // Every channel of a premultiplied pixel times `factor` in 0..1.
    inline std::uint32_t scaled(std::uint32_t pixel, float factor)
    {
        auto const f = static_cast<std::uint32_t>(factor * 256.0f + 0.5f);
        std::uint32_t const rb = (((pixel & 0x00ff00ffu) * f) >> 8) & 0x00ff00ffu;
        std::uint32_t const ag = (((pixel >> 8) & 0x00ff00ffu) * f) & 0xff00ff00u;
        return rb | ag;
    }

    // How much of the pixel [p, p + 1) lies in [lo, hi).
    inline float span_coverage(float p, float lo, float hi) { return std::clamp(std::min(p + 1, hi) - std::max(p, lo), 0.0f, 1.0f); }

    // The layer's pixels times the anti-aliased coverage of the rounded
    // rectangle (canvas coordinates) and the opacity. Rows away from the
    // corners only touch the columns at the left and right edges when the
    // opacity is 1.
    void apply_shape(Layer& layer, Edges const& r, float radius, float opacity)
    {
        radius = std::max(0.0f, std::min(radius, std::min(r.width(), r.height()) * 0.5f));
        for (int y = 0; y < layer.height; ++y) {
            float const py = static_cast<float>(layer.y0 + y);
            float const cy = span_coverage(py, r.top, r.bottom);
            auto* row = layer.row(y);
            float const center_y = py + 0.5f;
            bool const corner_row = radius > 0 && (center_y < r.top + radius || center_y > r.bottom - radius);
            auto factor_at = [&](int x) {
                float const px = static_cast<float>(layer.x0 + x);
                float coverage = span_coverage(px, r.left, r.right) * cy;
                if (corner_row) {
                    float const center_x = px + 0.5f;
                    float const cx = center_x < r.left + radius ? r.left + radius
                        : center_x > r.right - radius             ? r.right - radius
                                                                   : center_x;
                    if (cx != center_x) {
                        float const ccy = center_y < r.top + radius ? r.top + radius : r.bottom - radius;
                        float const d = std::hypot(center_x - cx, center_y - ccy);
                        coverage *= std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
                    }
                }
                return coverage * opacity;
            };
            if (!corner_row && cy >= 1.0f && opacity >= 1.0f) {
                for (int x = 0; x < layer.width; ++x) {
                    float const px = static_cast<float>(layer.x0 + x);
                    if (px >= r.left && px + 1 <= r.right) {
                        // Jump over the interior to the right edge.
                        int const last_full = static_cast<int>(std::floor(r.right)) - 1 - layer.x0;
                        x = std::max(x, std::min(last_full, layer.width - 1));
                        continue;
                    }
                    row[x] = scaled(row[x], factor_at(x));
                }
                continue;
            }
            for (int x = 0; x < layer.width; ++x) {
                float const factor = factor_at(x);
                if (factor < 1.0f)
                    row[x] = scaled(row[x], factor);
            }
        }
    }

    // The 20-tap motion blur: each pixel averages the layer along the path
    // from where the same point of the previous rectangle lay, so a moving
    // layer smears along its motion. `strength` shortens the smear.
    void apply_motion_blur(Layer& layer, Edges const& current, Edges const& previous, float strength)
    {
        constexpr int taps = 20;
        std::vector<std::uint32_t> out(layer.pixels.size());
        float const sx = previous.width() / current.width(), sy = previous.height() / current.height();
        for (int y = 0; y < layer.height; ++y) {
            float const cy = static_cast<float>(layer.y0 + y) + 0.5f;
            float const my = cy - ((cy - current.top) * sy + previous.top);
            for (int x = 0; x < layer.width; ++x) {
                float const cx = static_cast<float>(layer.x0 + x) + 0.5f;
                float const mx = cx - ((cx - current.left) * sx + previous.left);
                std::uint32_t sum[4] = {};
                for (int i = 0; i < taps; ++i) {
                    float const power = 1.0f - strength * static_cast<float>(i) / taps;
                    int const tx = static_cast<int>(std::floor(cx + mx * power)) - layer.x0;
                    int const ty = static_cast<int>(std::floor(cy + my * power)) - layer.y0;
                    if (tx < 0 || ty < 0 || tx >= layer.width || ty >= layer.height)
                        continue;
                    std::uint32_t const p = layer.pixels[static_cast<std::size_t>(ty) * layer.width + tx];
                    sum[0] += p & 0xff;
                    sum[1] += (p >> 8) & 0xff;
                    sum[2] += (p >> 16) & 0xff;
                    sum[3] += p >> 24;
                }
                out[static_cast<std::size_t>(y) * layer.width + x] = ((sum[3] + taps / 2) / taps) << 24
                    | ((sum[2] + taps / 2) / taps) << 16 | ((sum[1] + taps / 2) / taps) << 8 | ((sum[0] + taps / 2) / taps);
            }
        }
        layer.pixels.swap(out);
        layer.image.reset(pixman_image_create_bits(PIXMAN_a8r8g8b8, layer.width, layer.height, layer.pixels.data(), layer.width * 4));
    }

    // One box pass of `size` over `count` values `stride` apart, from `in` to
    // `out`, with the box's left part `size / 2` before the centre.
    void box_pass(std::uint8_t const* in, std::uint8_t* out, int count, int stride, int size, int lead)
    {
        int sum = 0;
        auto at = [&](int i) { return i >= 0 && i < count ? in[static_cast<std::ptrdiff_t>(i) * stride] : 0; };
        for (int i = -lead; i < size - lead; ++i)
            sum += at(i);
        for (int i = 0; i < count; ++i) {
            out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<std::uint8_t>((sum + size / 2) / size);
            sum += at(i + size - lead) - at(i - lead);
        }
    }

    // Three box passes each way, the usual stand-in for a Gaussian of `sigma`.
    void blur_alpha(std::vector<std::uint8_t>& alpha, int width, int height, int stride, float sigma)
    {
        int const d = static_cast<int>(std::floor(sigma * 3.0f * std::sqrt(2.0f * std::numbers::pi_v<float>) / 4.0f + 0.5f));
        if (d < 2)
            return;
        std::vector<std::uint8_t> scratch(alpha.size());
        // Odd: three centred boxes; even: two offset the two ways and one of d + 1.
        int const sizes[3] = { d, d, d % 2 ? d : d + 1 };
        int const leads[3] = { d / 2, d % 2 ? d / 2 : d / 2 - 1, (d % 2 ? d : d + 1) / 2 };
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < height; ++y)
                box_pass(alpha.data() + static_cast<std::size_t>(y) * stride, scratch.data() + static_cast<std::size_t>(y) * stride,
                    width, 1, sizes[pass], leads[pass]);
            alpha.swap(scratch);
        }
        for (int pass = 0; pass < 3; ++pass) {
            for (int x = 0; x < width; ++x)
                box_pass(alpha.data() + x, scratch.data() + x, height, stride, sizes[pass], leads[pass]);
            alpha.swap(scratch);
        }
    }

}

Canvas::Canvas(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_pixels(static_cast<std::size_t>(width) * height)
    , m_image(pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, m_pixels.data(), width * 4))
{
}

Result<Canvas> Canvas::create(int width, int height)
{
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > (std::int64_t { 1 } << 28))
        return Error(fmt::format("Unable to create raster surface with dimensions {}x{}", width, height));
    Canvas canvas(width, height);
    if (!canvas.m_image)
        return Error(fmt::format("Unable to create raster surface with dimensions {}x{}", width, height));
    return canvas;
}

void Canvas::fill(Rgb color)
{
    std::uint32_t const value = 0xff000000u | std::uint32_t { color.r } << 16 | std::uint32_t { color.g } << 8 | color.b;
    std::fill(m_pixels.begin(), m_pixels.end(), value);
}

void Canvas::fill_gradient(Rgb start, Rgb end)
{
    auto stop = [](double at, Rgb c) {
        return pixman_gradient_stop_t { fixed(at),
            { static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257), static_cast<std::uint16_t>(c.b * 257),
                0xffff } };
    };
    pixman_gradient_stop_t const stops[2] = { stop(0, start), stop(1, end) };
    pixman_point_fixed_t const p1 { 0, 0 }, p2 { fixed(m_width), fixed(m_height) };
    PixmanImage gradient(pixman_image_create_linear_gradient(&p1, &p2, stops, 2));
    pixman_image_set_repeat(gradient.get(), PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_OVER, gradient.get(), nullptr, m_image.get(), 0, 0, 0, 0, 0, 0, m_width, m_height);
}

void Canvas::rotate(float degrees, float px, float py)
{
    m_rotation += degrees;
    m_pivot_x = px;
    m_pivot_y = py;
    if (std::fabs(m_rotation) < 1e-6f)
        m_rotation = 0;
}

void Canvas::draw_rounded_rect(Edges const& rect, float radius, Paint const& paint)
{
    // Nothing to draw, or no picture to map onto it.
    if (!(rect.width() > 0 && rect.height() > 0) || !(paint.source.width() > 0 && paint.source.height() > 0)
        || !(paint.destination.width() > 0 && paint.destination.height() > 0))
        return;
    bool const rotated = m_rotation != 0;
    int const margin = paint.shadow ? static_cast<int>(std::ceil(paint.shadow->sigma * 3 + std::fabs(paint.shadow->dx)
                                                            + std::fabs(paint.shadow->dy)))
                                    : 0;
    // The layer covers the rectangle, cut to the canvas (and what may cast a
    // shadow onto it) unless the rectangle is turned.
    int x0 = static_cast<int>(std::floor(rect.left)), y0 = static_cast<int>(std::floor(rect.top));
    int x1 = static_cast<int>(std::ceil(rect.right)), y1 = static_cast<int>(std::ceil(rect.bottom));
    if (!rotated) {
        x0 = std::max(x0, -margin);
        y0 = std::max(y0, -margin);
        x1 = std::min(x1, m_width + margin);
        y1 = std::min(y1, m_height + margin);
    }
    if (x1 <= x0 || y1 <= y0)
        return;
    Layer layer(x0, y0, x1 - x0, y1 - y0);

    // The picture, mapped from its source rectangle onto the destination.
    // pixman maps layer pixels back to picture pixels.
    double const sx = static_cast<double>(paint.destination.width()) / paint.source.width();
    double const sy = static_cast<double>(paint.destination.height()) / paint.source.height();
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = fixed(1.0 / sx);
    transform.matrix[0][2] = fixed((x0 - paint.destination.left) / sx + paint.source.left);
    transform.matrix[1][1] = fixed(1.0 / sy);
    transform.matrix[1][2] = fixed((y0 - paint.destination.top) / sy + paint.source.top);
    pixman_image_set_transform(paint.image.get(), &transform);
    pixman_image_set_repeat(paint.image.get(), PIXMAN_REPEAT_NONE);
    if (sx < 0.5 || sy < 0.5) {
        // A real downscale: average the picture over each output pixel
        // instead of sampling four of its pixels.
        int values = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(&values, fixed(1.0 / sx), fixed(1.0 / sy),
            PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
        pixman_image_set_filter(paint.image.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, values);
        free(params);
    } else {
        pixman_image_set_filter(paint.image.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    pixman_image_composite32(PIXMAN_OP_SRC, paint.image.get(), nullptr, layer.image.get(), 0, 0, 0, 0, 0, 0, layer.width,
        layer.height);

    apply_shape(layer, rect, radius, std::clamp(paint.opacity, 0.0f, 1.0f));
    if (paint.motion)
        apply_motion_blur(layer, paint.destination, *paint.motion, paint.blur_strength);

    PixmanImage turned;
    pixman_image_t* source = layer.image.get();
    int dest_x = x0, dest_y = y0, dest_w = layer.width, dest_h = layer.height;
    if (rotated) {
        // Canvas pixels back to layer pixels: rotate back about the pivot.
        double const a = -static_cast<double>(m_rotation) * std::numbers::pi / 180.0;
        double const c = std::cos(a), s = std::sin(a);
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        t.matrix[0][0] = fixed(c);
        t.matrix[0][1] = fixed(-s);
        t.matrix[1][0] = fixed(s);
        t.matrix[1][1] = fixed(c);
        t.matrix[0][2] = fixed(m_pivot_x - c * m_pivot_x + s * m_pivot_y - x0);
        t.matrix[1][2] = fixed(m_pivot_y - s * m_pivot_x - c * m_pivot_y - y0);
        pixman_image_set_transform(source, &t);
        pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
        // The turned layer's bounds on the canvas.
        double const half = std::hypot(layer.width, layer.height);
        double const cx = x0 + layer.width / 2.0, cy = y0 + layer.height / 2.0;
        double const ox = m_pivot_x + (cx - m_pivot_x) * std::cos(-a) - (cy - m_pivot_y) * std::sin(-a);
        double const oy = m_pivot_y + (cx - m_pivot_x) * std::sin(-a) + (cy - m_pivot_y) * std::cos(-a);
        dest_x = static_cast<int>(std::floor(ox - half));
        dest_y = static_cast<int>(std::floor(oy - half));
        dest_w = dest_h = static_cast<int>(std::ceil(2 * half)) + 1;
    }

    if (paint.shadow) {
        // The shadow is the drawn shape's alpha, blurred, tinted and moved.
        int const pad = static_cast<int>(std::ceil(paint.shadow->sigma * 3));
        int const w = dest_w + 2 * pad, h = dest_h + 2 * pad, stride = (w + 3) & ~3;
        std::vector<std::uint8_t> alpha(static_cast<std::size_t>(stride) * h);
        PixmanImage mask(pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<std::uint32_t*>(alpha.data()), stride));
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, mask.get(), rotated ? dest_x - pad : -pad,
            rotated ? dest_y - pad : -pad, 0, 0, 0, 0, w, h);
        blur_alpha(alpha, w, h, stride, paint.shadow->sigma);
        pixman_image_set_transform(mask.get(), nullptr);
        std::uint32_t const argb = paint.shadow->argb;
        auto channel = [](std::uint32_t v) { return static_cast<std::uint16_t>((v & 0xff) * 257); };
        pixman_color_t const color { channel(argb >> 16), channel(argb >> 8), channel(argb), channel(argb >> 24) };
        PixmanImage solid(pixman_image_create_solid_fill(&color));
        pixman_image_composite32(PIXMAN_OP_OVER, solid.get(), mask.get(), m_image.get(), 0, 0, 0, 0,
            dest_x - pad + static_cast<int>(std::lround(paint.shadow->dx)),
            dest_y - pad + static_cast<int>(std::lround(paint.shadow->dy)), w, h);
    }
    pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, m_image.get(), rotated ? dest_x : 0, rotated ? dest_y : 0, 0, 0,
        dest_x, dest_y, dest_w, dest_h);
}

}
