#pragma once

// The drawing surface of the CPU renderer: premultiplied BGRA (a8r8g8b8) pixels
// in memory, painted with pixman plus our own anti-aliased rounded-rectangle
// coverage, drop-shadow blur (three box passes, close to a Gaussian) and the
// 20-tap motion blur. It draws only what a frame needs: a replacing fill, a
// clamped diagonal gradient, and a picture mapped into a (rounded) rectangle
// with decal edges, opacity, shadow, motion blur and rotation. Owned by one
// video renderer; not for use from two threads at once. Each drawing step
// runs in bands of rows (or columns) on the canvas's `Bands`, with the same
// pixels whatever the number of threads.
//
// Drawing is done when the pixels are read. A frame that starts with a fill
// and asks for exactly the steps of the frame whose pixels the canvas holds
// (the same pictures, held since, at the same places and with the same
// paint) is that frame: it is not drawn again. A video at 30 frames a second
// in an export at 60, or a still screen, repeats frames.

#include "video/pipeline/animation.hpp"
#include "video/pipeline/bands.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/sample/samples.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef union pixman_image pixman_image_t;

namespace zevrat::render {

struct PixmanImageUnref {
    void operator()(pixman_image_t*) const;
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageUnref>;

// A rectangle as its edges.
struct Edges {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    bool operator==(Edges const&) const = default;
};

struct DropShadow {
    float dx = 0, dy = 0, sigma = 0;
    std::uint32_t argb = 0;
    bool operator==(DropShadow const&) const = default;
};

// What `draw_layer_image` makes of a picture: the picture mapped from its
// source rectangle onto the destination, with decal edges, and what is applied
// to the drawn shape. Keeps the picture's bytes alive while it is used.
struct Paint {
    sample::VideoSamplePtr sample;
    PixmanImage image;
    Edges source;
    Edges destination;
    float opacity = 1;
    std::optional<DropShadow> shadow;
    std::optional<Edges> motion; // the previous destination
    float blur_strength = 0;
};

// Makes the paint for `sample` (BGRA or RGBA, premultiplied), wrapping its
// first plane without a copy. No source: the whole picture; no destination:
// the picture's size at the origin.
struct PaintParams {
    std::optional<Edges> source;
    std::optional<Edges> destination;
    std::optional<DropShadow> shadow;
    std::optional<Edges> motion;
    float blur_strength = 0;
    float opacity = 1;
};
Result<Paint> draw_layer_image(sample::VideoSamplePtr sample, PaintParams const&);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(Rgb const&) const = default;
};

class Canvas {
public:
    // "Unable to create raster surface with dimensions <w>x<h>" when the size
    // is not positive or the pixels cannot be had.
    static Result<Canvas> create(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Premultiplied BGRA, rows of width x 4 bytes without padding. The
    // canvas then no longer counts on holding the last frame's pixels.
    std::uint32_t const* pixels() const
    {
        draw();
        m_drawn.reset();
        return m_pixels.data();
    }
    std::uint32_t pixel(int x, int y) const
    {
        draw();
        return m_pixels[static_cast<std::size_t>(y) * m_width + x];
    }

    // Replaces every pixel with the opaque colour.
    void fill(Rgb);
    // Replaces every pixel with a linear gradient from `start` at the
    // top-left corner to `end` at the bottom-right one, clamped beyond them.
    // The last gradient's pixels are kept: the same colours again are a copy.
    void fill_gradient(Rgb start, Rgb end);
    // Draws `rect` with corners of `radius` (a plain rectangle when 0 or less)
    // filled with the paint, turned by the current rotation.
    void draw_rounded_rect(Edges const& rect, float radius, Paint const&);
    // Turns later drawing by `degrees` about (px, py); rotating back by the
    // same angle undoes it.
    void rotate(float degrees, float px, float py);
    // Copies the pixels to `out`, which holds width x height x 4 bytes.
    void copy_pixels(std::byte* out) const;
    // Draws the steps asked since the last drawing (reading the pixels
    // draws them too). True when they were the frame the canvas holds, which
    // is then left as it is.
    bool draw() const;

    // Where later drawing runs: on the calling thread alone by default.
    void set_bands(Bands bands) { m_bands = std::move(bands); }

private:
    // Working memory kept from one drawing to the next, so a frame does not
    // fault in fresh pages for every layer. Its contents are not kept.
    template<typename T> struct Scratch {
        std::unique_ptr<T[]> data;
        std::size_t size = 0;
        T* get(std::size_t count)
        {
            if (count > size) {
                data = std::make_unique_for_overwrite<T[]>(count);
                size = count;
            }
            return data.get();
        }
    };

    // One drawing step as asked: a fill, a gradient or a rectangle with its
    // paint (the paint's picture held) and the rotation at the time.
    struct Step {
        enum class Kind : std::uint8_t { Fill, Gradient, Rect } kind;
        Rgb first, second;
        Edges rect;
        float radius = 0;
        std::optional<Paint> paint;
        float rotation = 0, pivot_x = 0, pivot_y = 0;
    };
    static bool same_step(Step const&, Step const&);
    void draw_step(Step const&) const;
    void paint_fill(Rgb) const;
    void paint_gradient(Rgb start, Rgb end) const;
    void paint_rounded_rect(Edges const& rect, float radius, Paint const&, float rotation, float pivot_x, float pivot_y) const;

    Canvas(int width, int height);
    std::uint32_t* row(int y) const { return m_pixels.data() + static_cast<std::size_t>(y) * m_width; }

    int m_width;
    int m_height;
    // Drawn lazily, from the const readers too.
    mutable std::vector<std::uint32_t> m_pixels;
    Bands m_bands;
    mutable Scratch<std::uint32_t> m_layer;
    mutable Scratch<std::uint32_t> m_blurred;
    mutable Scratch<std::uint8_t> m_alpha;
    // The shadows of the last few shapes, most recent first: a layer whose
    // drawn shape has not changed (an opaque picture at a place and size it
    // had before) gets its blurred mask back instead of blurring it again.
    struct ShadowMask {
        int width = 0, height = 0, stride = 0;
        float sigma = 0;
        std::vector<std::uint8_t> shape; // the drawn alpha, before the blur
        std::vector<std::uint8_t> blurred;
        // Mask pixels where the shape is fully opaque: the layer drawn over
        // its shadow covers them, so they are not tinted. Empty when none.
        int inner_x0 = 0, inner_y0 = 0, inner_x1 = 0, inner_y1 = 0;
    };
    static constexpr std::size_t kept_shadows = 4;
    mutable std::vector<ShadowMask> m_shadows;
    ShadowMask const& shadow_mask(int width, int height, int stride, float sigma, std::uint8_t const* shape) const;
    // The steps asked and not drawn yet; whether they start with a fill.
    mutable std::vector<Step> m_pending;
    mutable bool m_pending_fills = false;
    // The steps, from a fill on, whose pixels the canvas holds.
    mutable std::optional<std::vector<Step>> m_drawn;
    // The pixels of the last gradient and its colours.
    struct Gradient {
        Rgb start, end;
        std::vector<std::uint32_t> pixels;
    };
    mutable std::optional<Gradient> m_gradient;
    float m_rotation = 0; // degrees
    float m_pivot_x = 0, m_pivot_y = 0;
};

}
