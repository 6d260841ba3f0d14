/*
 * Keeps the newest checked video frame of each channel in use and turns framebuffer views into
 * something to draw. FrameChannels comes first: assign_channels decides which channels are wanted,
 * and push then checks a sample and stores it, so the drawing code indexes planes without checking
 * their sizes. layout works out clip-space vertices and the pixel rectangle each frame is fitted
 * to. draw_pixels draws on the CPU from that same fitted rectangle: view_pixels splits each view
 * into frame and bars, uncovered_pixels finds the background, and sample_frame colours the rest.
 * Views, slots and frames are matched by index, so their order must agree.
 */
#include <zevrat/window/gpu.hpp>

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zevrat::window::gpu {

namespace {

    constexpr std::string_view gpu_log_target = "zevrat_window::gpu";

    // The least a plane must hold; row_bytes counts pixel bytes without row padding.
    struct PlaneNeed {
        char const* name;
        std::uint64_t row_bytes;
        std::uint64_t rows;
    };

    Result<void> check_plane(FramePlane const& plane, PlaneNeed need)
    {
        if (plane.bytes_per_row < need.row_bytes)
            return Error(fmt::format("The {} rows are shorter than a row of pixels. Bytes per row: {}, needed: {}",
                need.name, plane.bytes_per_row, need.row_bytes));
        // Widened before multiplying so the product cannot wrap in 32 bits. Padding counts for the
        // last row too: two rows of 20 bytes need 40, even if a row's pixels take only 16.
        auto needed = static_cast<std::uint64_t>(plane.bytes_per_row) * need.rows;
        if (plane.bytes.size() < needed)
            return Error(fmt::format("The {} is shorter than its rows. Bytes: {}, needed: {}", need.name,
                plane.bytes.size(), needed));
        return {};
    }

}

// A view's index in the result is the slot number layout writes into its vertices.
std::vector<FramebufferView> slot_order(std::map<std::string, FramebufferView> const& views)
{
    // std::string orders by unsigned bytes, a name before its extensions.
    std::vector<FramebufferView> out;
    for (auto const& [channel, view] : views)
        out.push_back(view);
    return out;
}

// Views are in logical units, width and height in pixels, hence the division by scale. 800 pixels
// at scale 2 are 400 units, so a view at x 100, 200 wide, spans -0.5 to 0.5 in clip space. Each
// view yields six vertices and one metadata entry, in view order.
Result<Scene> layout(std::vector<FramebufferView> const& views, std::vector<SlotTexture> const& slots,
    std::uint32_t width, std::uint32_t height, double scale, bool dark)
{
    if (views.size() > max_views)
        return Error("Unable to calculate vertices and metadata, too many views");
    Scene scene;
    auto s = static_cast<float>(scale);
    float surface_width = static_cast<float>(width) / s;
    float surface_height = static_cast<float>(height) / s;
    for (std::size_t k = 0; k < views.size(); ++k) {
        auto const& view = views[k];
        SlotTexture texture = k < slots.size() ? slots[k] : SlotTexture {};
        auto x = static_cast<float>(view.x);
        auto y = static_cast<float>(view.y);
        auto w = static_cast<float>(view.width);
        auto h = static_cast<float>(view.height);
        float left = 2 * x / surface_width - 1;
        float right = left + 2 * w / surface_width;
        // Clip space grows upwards and view coordinates downwards, so y is flipped. On a surface
        // 300 high, a view at y 0, 150 high, gets bottom 0 and top 1.
        float bottom = 1 - 2 * y / surface_height - 2 * h / surface_height;
        float top = bottom + 2 * h / surface_height;
        auto vertex = [&](float vx, float vy) {
            return Vertex { { vx, vy, 0.0f, 1.0f }, static_cast<std::uint32_t>(k), texture.nv12 ? 1u : 0u, dark ? 1u : 0u };
        };
        // Two triangles sharing the diagonal from bottom right to top left, so no index buffer is
        // needed.
        for (auto [vx, vy] : { std::pair { left, bottom }, { right, bottom }, { left, top }, { left, top },
                 { right, bottom }, { right, top } })
            scene.vertices.push_back(vertex(vx, vy));
        auto tw = static_cast<float>(texture.width);
        auto th = static_cast<float>(texture.height);
        // A quotient that is not a number gives way to the other.
        float fx = w / tw;
        float fy = h / th;
        // The smaller factor fits the whole picture without distortion: a 400x400 texture in a
        // 200x100 view gives 0.5 and 0.25, so it becomes 100x100 with 50 units free on either
        // side. An empty texture in a non-empty view gives infinity, and zero times that is not a
        // number; view_pixels tests for this and draws bars alone.
        float f = std::isnan(fx) ? fy : std::isnan(fy) ? fx : std::min(fx, fy);
        float fw = tw * f;
        float fh = th * f;
        scene.metadata.push_back(
            FrameMetadata { { ((w - fw) / 2 + x) * s, ((h - fh) / 2 + y) * s }, { fw * s, fh * s } });
    }
    return scene;
}

// The colour of pixels outside the views; dark packs to 0xff0a0a0a.
Colour clear_colour(bool dark)
{
    float c = dark ? 10.0f / 255.0f : 1.0f;
    return { c, c, c, 1.0f };
}

// Fills what a fitted frame leaves free within its view. It packs to 0xff171717 when dark and
// 0xfff6f8f6 when light, so it differs from the clear colour in both themes.
Colour bar_colour(bool dark)
{
    if (dark)
        return { 0.09019607843f, 0.09019607843f, 0.09019607843f, 1.0f };
    return { 0.96484375f, 0.973f, 0.96484375f, 1.0f };
}

Colour nv12_colour(float y, float u, float v)
{
    y -= 0.06274509804f;
    u -= 0.5f;
    v -= 0.5f;
    return { 1.164f * y + 1.596f * v, 1.164f * y - 0.392f * u - 0.813f * v, 1.164f * y + 2.017f * u, 1.0f };
}

// Chroma sides are halved rounding down, so 641x361 gives 320x180. Other formats keep zero chroma
// sides.
TextureShape shape_of(FrameFormat format, std::uint32_t width, std::uint32_t height)
{
    TextureShape shape { format, width, height, 0, 0 };
    if (format == FrameFormat::Nv12) {
        shape.chroma_width = width / 2;
        shape.chroma_height = height / 2;
    }
    return shape;
}

// Replaces the whole set of channels of one surface; an empty list withdraws it.
void FrameChannels::assign_channels(std::uint64_t id, std::vector<std::string> const& channels)
{
    for (auto& [name, ids] : m_presenters)
        ids.erase(id);
    for (auto const& name : channels) {
        m_presenters[name].insert(id);
        // A channel in use again loses its skip count, so a later unused spell starts afresh.
        m_skipped.erase(name);
    }
    // Swept only after the new names are in, so a channel the surface keeps does not lose its
    // frame in between. Losing the last presenter drops the stored frame as well.
    for (auto it = m_presenters.begin(); it != m_presenters.end();) {
        if (it->second.empty()) {
            m_frames.erase(it->first);
            it = m_presenters.erase(it);
        } else {
            ++it;
        }
    }
}

// Nothing is stored until every check has passed, so a refused sample leaves the channel's
// previous frame on show. A push to a channel without presenters succeeds and is only counted.
Result<void> FrameChannels::push(std::string const& channel, SharedVideoSample sample)
{
    if (!m_presenters.contains(channel)) {
        if (auto note = m_skipped[channel].count())
            ZV_DEBUG(gpu_log_target, "Skipping push for texture '{}', as it's not being used by any surface{}", channel,
                *note);
        return {};
    }
    if (!sample)
        return Error("The frame is missing");
    auto width = sample->width();
    auto height = sample->height();
    // Tested before read, so an oversized sample is refused without touching its planes.
    if (width > max_frame_extent || height > max_frame_extent)
        return Error(fmt::format("Sample width or height is too large. Width: {}, Height: {}", width, height));
    auto read = sample->read();
    bool nv12 = read.format == FrameFormat::Nv12;
    std::size_t planes_needed = nv12 ? 2 : 1;
    // The planes are indexed below, so their number has to be known first.
    if (read.planes.size() < planes_needed)
        return Error(fmt::format("The frame has {} planes, {} needed", read.planes.size(), planes_needed));
    if (width == 0 || height == 0 || width > m_max_texture_size || height > m_max_texture_size)
        return Error(fmt::format("The frame size is outside what can be drawn. Width: {}, Height: {}, largest side: {}",
            width, height, m_max_texture_size));
    auto shape = shape_of(read.format, width, height);
    if (nv12) {
        if (read.planes[0].bytes_per_row > max_frame_extent)
            return Error(fmt::format("Bytes per row is too large for luminance plane. Bytes per row: {}",
                read.planes[0].bytes_per_row));
        if (read.planes[1].bytes_per_row > max_frame_extent)
            return Error(fmt::format("Bytes per row is too large for chroma plane. Bytes per row: {}",
                read.planes[1].bytes_per_row));
        ZV_TRY_VOID(check_plane(read.planes[0], { "luminance plane", width, height }));
        // A chroma texel is two bytes, so a 640x360 frame needs 180 rows of 640 bytes here.
        ZV_TRY_VOID(check_plane(
            read.planes[1], { "chroma plane", std::uint64_t(shape.chroma_width) * 2, shape.chroma_height }));
    } else {
        if (read.planes[0].bytes_per_row > max_frame_extent)
            return Error(fmt::format("Bytes per row is too large. Bytes per row: {}", read.planes[0].bytes_per_row));
        ZV_TRY_VOID(check_plane(read.planes[0], { "plane", std::uint64_t(width) * 4, height }));
    }
    auto& kept = m_frames[channel];
    // Compared before the shape is overwritten. Zero marks a new entry, so the first frame always
    // gets 1; sizes 640x480, 640x480 and 800x600 in turn give generations 1, 1 and 2.
    if (kept.generation == 0 || kept.shape != shape)
        ++kept.generation;
    kept.shape = shape;
    kept.sample = std::move(sample);
    kept.read = std::move(read);
    // One counter serves all channels and rises with each stored frame, which tells apart frames
    // whose generation is the same.
    kept.serial = ++m_serial;
    return {};
}

// Null until a push has been accepted. The next push overwrites the same entry, and
// assign_channels may remove it, so the pointer is not for keeping.
ChannelFrame const* FrameChannels::frame(std::string const& channel) const
{
    auto found = m_frames.find(channel);
    return found == m_frames.end() ? nullptr : &found->second;
}

// After assign_channels a set found here is never empty, as emptied ones are removed.
std::set<std::uint64_t> const* FrameChannels::presenters(std::string const& channel) const
{
    auto found = m_presenters.find(channel);
    return found == m_presenters.end() ? nullptr : &found->second;
}

}

namespace zevrat::window::gpu {

namespace {

    // A plane sampled like a filtering GPU sampler with repeat addressing:
    // texel centres at half coordinates, bilinear between the four nearest.
    struct PlaneSampler {
        FramePlane const* plane;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t channels; // bytes per texel

        float texel(std::int64_t x, std::int64_t y, std::uint32_t c) const
        {
            // The remainder of a negative number is negative in C++, hence the second step: -1 in
            // a width of 4 becomes 3.
            x = ((x % width) + width) % width;
            y = ((y % height) + height) % height;
            auto offset = static_cast<std::size_t>(y) * plane->bytes_per_row + static_cast<std::size_t>(x) * channels + c;
            return plane->bytes[offset] / 255.0f;
        }

        // With a width of 4, u 0.125 lands on texel 0 alone, u 0.5 mixes texels 1 and 2 equally,
        // and u 0 mixes texel 3 with texel 0 through the wrap.
        float sample(float u, float v, std::uint32_t c) const
        {
            float x = u * static_cast<float>(width) - 0.5f;
            float y = v * static_cast<float>(height) - 0.5f;
            auto x0 = static_cast<std::int64_t>(std::floor(x));
            auto y0 = static_cast<std::int64_t>(std::floor(y));
            float ax = x - static_cast<float>(x0);
            float ay = y - static_cast<float>(y0);
            float top = texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax;
            float bottom = texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax;
            return top * (1 - ay) + bottom * ay;
        }
    };

    Colour sample_frame(ChannelFrame const* frame, float u, float v)
    {
        if (!frame)
            return { 0, 0, 0, 1 }; // the placeholder's zeros
        auto const& shape = frame->shape;
        auto const& planes = frame->read.planes;
        if (shape.format == FrameFormat::Nv12) {
            PlaneSampler luma { &planes[0], shape.width, shape.height, 1 };
            PlaneSampler chroma { &planes[1], std::max(shape.chroma_width, 1u), std::max(shape.chroma_height, 1u), 2 };
            // Both planes take the same u and v, since these are fractions of the picture and not
            // texels.
            return nv12_colour(luma.sample(u, v, 0), chroma.sample(u, v, 0), chroma.sample(u, v, 1));
        }
        PlaneSampler picture { &planes[0], shape.width, shape.height, 4 };
        // Only the places of red and blue differ between the four-byte formats; the stored alpha
        // is ignored.
        bool bgra = shape.format == FrameFormat::Bgra;
        return { picture.sample(u, v, bgra ? 2 : 0), picture.sample(u, v, 1), picture.sample(u, v, bgra ? 0 : 2), 1 };
    }

    // Packs as 0xAARRGGBB, opaque whatever the alpha. Without the clamp, a value of 1.09 would
    // become 278 and spill into the neighbouring channel.
    std::uint32_t pack(Colour c)
    {
        auto byte = [](float value) {
            return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        };
        return 0xff000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
    }

}

ViewPixels view_pixels(FramebufferView const& view, FrameMetadata const& fitted, std::uint32_t width,
    std::uint32_t height, double scale)
{
    auto s = static_cast<float>(scale);
    // The first pixel whose centre is at or past the edge: 10.5 gives 10, 10.6 gives 11. Views
    // that share an edge round it alike, so they neither overlap nor leave a gap.
    auto first = [](float edge) { return static_cast<std::int64_t>(std::ceil(edge - 0.5f)); };
    auto clamp = [](std::int64_t value, std::int64_t end) { return std::clamp<std::int64_t>(value, 0, end); };
    ViewPixels out;
    auto& v = out.view;
    v.x0 = clamp(first(static_cast<float>(view.x) * s), width);
    // Added in 64 bits so a large position plus width does not wrap.
    v.x1 = clamp(first(static_cast<float>(view.x + std::int64_t(view.width)) * s), width);
    v.y0 = clamp(first(static_cast<float>(view.y) * s), height);
    v.y1 = clamp(first(static_cast<float>(view.y + std::int64_t(view.height)) * s), height);
    if (v.empty())
        return out;
    auto& f = out.frame;
    bool finite = std::isfinite(fitted.position[0]) && std::isfinite(fitted.position[1])
        && std::isfinite(fitted.size[0]) && std::isfinite(fitted.size[1]);
    if (finite && fitted.size[0] > 0 && fitted.size[1] > 0) {
        // A pixel x is the frame's when position <= x + 0.5 <= position + size.
        auto from = [](double position) { return static_cast<std::int64_t>(std::ceil(position - 0.5)); };
        // One past the last pixel. A centre exactly on the end still counts: 20.5 gives 21.
        auto to = [](double end) { return static_cast<std::int64_t>(std::floor(end - 0.5)) + 1; };
        double px = fitted.position[0];
        double py = fitted.position[1];
        f.x0 = std::clamp(from(px), v.x0, v.x1);
        // The start is the lower bound, so a frame lying outside the view ends up empty and never
        // inverted.
        f.x1 = std::clamp(to(px + fitted.size[0]), f.x0, v.x1);
        f.y0 = std::clamp(from(py), v.y0, v.y1);
        f.y1 = std::clamp(to(py + fitted.size[1]), f.y0, v.y1);
    }
    if (f.empty()) {
        f = {};
        out.bars.push_back(v);
        return out;
    }
    // The top and bottom bars take the full width and the side bars just the frame's rows, so none
    // overlap. A frame at columns 50 to 150 filling the height of a 200 wide view leaves only the
    // two side bars.
    for (auto bar : { PixelRect { v.x0, v.y0, v.x1, f.y0 }, PixelRect { v.x0, f.y1, v.x1, v.y1 },
             PixelRect { v.x0, f.y0, f.x0, f.y1 }, PixelRect { f.x1, f.y0, v.x1, f.y1 } })
        if (!bar.empty())
            out.bars.push_back(bar);
    return out;
}

// Cuts the surface into bands at every top and bottom edge, then walks each band from left to
// right. On 100x100 with columns 20 to 60 of rows 10 to 50 covered, it returns the full-width
// strips above and below and the two pieces beside it.
std::vector<PixelRect> uncovered_pixels(std::vector<PixelRect> const& covered, std::uint32_t width, std::uint32_t height)
{
    std::vector<PixelRect> clipped;
    std::vector<std::int64_t> edges { 0, height };
    for (auto rect : covered) {
        rect = { std::clamp<std::int64_t>(rect.x0, 0, width), std::clamp<std::int64_t>(rect.y0, 0, height),
            std::clamp<std::int64_t>(rect.x1, 0, width), std::clamp<std::int64_t>(rect.y1, 0, height) };
        if (rect.empty())
            continue;
        clipped.push_back(rect);
        edges.push_back(rect.y0);
        edges.push_back(rect.y1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // The walk below only moves right, so it needs rectangles by their left edge.
    std::sort(clipped.begin(), clipped.end(), [](PixelRect const& a, PixelRect const& b) { return a.x0 < b.x0; });
    std::vector<PixelRect> out;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        auto top = edges[k];
        auto bottom = edges[k + 1];
        // A gap of the same columns as one ending on this band's top
        // continues it.
        auto gap = [&](std::int64_t from, std::int64_t to) {
            if (from >= to)
                return;
            for (auto& rect : out)
                if (rect.x0 == from && rect.x1 == to && rect.y1 == top) {
                    rect.y1 = bottom;
                    return;
                }
            out.push_back({ from, top, to, bottom });
        };
        std::int64_t x = 0;
        for (auto const& rect : clipped) {
            // Every rectangle edge is also a band edge, so a rectangle covers a band's full height
            // or none of it.
            if (rect.y0 > top || rect.y1 < bottom)
                continue;
            gap(x, rect.x0);
            // A rectangle inside an earlier one must not move x back: after 0 to 80, one from 10
            // to 30 leaves x at 80.
            x = std::max(x, rect.x1);
        }
        gap(x, width);
    }
    return out;
}

// stride counts pixels, not bytes. Where views overlap, the later one wins. An error from layout
// returns before any pixel is written.
Result<void> draw_pixels(std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
    std::vector<FramebufferView> const& views, std::vector<ChannelFrame const*> const& frames, double scale, bool dark)
{
    std::vector<SlotTexture> slots;
    // Stops at max_views because layout refuses a longer list anyway.
    for (std::size_t k = 0; k < views.size() && k < max_views; ++k) {
        auto const* frame = k < frames.size() ? frames[k] : nullptr;
        slots.push_back(frame ? SlotTexture { frame->shape.width, frame->shape.height, frame->shape.format == FrameFormat::Nv12 }
                              : SlotTexture {});
    }
    ZV_TRY(auto scene, layout(views, slots, width, height, scale, dark));
    std::vector<ViewPixels> covered;
    std::vector<PixelRect> taken;
    for (std::size_t k = 0; k < views.size(); ++k) {
        covered.push_back(view_pixels(views[k], scene.metadata[k], width, height, scale));
        taken.push_back(covered.back().view);
    }
    auto fill = [&](PixelRect const& rect, std::uint32_t colour) {
        for (auto y = rect.y0; y < rect.y1; ++y)
            std::fill(pixels + y * stride + rect.x0, pixels + y * stride + rect.x1, colour);
    };
    for (auto const& rect : uncovered_pixels(taken, width, height))
        fill(rect, pack(clear_colour(dark)));
    auto bar = pack(bar_colour(dark));
    for (std::size_t k = 0; k < views.size(); ++k) {
        auto const& m = scene.metadata[k];
        auto const* frame = k < frames.size() ? frames[k] : nullptr;
        for (auto const& rect : covered[k].bars)
            fill(rect, bar);
        auto const& f = covered[k].frame;
        for (auto y = f.y0; y < f.y1; ++y) {
            // Measured from pixel centres, so a frame drawn at its own size on whole pixels hits
            // texel centres and is not blurred. view_pixels gives a non-empty frame only for a
            // positive size, so the division is defined.
            float v = (static_cast<float>(y) + 0.5f - m.position[1]) / m.size[1];
            for (auto x = f.x0; x < f.x1; ++x) {
                float u = (static_cast<float>(x) + 0.5f - m.position[0]) / m.size[0];
                pixels[y * stride + x] = pack(sample_frame(frame, u, v));
            }
        }
    }
    return {};
}

}
