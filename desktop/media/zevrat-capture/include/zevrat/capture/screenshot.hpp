#pragma once

// Still images of screen sources, taken outside any capture session, for the
// sources' thumbnails: a display is copied from the screen (the monitor's
// rectangle), a window is read from its own composited image, so a window
// covered by others still shows itself. Synchronous; any thread may call it.

#include <zevrat/capture/source.hpp>

#include <zevrat/base/result.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zevrat::capture {

// A BGRA image of rows top to bottom without padding, at time {0, 1}; it lies
// in no shared buffer.
class ScreenshotSample final : public sample::VideoSample {
public:
    ScreenshotSample(std::uint32_t width, std::uint32_t height, std::vector<std::byte> pixels)
        : m_width(width)
        , m_height(height)
        , m_pixels(std::move(pixels))
    {
    }
    std::uint32_t width() const override { return m_width; }
    std::uint32_t height() const override { return m_height; }
    time::Time time() const override { return { 0, 1 }; }
    sample::VideoSampleView view() const override
    {
        return { sample::video_format::BGRA {}, { { m_pixels, m_width * 4 } } };
    }
    std::optional<sample::VideoSampleSharedData> shared() const override { return std::nullopt; }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::vector<std::byte> m_pixels;
};

// One screenshot per source, by source id (a later source of an id replaces
// an earlier one), each size divided by `downscale` (nearest sample; 1 keeps
// the size; the caller passes a positive finite factor). Fails as a whole
// with "Source is not a NativeScreenSource" before any screenshot when a
// source is of another kind; a single failed screenshot is logged and left
// out.
Result<std::map<std::string, std::shared_ptr<ScreenshotSample const>>> take_screenshot(
    std::vector<CaptureSourcePtr> const& sources, float downscale);

// Output size of a factor: the size divided in 32-bit floats and truncated
// (negative or NaN gives 0, too large the largest value).
std::uint32_t scaled_size(std::uint32_t size, float downscale);

struct BgraImage {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::byte> pixels; // packed rows, top to bottom
};

// Nearest-sample downscale: output pixel (x, y) is the input pixel at
// (trunc(x * factor), trunc(y * factor)).
BgraImage downscale_bgra(BgraImage const& image, float downscale);

}
