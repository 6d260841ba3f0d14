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

std::int64_t rescale(std::int64_t value, Rational from, Rational to)
{
    return av_rescale_q(value, from.raw(), to.raw());
}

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

namespace {

    bool valid_utf8(std::string_view text)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            auto const c = static_cast<unsigned char>(text[i]);
            std::size_t extra = 0;
            char32_t point = 0;
            if (c < 0x80) {
                ++i;
                continue;
            } else if ((c & 0xe0) == 0xc0) {
                extra = 1;
                point = c & 0x1f;
            } else if ((c & 0xf0) == 0xe0) {
                extra = 2;
                point = c & 0x0f;
            } else if ((c & 0xf8) == 0xf0) {
                extra = 3;
                point = c & 0x07;
            } else {
                return false;
            }
            if (i + extra >= text.size())
                return false;
            for (std::size_t k = 1; k <= extra; ++k) {
                auto const next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xc0) != 0x80)
                    return false;
                point = (point << 6) | (next & 0x3f);
            }
            constexpr char32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
            if (point < smallest[extra] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

}

Result<std::string> c_text(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return Error::from(AVERROR(EINVAL));
    return std::string(text);
}

Result<std::string> c_path(std::filesystem::path const& path)
{
    auto const& native = path.native();
    if (!valid_utf8(native))
        return Error::from(AVERROR(EINVAL));
    return c_text(native);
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
