#include <zevrat/thumbnail/thumbnail.hpp>

#include <zevrat/base/check.hpp>

#include <fmt/format.h>

#include <variant>

namespace zevrat::thumbnail {

Result<Thumbnail> thumbnail_from_file(
    std::filesystem::path const& path, double seconds, std::uint32_t max_width, std::uint32_t max_height)
{
    decode::DecoderOptions options { .path = path };
    options.video.formats = { sample::video_format::BGRA {}, sample::video_format::RGBA {} };
    options.video.scale = 16.0f;
    ZV_TRY(auto decoder, decode::create_decoder(std::move(options)));
    if (seconds > 0.0)
        ZV_TRY_VOID(decoder->seek(seconds));
    ZV_TRY(auto picture, first_video_sample(*decoder));
    return create_thumbnail(*picture, max_width, max_height);
}

Result<sample::VideoSamplePtr> first_video_sample(decode::Decoder& decoder)
{
    for (int i = 0; i < 10; ++i) {
        ZV_TRY(auto read, decoder.read());
        if (auto* video = std::get_if<decode::output::Video>(&read))
            return std::move(video->sample);
        if (std::holds_alternative<decode::output::End>(read))
            break;
    }
    return Error("no video sample found");
}

Result<Thumbnail> create_thumbnail(
    sample::VideoSample const& picture, std::uint32_t max_width, std::uint32_t max_height)
{
    ZV_TRY(auto rgb, rgb_pixels(picture));
    return encode_rgb(rgb, picture.width(), picture.height(), max_width, max_height);
}

Result<std::vector<std::uint8_t>> rgb_pixels(sample::VideoSample const& picture)
{
    auto const view = picture.view();
    ZV_CHECK(!view.planes.empty());
    bool const bgra = std::holds_alternative<sample::video_format::BGRA>(view.format);
    if (!bgra && !std::holds_alternative<sample::video_format::RGBA>(view.format))
        return Error(fmt::format("Unsupported format: {}", sample::format_name(view.format)));

    auto const& plane = view.planes.front();
    std::size_t const width = picture.width();
    std::size_t const height = picture.height();
    if (width > 0 && height > 0
        && (plane.bytes_per_row < width * 4 || plane.data.size() < (height - 1) * plane.bytes_per_row + width * 4))
        return Error(
            fmt::format("A {}x{} picture does not fit its plane of {} bytes", width, height, plane.data.size()));

    std::vector<std::uint8_t> rgb(width * height * 3);
    int const red = bgra ? 2 : 0;
    int const blue = bgra ? 0 : 2;
    for (std::size_t y = 0; y < height; ++y) {
        auto const* row = reinterpret_cast<std::uint8_t const*>(plane.data.data()) + y * plane.bytes_per_row;
        auto* out = rgb.data() + y * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            out[x * 3] = row[x * 4 + red];
            out[x * 3 + 1] = row[x * 4 + 1];
            out[x * 3 + 2] = row[x * 4 + blue];
        }
    }
    return rgb;
}

}
