#pragma once

// Small JPEG stills of media. A picture, converted to 8-bit RGB, is fitted
// into a box (keeping its aspect, enlarged when smaller than the box),
// resized with Lanczos3 and encoded as JPEG at quality 90.

#include <zevrat/thumbnail/types.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <span>

namespace zevrat::thumbnail {

struct Size {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(Size const&) const = default;
};

// The size a `width` x `height` picture takes in the box: as wide as the box
// when it is relatively wider, else as high (equal aspects included), the
// other side rounded half away from zero and saturated to 32 bits.
Size fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height);

// Resizes `rgb` (8-bit RGB, `width` x `height`, rows without padding) to fit
// the box and encodes it. A buffer shorter than the picture is refused.
Result<Thumbnail> encode_rgb(std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height,
    std::uint32_t max_width, std::uint32_t max_height);

// 8-bit RGB as a JPEG file of the given quality (0 to 100).
Result<std::vector<std::uint8_t>> encode_jpeg(
    std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height, int quality);

}
