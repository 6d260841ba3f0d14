#pragma once

// Small JPEG stills of media. A picture, converted to 8-bit RGB, is fitted
// into a box (keeping its aspect, enlarged when smaller than the box),
// resized with Lanczos3 and encoded as JPEG at quality 90. Pictures may also
// be written at their own size as PNG.

#include <zevrat/thumbnail/types.hpp>

#include <zevrat/decode/decoder.hpp>
#include <zevrat/sample/samples.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <filesystem>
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

// The still of `path` at `seconds`: the file is decoded at a sixteenth of
// its size and `picture_at` that time is fitted into the box. Errors of the
// decoder pass unchanged; a file without a picture gives "no video sample
// found". Blocks the calling thread.
Result<Thumbnail> thumbnail_from_file(
    std::filesystem::path const& path, double seconds, std::uint32_t max_width, std::uint32_t max_height);

// The picture on the screen at `seconds`: the latest at or before it, or the
// first picture when there is none before (and at 0 or before, or NaN,
// without a seek). A picture stamped at `seconds`, or up to a millisecond
// after it (frame times round), is the one shown.
Result<sample::VideoSamplePtr> picture_at(decode::Decoder&, double seconds);

// The first picture among the decoder's next ten outputs, audio skipped;
// "no video sample found" at the end or after ten sound samples.
Result<sample::VideoSamplePtr> first_video_sample(decode::Decoder&);

// A BGRA or RGBA picture (its first plane) as a thumbnail fitted into the
// box; NV12 is "Unsupported format: NV12", and a plane too short for the
// picture is refused.
Result<Thumbnail> create_thumbnail(sample::VideoSample const&, std::uint32_t max_width, std::uint32_t max_height);

// The 8-bit RGB pixels of a BGRA or RGBA picture (its first plane, alpha
// dropped), rows packed without padding: width x height x 3 bytes. NV12 is
// "Unsupported format: NV12"; a plane shorter than its rows need (the last
// row counted without its padding) is refused without being read past.
Result<std::vector<std::uint8_t>> rgb_pixels(sample::VideoSample const&);

// 8-bit RGB as a PNG file (colour type RGB, 8 bits per channel), made by
// FFmpeg's PNG encoder. A buffer shorter than the picture is refused.
Result<std::vector<std::uint8_t>> encode_png(std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height);

}
