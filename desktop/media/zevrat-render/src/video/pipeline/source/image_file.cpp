/*
 * Loads a still picture from disk into shared, premultiplied 8-bit RGBA pixels. The file name's
 * extension alone picks the decoder: Farbfeld and Radiance HDR are read into memory and decoded by
 * this program, and the other supported formats go through the FFmpeg decoder. Each decoder
 * returns straight alpha with tightly packed rows, and the loader premultiplies once at the end.
 * Sizes are checked against the memory limit before the pixel buffer is allocated.
 */
#include "video/pipeline/source/still.hpp"

#include <zevrat/decode/decoder.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace zevrat::render {

namespace {

    // Limits the decoded picture at 4 bytes per pixel, not the file: 134217728 pixels at most.
    constexpr std::uint64_t max_image_bytes = 512ull * 1024 * 1024;

    enum class Codec { FFmpeg, Farbfeld, RadianceHdr, Avif };

    std::optional<Codec> codec_for(std::filesystem::path const& path)
    {
        auto extension = path.extension().string();
        if (extension.empty())
            return std::nullopt;
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold for non-ASCII bytes.
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        constexpr std::array<std::string_view, 21> ffmpeg = { ".png", ".jpg", ".jpeg", ".jfif", ".gif", ".webp", ".pbm", ".pgm",
            ".ppm", ".pam", ".pnm", ".tif", ".tiff", ".tga", ".dds", ".bmp", ".ico", ".exr", ".qoi", ".jpe", ".apng" };
        if (std::ranges::find(ffmpeg, extension) != ffmpeg.end())
            return Codec::FFmpeg;
        if (extension == ".ff")
            return Codec::Farbfeld;
        if (extension == ".hdr")
            return Codec::RadianceHdr;
        if (extension == ".avif")
            return Codec::Avif;
        return std::nullopt;
    }

    // "farbfeld", width and height as big-endian u32, then 16-bit big-endian
    // RGBA pixels, rows top to bottom.
    Result<DecodedImage> decode_farbfeld(std::vector<unsigned char> const& bytes)
    {
        auto be32 = [&](std::size_t at) {
            return std::uint32_t { bytes[at] } << 24 | std::uint32_t { bytes[at + 1] } << 16 | std::uint32_t { bytes[at + 2] } << 8
                | bytes[at + 3];
        };
        // The 16-byte minimum also keeps both be32 reads in bounds and the subtraction below from
        // wrapping around.
        if (bytes.size() < 16 || std::memcmp(bytes.data(), "farbfeld", 8) != 0)
            return Error("Format error decoding Farbfeld: not a farbfeld file");
        auto const width = be32(8);
        auto const height = be32(12);
        ZV_TRY_VOID(check_image_size(width, height));
        // Counts channel values, not bytes: each takes two bytes in the file and one in the
        // result. The size check above keeps this product, and its double, far from overflow.
        auto const values = std::uint64_t { width } * height * 4;
        if (bytes.size() - 16 < values * 2)
            return Error("Format error decoding Farbfeld: the file is shorter than its picture");
        std::vector<std::byte> pixels(values);
        for (std::uint64_t i = 0; i < values; ++i) {
            unsigned const v = unsigned { bytes[16 + 2 * i] } << 8 | bytes[16 + 2 * i + 1];
            // Rounds 16 bits to the nearest of 8, as 65535 = 255 * 257: 65535 gives 255, 32768
            // gives 128, and 128 gives 0 while 129 gives 1.
            pixels[i] = static_cast<std::byte>((v + 128) / 257);
        }
        return DecodedImage { std::move(pixels), width, height };
    }

    // Returns the first picture the decoder delivers, so an animated file shows its opening frame;
    // outputs of other kinds are skipped until the end is reached.
    Result<DecodedImage> decode_with_ffmpeg(std::filesystem::path const& path)
    {
        decode::DecoderOptions options;
        options.path = path;
        options.video.formats = { sample::video_format::RGBA {} };
        ZV_TRY(auto decoder, decode::create_decoder(std::move(options)));
        for (;;) {
            ZV_TRY(auto output, decoder->read());
            if (std::holds_alternative<decode::output::End>(output))
                return Error("The image file holds no picture");
            auto const* video = std::get_if<decode::output::Video>(&output);
            if (!video)
                continue;
            auto const& sample = *video->sample;
            ZV_TRY_VOID(check_image_size(sample.width(), sample.height()));
            auto const view = sample.view();
            auto const row = std::size_t { sample.width() } * 4;
            std::vector<std::byte> pixels(row * sample.height());
            // Copied row by row because the decoder's rows may be padded: the source advances by
            // bytes_per_row, the packed result by width * 4.
            for (std::uint32_t y = 0; y < sample.height(); ++y)
                std::memcpy(pixels.data() + y * row, view.planes[0].data.data() + std::size_t { y } * view.planes[0].bytes_per_row, row);
            return DecodedImage { std::move(pixels), sample.width(), sample.height() };
        }
    }

}

// Passes while width * height * 4 stays within the limit: a width of 65536 allows 2048 rows. A
// zero width skips the division and is accepted.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height)
{
    // Divided rather than multiplied: two 32-bit sizes from a file's header
    // can overflow the product and pass as a small picture.
    if (width != 0 && height > max_image_bytes / 4 / width)
        return Error(fmt::format("Image of {}x{} exceeds the memory limit", width, height));
    return {};
}

void premultiply(std::span<std::byte> rgba)
{
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        unsigned const alpha = std::to_integer<unsigned>(rgba[i + 3]);
        if (alpha == 255)
            continue;
        // Adding 127 before dividing by 255 rounds to nearest: a colour of 200 at alpha 128
        // becomes 25727 / 255 = 100. Alpha 0 clears the colour to 0.
        for (std::size_t c = 0; c < 3; ++c)
            rgba[i + c] = static_cast<std::byte>((std::to_integer<unsigned>(rgba[i + c]) * alpha + 127) / 255);
    }
}

Result<StillImage> load_image_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Error::from_errno(fmt::format("Failed to open image file {}", path.string()), errno);
    // Chosen after opening, so a file that cannot be opened reports that error even when its
    // extension is unknown.
    auto const codec = codec_for(path);
    if (!codec)
        return Error("The image format could not be determined");
    if (*codec == Codec::Avif)
        return Error("The image format Avif is not supported");

    auto decoded = [&]() -> Result<DecodedImage> {
        if (*codec == Codec::Farbfeld || *codec == Codec::RadianceHdr) {
            std::vector<unsigned char> const bytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
            return *codec == Codec::Farbfeld ? decode_farbfeld(bytes) : decode_radiance_hdr(bytes);
        }
        // The FFmpeg path opens the file again by name, so this handle is no longer needed.
        file.close();
        return decode_with_ffmpeg(path);
    }();
    if (!decoded)
        return std::move(decoded).error();
    // Decoders give straight alpha; the canvas draws premultiplied pixels.
    premultiply(decoded->pixels);
    return StillImage { std::make_shared<std::vector<std::byte> const>(std::move(decoded->pixels)), decoded->width,
        decoded->height };
}

}
