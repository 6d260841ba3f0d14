#include <zevrat/thumbnail/thumbnail.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace zevrat::thumbnail {

Result<Thumbnail> thumbnail_from_file(
    std::filesystem::path const& path, double seconds, std::uint32_t max_width, std::uint32_t max_height)
{
    decode::DecoderOptions options { .path = path };
    options.video.formats = { sample::video_format::BGRA {}, sample::video_format::RGBA {} };
    options.video.scale = 16.0f;
    ZV_TRY(auto decoder, decode::create_decoder(std::move(options)));
    ZV_TRY(auto picture, picture_at(*decoder, seconds));
    return create_thumbnail(*picture, max_width, max_height);
}

namespace {

    // The next picture, audio skipped; none at the end.
    Result<sample::VideoSamplePtr> next_picture(decode::Decoder& decoder)
    {
        for (;;) {
            ZV_TRY(auto read, decoder.read());
            if (auto* video = std::get_if<decode::output::Video>(&read))
                return std::move(video->sample);
            if (std::holds_alternative<decode::output::End>(read))
                return sample::VideoSamplePtr {};
        }
    }

    // The first step back from the time a picture is looked for; each step
    // that finds no picture up to that time doubles it.
    constexpr double first_step_back = 0.1;
    // A picture stamped this little after a time is already on the screen at
    // it (frame times and the caller's arithmetic round), as in playback.
    constexpr double frame_time_rounding = 0.001;

}

Result<sample::VideoSamplePtr> picture_at(decode::Decoder& decoder, double seconds)
{
    if (!(seconds > 0.0))
        return first_video_sample(decoder);
    if (std::isinf(seconds))
        seconds = decoder.duration();
    double const shown_by = seconds + frame_time_rounding;
    // A seek drops the pictures before its target, the one on the screen at
    // that time among them: the decoder seeks a little earlier, further back
    // while that lands past the time (a still screen records a picture only
    // when it changes, and a time past the last picture finds none), then
    // reads on to the last picture at or before it.
    for (double back = first_step_back;; back *= 2) {
        double const from = std::max(0.0, seconds - back);
        ZV_TRY_VOID(decoder.seek(from));
        auto first = first_video_sample(decoder);
        // Past the last picture, that one stays on the screen.
        if (!first && from > 0.0)
            continue;
        ZV_TRY(auto shown, std::move(first));
        if (time::to_seconds(shown->time()) > shown_by) {
            if (from > 0.0)
                continue;
            return shown; // nothing was on the screen before the first picture
        }
        for (;;) {
            ZV_TRY(auto next, next_picture(decoder));
            if (!next || time::to_seconds(next->time()) > shown_by)
                return shown;
            shown = std::move(next);
        }
    }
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
