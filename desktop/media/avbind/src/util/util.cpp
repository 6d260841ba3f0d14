/*
 * Converts time stamps, media types and strings between the binding's C++ types and the forms
 * FFmpeg's C functions take.
 */
#include <zevrat/avbind/util.hpp>

#include <fmt/format.h>

#include <cerrno>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace zevrat::avbind {

std::string Rational::to_string() const
{
    return fmt::format("{}/{}", numerator, denominator);
}

// Rounds to the nearest integer: 1024 in units of 1/48000 is 21.33 in units of 1/1000 and gives
// 21.
std::int64_t rescale(std::int64_t value, Rational from, Rational to)
{
    return av_rescale_q(value, from.raw(), to.raw());
}

// MediaType is numbered one above FFmpeg's enumeration, where unknown is -1 and video is 0.
int to_ffmpeg(MediaType type)
{
    return static_cast<int>(type) - 1;
}

MediaType media_type_from(int value)
{
    if (value < AVMEDIA_TYPE_VIDEO || value >= AVMEDIA_TYPE_NB)
        return MediaType::Unknown;
    return static_cast<MediaType>(value + 1);
}

// A C function would stop at an embedded NUL and see a shorter string, so such text is refused
// with EINVAL.
Result<std::string> c_text(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return Error::from(AVERROR(EINVAL));
    return std::string(text);
}

Result<std::string> c_path(std::filesystem::path const& path)
{
    return c_text(path.native());
}

std::string quoted_path(std::filesystem::path const& path)
{
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}
