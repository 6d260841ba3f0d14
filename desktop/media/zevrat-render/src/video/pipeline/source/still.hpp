#pragma once

// Pictures held in memory for the renderer's still sources: a clip without
// media (transparent black), and the built-in cursor pictures. Their pixels
// are premultiplied, converted once when made, and every frame gets a sample
// view over the same bytes.

#include <zevrat/base/result.hpp>
#include <zevrat/sample/samples.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <memory>
#include <vector>

namespace zevrat::render {

struct StillImage {
    std::shared_ptr<std::vector<std::byte> const> pixels; // width x height x 4, no row padding
    std::uint32_t width = 0, height = 0;
    sample::VideoSampleFormat format = sample::video_format::RGBA {};
};

// width x height of zero bytes: transparent black.
StillImage black_image(std::uint32_t width, std::uint32_t height);
// A still image file, its format chosen by the name's extension alone (any
// case): PNG, JPEG, GIF, WebP, PNM, TIFF, TGA, DDS, BMP, ICO, OpenEXR, QOI
// through FFmpeg's image decoders, farbfeld and Radiance HDR through our own
// (high-range values map linearly onto 8 bits, 1 and above white). The pixels are
// premultiplied here, once. Fails for an unknown or missing extension, for
// AVIF, for a picture of more than 512 MiB and with the file's or the
// decoder's error.
Result<StillImage> load_image_file(std::filesystem::path const& path);
// Straight-alpha RGBA as a decoder gives it, rows top to bottom.
struct DecodedImage {
    std::vector<std::byte> pixels;
    std::uint32_t width, height;
};
// "Image of <w>x<h> exceeds the memory limit" for a picture above 512 MiB.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);
// A Radiance HDR file's bytes (RGBE pixels, flat or run-length scanlines, in
// any orientation the resolution string gives) to 8-bit RGBA, opaque. Fails
// with "Format error decoding Hdr: " and the fault.
Result<DecodedImage> decode_radiance_hdr(std::span<unsigned char const> bytes);
// Straight RGBA bytes to premultiplied, in place.
void premultiply(std::span<std::byte> rgba);
// A built-in cursor picture; "Invalid cursor picture index <n>" beyond 2.
Result<StillImage> load_cursor_picture(std::uint8_t index);
// A sample over the picture's bytes, at time 0 whatever is asked.
sample::VideoSamplePtr image_sample(StillImage const&);

}
