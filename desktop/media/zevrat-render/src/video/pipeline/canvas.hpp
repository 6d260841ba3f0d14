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
};

class Canvas {
public:
    // "Unable to create raster surface with dimensions <w>x<h>" when the size
    // is not positive or the pixels cannot be had.
    static Result<Canvas> create(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Premultiplied BGRA, rows of width x 4 bytes without padding.
    std::uint32_t const* pixels() const { return m_pixels.data(); }
    std::uint32_t pixel(int x, int y) const { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }

    // Replaces every pixel with the opaque colour.
    void fill(Rgb);
    // Draws a linear gradient from `start` at the top-left corner to `end` at
    // the bottom-right one, clamped beyond them.
    void fill_gradient(Rgb start, Rgb end);
    // Draws `rect` with corners of `radius` (a plain rectangle when 0 or less)
    // filled with the paint, turned by the current rotation.
    void draw_rounded_rect(Edges const& rect, float radius, Paint const&);
    // Turns later drawing by `degrees` about (px, py); rotating back by the
    // same angle undoes it.
    void rotate(float degrees, float px, float py);
    // Copies the pixels to `out`, which holds width x height x 4 bytes.
    void copy_pixels(std::byte* out) const;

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

    Canvas(int width, int height);
    std::uint32_t* row(int y) { return m_pixels.data() + static_cast<std::size_t>(y) * m_width; }

    int m_width;
    int m_height;
    std::vector<std::uint32_t> m_pixels;
    Bands m_bands;
    Scratch<std::uint32_t> m_layer;
    Scratch<std::uint32_t> m_blurred;
    Scratch<std::uint8_t> m_alpha;
    float m_rotation = 0; // degrees
    float m_pivot_x = 0, m_pivot_y = 0;
};

}
