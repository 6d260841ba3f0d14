#pragma once

// Frames held in memory, for tests and benchmarks that push frames to the
// presenters: tightly packed planes filled by a function of the pixel.

#include <zevrat/window/messages.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zevrat::window::testing {

class MemoryFrame final : public VideoSample {
public:
    struct Plane {
        std::vector<std::uint8_t> bytes;
        std::uint32_t bytes_per_row = 0;
    };

    MemoryFrame(FrameFormat format, std::uint32_t width, std::uint32_t height, std::vector<Plane> planes)
        : planes(std::move(planes))
        , m_format(format)
        , m_width(width)
        , m_height(height)
    {
    }
    // Zeros in tightly packed planes: two for NV12, else one.
    static std::shared_ptr<MemoryFrame> blank(FrameFormat format, std::uint32_t width, std::uint32_t height)
    {
        auto plane = [](std::uint32_t bytes_per_row, std::uint32_t rows) {
            return Plane { std::vector<std::uint8_t>(std::size_t(bytes_per_row) * rows), bytes_per_row };
        };
        std::vector<Plane> planes;
        if (format == FrameFormat::Nv12) {
            planes.push_back(plane(width, height));
            planes.push_back(plane(width / 2 * 2, height / 2));
        } else {
            planes.push_back(plane(width * 4, height));
        }
        return std::make_shared<MemoryFrame>(format, width, height, std::move(planes));
    }
    std::uint32_t width() const override { return m_width; }
    std::uint32_t height() const override { return m_height; }
    FrameRead read() const override
    {
        FrameRead out { m_format, {} };
        for (auto const& plane : planes)
            out.planes.push_back({ plane.bytes, plane.bytes_per_row });
        return out;
    }

    // Tests may change them before the frame is pushed.
    std::vector<Plane> planes;

private:
    FrameFormat m_format;
    std::uint32_t m_width;
    std::uint32_t m_height;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// A BGRA frame whose pixel (x, y) is `colour(x, y)`, opaque.
inline std::shared_ptr<MemoryFrame> bgra_frame(
    std::uint32_t width, std::uint32_t height, std::function<Rgb(std::uint32_t, std::uint32_t)> const& colour)
{
    MemoryFrame::Plane plane { std::vector<std::uint8_t>(std::size_t(width) * 4 * height), width * 4 };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto c = colour(x, y);
            auto* p = plane.bytes.data() + std::size_t(y) * plane.bytes_per_row + std::size_t(x) * 4;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    }
    return std::make_shared<MemoryFrame>(FrameFormat::Bgra, width, height, std::vector { std::move(plane) });
}

// An NV12 frame with luminance `luma(x, y)` and chroma `chroma(x, y)` (U, V)
// at the half-size chroma sample (x, y).
inline std::shared_ptr<MemoryFrame> nv12_frame(std::uint32_t width, std::uint32_t height,
    std::function<std::uint8_t(std::uint32_t, std::uint32_t)> const& luma,
    std::function<std::pair<std::uint8_t, std::uint8_t>(std::uint32_t, std::uint32_t)> const& chroma)
{
    MemoryFrame::Plane y_plane { std::vector<std::uint8_t>(std::size_t(width) * height), width };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            y_plane.bytes[std::size_t(y) * width + x] = luma(x, y);
    std::uint32_t chroma_row = width / 2 * 2;
    MemoryFrame::Plane uv_plane { std::vector<std::uint8_t>(std::size_t(chroma_row) * (height / 2)), chroma_row };
    for (std::uint32_t y = 0; y < height / 2; ++y) {
        for (std::uint32_t x = 0; x < width / 2; ++x) {
            auto [u, v] = chroma(x, y);
            uv_plane.bytes[std::size_t(y) * chroma_row + 2 * x] = u;
            uv_plane.bytes[std::size_t(y) * chroma_row + 2 * x + 1] = v;
        }
    }
    return std::make_shared<MemoryFrame>(
        FrameFormat::Nv12, width, height, std::vector { std::move(y_plane), std::move(uv_plane) });
}

}
