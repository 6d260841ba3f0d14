#include "video/pipeline/canvas.hpp"

#include <fmt/format.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <utility>

namespace zevrat::render {

void PixmanImageUnref::operator()(pixman_image_t* image) const { pixman_image_unref(image); }

namespace {

    // Rows in a band of a drawing step, and columns in a strip of the
    // shadow's vertical blur: enough work to outweigh handing a band to
    // another thread.
    constexpr int band_rows = 32;
    constexpr int strip_columns = 64;

    // A premultiplied BGRA buffer at `x0`, `y0` on the canvas, where one
    // picture is drawn before it is blurred, shadowed and composited.
    struct Layer {
        int x0 = 0, y0 = 0, width = 0, height = 0;
        std::uint32_t* pixels = nullptr;
        std::uint32_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * width; }
    };

    pixman_fixed_t fixed(double value) { return static_cast<pixman_fixed_t>(std::lround(value * 65536.0)); }

    // The whole pixel at `value` (already floored or ceiled), saturated far
    // inside `int` so that the difference of two still fits: a layer the
    // page placed anywhere, at any size, has edges far off the canvas, where
    // no pixel drawn depends on where exactly they lie. NaN gives 0.
    int pixel_at(float value)
    {
        constexpr float far = 1 << 29;
        if (std::isnan(value))
            return 0;
        return static_cast<int>(std::clamp(value, -far, far));
    }

    // Rows of pixels in memory that a step reads or writes.
    struct Bits {
        pixman_format_code_t format;
        int width = 0, height = 0, stride = 0; // stride in bytes
        void* data = nullptr;

        std::byte* row(int y) const { return static_cast<std::byte*>(data) + static_cast<std::ptrdiff_t>(y) * stride; }
        // A pixman image over rows [begin, end). Every band makes its own:
        // pixman updates an image's state when it is used, so images are
        // never shared between threads.
        PixmanImage rows(int begin, int end) const
        {
            return PixmanImage(pixman_image_create_bits(
                format, width, end - begin, reinterpret_cast<std::uint32_t*>(row(begin)), stride));
        }
    };

    // How a picture is read: its bits through a transform (none: one picture
    // pixel per pixel), a filter and decal edges.
    struct Sampling {
        Bits bits;
        std::optional<pixman_transform_t> transform;
        pixman_filter_t filter = PIXMAN_FILTER_BILINEAR;
        std::vector<pixman_fixed_t> filter_params;

        PixmanImage image() const
        {
            auto image = bits.rows(0, bits.height);
            if (transform) {
                pixman_image_set_transform(image.get(), &*transform);
                pixman_image_set_filter(image.get(), filter, filter_params.data(), static_cast<int>(filter_params.size()));
            }
            pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_NONE);
            return image;
        }
    };

    // Red and blue of every pixel of `count` exchanged.
    void swap_red_blue(std::uint32_t* pixels, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t const p = pixels[i];
            pixels[i] = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
        }
    }

    // pixman_image_composite32 of the source (and mask) made by `source`
    // (and `mask`) onto the w x h rectangle at (dx, dy) of `target`, cut to
    // the target's rows and run in bands of them. Each target pixel is
    // computed as by a single composite: pixman places each row's samples
    // from the row's own coordinates. `clear` zeroes the rows first;
    // `swap_red_blue` exchanges red and blue in the rows afterwards.
    struct Composite {
        pixman_op_t op;
        std::function<PixmanImage()> source;
        std::function<PixmanImage()> mask;
        int sx = 0, sy = 0, mx = 0, my = 0;
        int dx = 0, dy = 0, w = 0, h = 0;
        bool clear = false;
        bool swap_red_blue = false;
    };
    void composite(Bands const& bands, Composite const& c, Bits const& target)
    {
        int const top = std::max(c.dy, 0), bottom = std::min(c.dy + c.h, target.height);
        if (bottom <= top)
            return;
        bands.run(bottom - top, band_rows, [&](int begin, int end) {
            int const y = top + begin, rows = end - begin;
            if (c.clear)
                std::memset(target.row(y), 0, static_cast<std::size_t>(target.stride) * rows);
            auto const dest = target.rows(y, y + rows);
            auto const source = c.source();
            auto const mask = c.mask ? c.mask() : PixmanImage();
            pixman_image_composite32(c.op, source.get(), mask.get(), dest.get(), c.sx, c.sy + (y - c.dy), c.mx,
                c.my + (y - c.dy), c.dx, 0, c.w, rows);
            if (c.swap_red_blue)
                for (int row = y; row < y + rows; ++row)
                    swap_red_blue(reinterpret_cast<std::uint32_t*>(target.row(row)) + c.dx, static_cast<std::size_t>(c.w));
        });
    }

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

    // Rows [begin, end) of the layer times the anti-aliased coverage of the
    // rounded rectangle (canvas coordinates) and the opacity. Rows away from
    // the corners only touch the columns at the left and right edges when
    // the opacity is 1.
    void apply_shape(Layer const& layer, Edges const& r, float radius, float opacity, int begin, int end)
    {
        radius = std::max(0.0f, std::min(radius, std::min(r.width(), r.height()) * 0.5f));
        for (int y = begin; y < end; ++y) {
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
                        int const last_full = pixel_at(std::floor(r.right)) - 1 - layer.x0;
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

    // Rows [begin, end) of the 20-tap motion blur of `layer` into `out`: each
    // pixel averages the layer along the path from where the same point of
    // the previous rectangle lay, so a moving layer smears along its motion.
    // `strength` shortens the smear.
    void apply_motion_blur(Layer const& layer, std::uint32_t* out, Edges const& current, Edges const& previous,
        float strength, int begin, int end)
    {
        constexpr int taps = 20;
        float const sx = previous.width() / current.width(), sy = previous.height() / current.height();
        for (int y = begin; y < end; ++y) {
            float const cy = static_cast<float>(layer.y0 + y) + 0.5f;
            float const my = cy - ((cy - current.top) * sy + previous.top);
            for (int x = 0; x < layer.width; ++x) {
                float const cx = static_cast<float>(layer.x0 + x) + 0.5f;
                float const mx = cx - ((cx - current.left) * sx + previous.left);
                std::uint32_t sum[4] = {};
                for (int i = 0; i < taps; ++i) {
                    float const power = 1.0f - strength * static_cast<float>(i) / taps;
                    int const tx = pixel_at(std::floor(cx + mx * power)) - layer.x0;
                    int const ty = pixel_at(std::floor(cy + my * power)) - layer.y0;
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
    }

    // One box of the shadow blur: `size` values, `lead` of them before the
    // centre, averaged with rounding as (sum + size / 2) / size. A sum of
    // bytes is under 256 x size, so for sizes below 181 the division is a
    // 32-bit multiply by 2^23 / size + 1 and a shift, which is exact there
    // and which the compiler turns into vector code.
    struct Box {
        int size;
        int lead;

        template<typename Job> void with_mean(Job const& job) const
        {
            int const half = size / 2;
            if (size < 181) {
                std::uint32_t const reciprocal = (std::uint32_t { 1 } << 23) / static_cast<std::uint32_t>(size) + 1;
                job([=](int sum) { return static_cast<std::uint8_t>((static_cast<std::uint32_t>(sum + half) * reciprocal) >> 23); });
            } else {
                job([=, size = size](int sum) { return static_cast<std::uint8_t>((sum + half) / size); });
            }
        }
    };

    // The three boxes each way, the usual stand-in for a Gaussian of
    // `sigma`; none when the blur would be under two pixels wide. Odd: three
    // centred boxes; even: two offset the two ways and one of d + 1.
    std::optional<std::array<Box, 3>> boxes_for(float sigma)
    {
        int const d = static_cast<int>(std::floor(sigma * 3.0f * std::sqrt(2.0f * std::numbers::pi_v<float>) / 4.0f + 0.5f));
        if (d < 2)
            return std::nullopt;
        int const last = d % 2 ? d : d + 1;
        return std::array<Box, 3> { Box { d, d / 2 }, Box { d, d % 2 ? d / 2 : d / 2 - 1 }, Box { last, last / 2 } };
    }

    // The three boxes along rows [begin, end), in place. Each row is worked
    // in buffers with `pad` zeros on both sides: the values outside count
    // as 0. A row equal to the one before it (the inside of a shape) takes
    // that row's result.
    void blur_rows(std::uint8_t* alpha, int width, int stride, std::array<Box, 3> const& boxes, int begin, int end)
    {
        int const pad = boxes[2].size + 1;
        std::vector<std::uint8_t> a(static_cast<std::size_t>(width + 2 * pad)), b(a.size());
        std::vector<std::uint8_t> last_in(static_cast<std::size_t>(width)), last_out(last_in.size());
        for (int y = begin; y < end; ++y) {
            std::uint8_t* row = alpha + static_cast<std::ptrdiff_t>(y) * stride;
            if (y > begin && std::equal(row, row + width, last_in.begin())) {
                std::copy(last_out.begin(), last_out.end(), row);
                continue;
            }
            std::copy(row, row + width, last_in.begin());
            std::copy(row, row + width, a.begin() + pad);
            std::uint8_t* in = a.data() + pad;
            std::uint8_t* out = b.data() + pad;
            for (auto const& box : boxes) {
                box.with_mean([&](auto const& mean) {
                    int sum = 0;
                    for (int i = -box.lead; i < box.size - box.lead; ++i)
                        sum += in[i];
                    for (int i = 0; i < width; ++i) {
                        out[i] = mean(sum);
                        sum += in[i + box.size - box.lead] - in[i - box.lead];
                    }
                });
                std::swap(in, out);
            }
            std::copy(in, in + width, row);
            std::copy(in, in + width, last_out.begin());
        }
    }

    // One box down the columns of a strip `columns` wide and `height` tall,
    // from `in` to `out` (rows `in_stride` and `out_stride` bytes apart),
    // keeping a running sum per column.
    void box_down(std::uint8_t const* in, int in_stride, std::uint8_t* out, int out_stride, int columns, int height,
        Box const& box, std::vector<int>& sums)
    {
        auto row = [&](int y) { return in + static_cast<std::ptrdiff_t>(y) * in_stride; };
        int* sum = sums.data();
        std::fill(sum, sum + columns, 0);
        for (int y = std::max(-box.lead, 0); y < std::min(box.size - box.lead, height); ++y)
            for (int x = 0; x < columns; ++x)
                sum[x] += row(y)[x];
        box.with_mean([&](auto const& mean) {
            for (int y = 0; y < height; ++y) {
                std::uint8_t* o = out + static_cast<std::ptrdiff_t>(y) * out_stride;
                for (int x = 0; x < columns; ++x)
                    o[x] = mean(sum[x]);
                if (int const enter = y + box.size - box.lead; enter < height) {
                    std::uint8_t const* e = row(enter);
                    for (int x = 0; x < columns; ++x)
                        sum[x] += e[x];
                }
                if (int const leave = y - box.lead; leave >= 0) {
                    std::uint8_t const* l = row(leave);
                    for (int x = 0; x < columns; ++x)
                        sum[x] -= l[x];
                }
            }
        });
    }

    // The three boxes down columns [begin, end), in place. A strip whose
    // every row holds one value across it (the inside of a shape, the empty
    // margin) blurs its first column and copies it across.
    void blur_columns(std::uint8_t* alpha, int height, int stride, std::array<Box, 3> const& boxes, int begin, int end)
    {
        auto uniform = [&] {
            for (int y = 0; y < height; ++y) {
                std::uint8_t const* row = alpha + static_cast<std::ptrdiff_t>(y) * stride + begin;
                if (std::find_if(row + 1, row + (end - begin), [&](std::uint8_t v) { return v != row[0]; }) != row + (end - begin))
                    return false;
            }
            return true;
        };
        if (end - begin > 1 && uniform()) {
            blur_columns(alpha, height, stride, boxes, begin, begin + 1);
            for (int y = 0; y < height; ++y) {
                std::uint8_t* row = alpha + static_cast<std::ptrdiff_t>(y) * stride + begin;
                std::fill(row + 1, row + (end - begin), row[0]);
            }
            return;
        }
        int const columns = end - begin;
        std::vector<std::uint8_t> a(static_cast<std::size_t>(columns) * height), b(a.size());
        std::vector<int> sums(static_cast<std::size_t>(columns));
        box_down(alpha + begin, stride, a.data(), columns, columns, height, boxes[0], sums);
        box_down(a.data(), columns, b.data(), columns, columns, height, boxes[1], sums);
        box_down(b.data(), columns, alpha + begin, stride, columns, height, boxes[2], sums);
    }

}

Canvas::Canvas(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_pixels(static_cast<std::size_t>(width) * height)
{
}

Result<Canvas> Canvas::create(int width, int height)
{
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > (std::int64_t { 1 } << 28))
        return Error(fmt::format("Unable to create raster surface with dimensions {}x{}", width, height));
    try {
        return Canvas(width, height);
    } catch (std::bad_alloc const&) {
        return Error(fmt::format("Unable to create raster surface with dimensions {}x{}", width, height));
    }
}

void Canvas::fill(Rgb color)
{
    // Whatever was asked before is covered.
    m_pending.clear();
    m_pending_fills = true;
    m_pending.push_back(Step { Step::Kind::Fill, color, {}, {}, 0, std::nullopt, 0, 0, 0 });
}

void Canvas::fill_gradient(Rgb start, Rgb end)
{
    m_pending.clear();
    m_pending_fills = true;
    m_pending.push_back(Step { Step::Kind::Gradient, start, end, {}, 0, std::nullopt, 0, 0, 0 });
}

void Canvas::draw_rounded_rect(Edges const& rect, float radius, Paint const& paint)
{
    // The step keeps its own reference to the picture and its bytes.
    Paint held { paint.sample, PixmanImage(paint.image ? pixman_image_ref(paint.image.get()) : nullptr), paint.source,
        paint.destination, paint.opacity, paint.shadow, paint.motion, paint.blur_strength };
    m_pending.push_back(
        Step { Step::Kind::Rect, {}, {}, rect, radius, std::move(held), m_rotation, m_pivot_x, m_pivot_y });
}

bool Canvas::same_step(Step const& a, Step const& b)
{
    if (a.kind != b.kind || !(a.first == b.first) || !(a.second == b.second) || !(a.rect == b.rect)
        || a.radius != b.radius || a.rotation != b.rotation || a.pivot_x != b.pivot_x || a.pivot_y != b.pivot_y
        || a.paint.has_value() != b.paint.has_value())
        return false;
    if (!a.paint)
        return true;
    auto const& p = *a.paint;
    auto const& q = *b.paint;
    // Both pictures are held: one address is one picture.
    auto bits = [](PixmanImage const& image) { return image ? pixman_image_get_data(image.get()) : nullptr; };
    return p.sample == q.sample && bits(p.image) == bits(q.image) && p.source == q.source
        && p.destination == q.destination && p.opacity == q.opacity && p.shadow == q.shadow && p.motion == q.motion
        && p.blur_strength == q.blur_strength;
}

bool Canvas::draw() const
{
    if (m_pending.empty())
        return false;
    auto steps = std::exchange(m_pending, {});
    bool const fills = std::exchange(m_pending_fills, false);
    if (fills && m_drawn && std::equal(steps.begin(), steps.end(), m_drawn->begin(), m_drawn->end(), same_step))
        return true;
    // Until every step is drawn the pixels are those of no list.
    m_drawn.reset();
    for (auto const& step : steps)
        draw_step(step);
    if (fills)
        m_drawn = std::move(steps);
    return false;
}

void Canvas::draw_step(Step const& step) const
{
    switch (step.kind) {
    case Step::Kind::Fill:
        paint_fill(step.first);
        break;
    case Step::Kind::Gradient:
        paint_gradient(step.first, step.second);
        break;
    case Step::Kind::Rect:
        paint_rounded_rect(step.rect, step.radius, *step.paint, step.rotation, step.pivot_x, step.pivot_y);
        break;
    }
}

void Canvas::paint_fill(Rgb color) const
{
    std::uint32_t const value = 0xff000000u | std::uint32_t { color.r } << 16 | std::uint32_t { color.g } << 8 | color.b;
    m_bands.run(m_height, band_rows, [&](int begin, int end) { std::fill(row(begin), row(end), value); });
}

void Canvas::paint_gradient(Rgb start, Rgb end) const
{
    // pixman works the gradient out pixel by pixel, which on a full picture
    // costs more than the rest of a frame; a background keeps its colours
    // from one frame to the next.
    if (m_gradient && m_gradient->start == start && m_gradient->end == end) {
        m_bands.run(m_height, band_rows, [&](int begin, int end_row) {
            std::size_t const from = static_cast<std::size_t>(m_width) * begin;
            std::memcpy(row(begin), m_gradient->pixels.data() + from, static_cast<std::size_t>(m_width) * 4 * (end_row - begin));
        });
        return;
    }
    auto stop = [](double at, Rgb c) {
        return pixman_gradient_stop_t { fixed(at),
            { static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257), static_cast<std::uint16_t>(c.b * 257),
                0xffff } };
    };
    pixman_gradient_stop_t const stops[2] = { stop(0, start), stop(1, end) };
    pixman_point_fixed_t const p1 { 0, 0 }, p2 { fixed(m_width), fixed(m_height) };
    Composite c { PIXMAN_OP_OVER, [&] {
                     PixmanImage gradient(pixman_image_create_linear_gradient(&p1, &p2, stops, 2));
                     pixman_image_set_repeat(gradient.get(), PIXMAN_REPEAT_PAD);
                     return gradient;
                 } };
    c.w = m_width;
    c.h = m_height;
    // Both stops are opaque: drawn over anything, the gradient replaces it.
    composite(m_bands, c, Bits { PIXMAN_a8r8g8b8, m_width, m_height, m_width * 4, m_pixels.data() });
    m_gradient.reset();
    m_gradient = Gradient { start, end, m_pixels };
}

void Canvas::rotate(float degrees, float px, float py)
{
    m_rotation += degrees;
    m_pivot_x = px;
    m_pivot_y = py;
    if (std::fabs(m_rotation) < 1e-6f)
        m_rotation = 0;
}

void Canvas::copy_pixels(std::byte* out) const
{
    draw();
    m_bands.run(m_height, band_rows, [&](int begin, int end) {
        std::size_t const row_bytes = static_cast<std::size_t>(m_width) * 4;
        std::memcpy(out + row_bytes * begin, m_pixels.data() + static_cast<std::size_t>(m_width) * begin, row_bytes * (end - begin));
    });
}

void Canvas::paint_rounded_rect(
    Edges const& rect, float radius, Paint const& paint, float rotation, float pivot_x, float pivot_y) const
{
    // Nothing to draw, or no picture to map onto it.
    if (!(rect.width() > 0 && rect.height() > 0) || !(paint.source.width() > 0 && paint.source.height() > 0)
        || !(paint.destination.width() > 0 && paint.destination.height() > 0))
        return;
    bool const rotated = rotation != 0;
    int const margin = paint.shadow ? static_cast<int>(std::ceil(paint.shadow->sigma * 3 + std::fabs(paint.shadow->dx)
                                                            + std::fabs(paint.shadow->dy)))
                                    : 0;
    // The layer covers the rectangle, cut to the canvas (and what may cast a
    // shadow onto it) unless the rectangle is turned.
    int x0 = pixel_at(std::floor(rect.left)), y0 = pixel_at(std::floor(rect.top));
    int x1 = pixel_at(std::ceil(rect.right)), y1 = pixel_at(std::ceil(rect.bottom));
    if (!rotated) {
        x0 = std::max(x0, -margin);
        y0 = std::max(y0, -margin);
        x1 = std::min(x1, m_width + margin);
        y1 = std::min(y1, m_height + margin);
    }
    if (x1 <= x0 || y1 <= y0)
        return;
    std::size_t const layer_size = static_cast<std::size_t>(x1 - x0) * (y1 - y0);
    Layer layer { x0, y0, x1 - x0, y1 - y0, m_layer.get(layer_size) };
    auto layer_bits = [&] { return Bits { PIXMAN_a8r8g8b8, layer.width, layer.height, layer.width * 4, layer.pixels }; };

    // The picture, mapped from its source rectangle onto the destination.
    // pixman maps layer pixels back to picture pixels.
    // An RGBA picture is read as BGRA, which pixman scales many times faster,
    // and red and blue are exchanged back in the layer: every channel is
    // filtered on its own, so the pixels are the same.
    auto const format = pixman_image_get_format(paint.image.get());
    bool const rgba = format == PIXMAN_a8b8g8r8;
    Sampling picture { Bits { rgba ? PIXMAN_a8r8g8b8 : format, pixman_image_get_width(paint.image.get()),
        pixman_image_get_height(paint.image.get()), pixman_image_get_stride(paint.image.get()),
        pixman_image_get_data(paint.image.get()) } };
    double const sx = static_cast<double>(paint.destination.width()) / paint.source.width();
    double const sy = static_cast<double>(paint.destination.height()) / paint.source.height();
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = fixed(1.0 / sx);
    transform.matrix[0][2] = fixed((x0 - paint.destination.left) / sx + paint.source.left);
    transform.matrix[1][1] = fixed(1.0 / sy);
    transform.matrix[1][2] = fixed((y0 - paint.destination.top) / sy + paint.source.top);
    picture.transform = transform;
    if (sx < 0.5 || sy < 0.5) {
        // A real downscale: average the picture over each output pixel
        // instead of sampling four of its pixels.
        int values = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(&values, fixed(1.0 / sx), fixed(1.0 / sy),
            PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
        picture.filter = PIXMAN_FILTER_SEPARABLE_CONVOLUTION;
        picture.filter_params.assign(params, params + values);
        free(params);
    }
    Composite draw { PIXMAN_OP_SRC, [&] { return picture.image(); } };
    draw.w = layer.width;
    draw.h = layer.height;
    draw.clear = true;
    draw.swap_red_blue = rgba;
    composite(m_bands, draw, layer_bits());

    float const opacity = std::clamp(paint.opacity, 0.0f, 1.0f);
    m_bands.run(layer.height, band_rows, [&](int begin, int end) { apply_shape(layer, rect, radius, opacity, begin, end); });
    if (paint.motion) {
        auto* blurred = m_blurred.get(layer_size);
        m_bands.run(layer.height, band_rows, [&](int begin, int end) {
            apply_motion_blur(layer, blurred, paint.destination, *paint.motion, paint.blur_strength, begin, end);
        });
        std::swap(m_layer, m_blurred);
        layer.pixels = blurred;
    }

    Sampling drawn { layer_bits() };
    int dest_x = x0, dest_y = y0, dest_w = layer.width, dest_h = layer.height;
    if (rotated) {
        // Canvas pixels back to layer pixels: rotate back about the pivot.
        double const a = -static_cast<double>(rotation) * std::numbers::pi / 180.0;
        double const c = std::cos(a), s = std::sin(a);
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        t.matrix[0][0] = fixed(c);
        t.matrix[0][1] = fixed(-s);
        t.matrix[1][0] = fixed(s);
        t.matrix[1][1] = fixed(c);
        t.matrix[0][2] = fixed(pivot_x - c * pivot_x + s * pivot_y - x0);
        t.matrix[1][2] = fixed(pivot_y - s * pivot_x - c * pivot_y - y0);
        drawn.transform = t;
        // The turned layer's bounds on the canvas.
        double const half = std::hypot(layer.width, layer.height);
        double const cx = x0 + layer.width / 2.0, cy = y0 + layer.height / 2.0;
        double const ox = pivot_x + (cx - pivot_x) * std::cos(-a) - (cy - pivot_y) * std::sin(-a);
        double const oy = pivot_y + (cx - pivot_x) * std::sin(-a) + (cy - pivot_y) * std::cos(-a);
        dest_x = static_cast<int>(std::floor(ox - half));
        dest_y = static_cast<int>(std::floor(oy - half));
        dest_w = dest_h = static_cast<int>(std::ceil(2 * half)) + 1;
    }
    Bits const canvas { PIXMAN_a8r8g8b8, m_width, m_height, m_width * 4, m_pixels.data() };

    if (paint.shadow) {
        // The shadow is the drawn shape's alpha, blurred, tinted and moved.
        int const pad = static_cast<int>(std::ceil(paint.shadow->sigma * 3));
        int const w = dest_w + 2 * pad, h = dest_h + 2 * pad, stride = (w + 3) & ~3;
        auto* alpha = m_alpha.get(static_cast<std::size_t>(stride) * h);
        Bits const shape_bits { PIXMAN_a8, w, h, stride, alpha };
        if (rotated) {
            Composite shape { PIXMAN_OP_SRC, [&] { return drawn.image(); } };
            shape.sx = dest_x - pad;
            shape.sy = dest_y - pad;
            shape.w = w;
            shape.h = h;
            shape.clear = true;
            composite(m_bands, shape, shape_bits);
        } else {
            // The layer's alpha with `pad` empty pixels around it.
            m_bands.run(h, band_rows, [&](int begin, int end) {
                for (int y = begin; y < end; ++y) {
                    std::uint8_t* out = alpha + static_cast<std::ptrdiff_t>(y) * stride;
                    int const ly = y - pad;
                    if (ly < 0 || ly >= layer.height) {
                        std::memset(out, 0, static_cast<std::size_t>(stride));
                        continue;
                    }
                    std::memset(out, 0, static_cast<std::size_t>(pad));
                    std::uint32_t const* in = layer.row(ly);
                    for (int x = 0; x < layer.width; ++x)
                        out[pad + x] = static_cast<std::uint8_t>(in[x] >> 24);
                    std::memset(out + pad + layer.width, 0, static_cast<std::size_t>(stride - pad - layer.width));
                }
            });
        }
        auto const& mask = shadow_mask(w, h, stride, paint.shadow->sigma, alpha);
        Bits const mask_bits { PIXMAN_a8, w, h, stride, const_cast<std::uint8_t*>(mask.blurred.data()) };

        std::uint32_t const argb = paint.shadow->argb;
        auto channel = [](std::uint32_t v) { return static_cast<std::uint16_t>((v & 0xff) * 257); };
        pixman_color_t const color { channel(argb >> 16), channel(argb >> 8), channel(argb), channel(argb >> 24) };
        int const shift_x = static_cast<int>(std::lround(paint.shadow->dx));
        int const shift_y = static_cast<int>(std::lround(paint.shadow->dy));
        // Tints the mask's pixels [x0, x1) x [y0, y1).
        auto tint = [&](int x0, int y0, int x1, int y1) {
            if (x1 <= x0 || y1 <= y0)
                return;
            Composite c { PIXMAN_OP_OVER, [&] { return PixmanImage(pixman_image_create_solid_fill(&color)); },
                [&] { return mask_bits.rows(0, h); } };
            c.mx = x0;
            c.my = y0;
            c.dx = dest_x - pad + shift_x + x0;
            c.dy = dest_y - pad + shift_y + y0;
            c.w = x1 - x0;
            c.h = y1 - y0;
            composite(m_bands, c, canvas);
        };
        // Where the layer is opaque it replaces whatever lies under it, so
        // the shadow under it (the opaque part moved back by the shadow's
        // offset) need not be drawn. A turned layer is tinted whole.
        int ix0 = std::clamp(mask.inner_x0 - shift_x, 0, w), ix1 = std::clamp(mask.inner_x1 - shift_x, 0, w);
        int iy0 = std::clamp(mask.inner_y0 - shift_y, 0, h), iy1 = std::clamp(mask.inner_y1 - shift_y, 0, h);
        if (rotated || ix1 <= ix0 || iy1 <= iy0) {
            tint(0, 0, w, h);
        } else {
            tint(0, 0, w, iy0);
            tint(0, iy0, ix0, iy1);
            tint(ix1, iy0, w, iy1);
            tint(0, iy1, w, h);
        }
    }
    Composite over { PIXMAN_OP_OVER, [&] { return drawn.image(); } };
    over.sx = rotated ? dest_x : 0;
    over.sy = rotated ? dest_y : 0;
    over.dx = dest_x;
    over.dy = dest_y;
    over.w = dest_w;
    over.h = dest_h;
    composite(m_bands, over, canvas);
}

Canvas::ShadowMask const& Canvas::shadow_mask(
    int width, int height, int stride, float sigma, std::uint8_t const* shape) const
{
    std::size_t const size = static_cast<std::size_t>(stride) * height;
    for (std::size_t i = 0; i < m_shadows.size(); ++i) {
        auto const& kept = m_shadows[i];
        if (kept.width == width && kept.height == height && kept.stride == stride && kept.sigma == sigma
            && std::memcmp(kept.shape.data(), shape, size) == 0) {
            std::rotate(m_shadows.begin(), m_shadows.begin() + static_cast<std::ptrdiff_t>(i),
                m_shadows.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return m_shadows.front();
        }
    }
    ShadowMask made;
    if (m_shadows.size() >= kept_shadows) {
        // The oldest one's memory serves again.
        made = std::move(m_shadows.back());
        m_shadows.pop_back();
    }
    made.width = width;
    made.height = height;
    made.stride = stride;
    made.sigma = sigma;
    made.shape.assign(shape, shape + size);
    made.blurred.assign(shape, shape + size);
    if (auto const boxes = boxes_for(sigma)) {
        auto* alpha = made.blurred.data();
        m_bands.run(height, band_rows, [&](int begin, int end) { blur_rows(alpha, width, stride, *boxes, begin, end); });
        m_bands.run(width, strip_columns, [&](int begin, int end) { blur_columns(alpha, height, stride, *boxes, begin, end); });
    }

    // An opaque rectangle about the middle: the run of opaque pixels across
    // the middle row, then the rows above and below that are opaque along
    // all of it.
    made.inner_x0 = made.inner_y0 = made.inner_x1 = made.inner_y1 = 0;
    auto at = [&](int x, int y) { return shape[static_cast<std::size_t>(y) * stride + x]; };
    int const my = height / 2, mx = width / 2;
    if (width > 0 && height > 0 && at(mx, my) == 0xff) {
        int x0 = mx, x1 = mx + 1;
        while (x0 > 0 && at(x0 - 1, my) == 0xff)
            --x0;
        while (x1 < width && at(x1, my) == 0xff)
            ++x1;
        auto opaque_row = [&](int y) {
            std::uint8_t const* row = shape + static_cast<std::size_t>(y) * stride;
            return std::all_of(row + x0, row + x1, [](std::uint8_t v) { return v == 0xff; });
        };
        int y0 = my, y1 = my + 1;
        while (y0 > 0 && opaque_row(y0 - 1))
            --y0;
        while (y1 < height && opaque_row(y1))
            ++y1;
        made.inner_x0 = x0;
        made.inner_y0 = y0;
        made.inner_x1 = x1;
        made.inner_y1 = y1;
    }
    m_shadows.insert(m_shadows.begin(), std::move(made));
    return m_shadows.front();
}

}
