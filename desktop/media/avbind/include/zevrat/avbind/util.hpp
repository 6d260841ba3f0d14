#pragma once

// Small value types shared by every part of the binding: FFmpeg's rational
// numbers and media types, and the conversion of our texts and paths into the
// NUL-terminated UTF-8 strings FFmpeg takes.

#include <zevrat/avbind/error.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/rational.h>
}

namespace zevrat::avbind {

struct Rational {
    std::int32_t numerator { 0 };
    std::int32_t denominator { 1 };

    AVRational raw() const { return { numerator, denominator }; }
    static Rational from(AVRational r) { return { r.num, r.den }; }
    double as_double() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
    // "1/48000"
    std::string to_string() const;
    bool operator==(Rational const&) const = default;
};

// `value` counted in `from` units, in `to` units (FFmpeg's rounding).
std::int64_t rescale(std::int64_t value, Rational from, Rational to);

enum class MediaType : std::uint8_t { Unknown, Video, Audio, Data, Subtitle, Attachment };

// FFmpeg's AVMediaType: our index minus one (Unknown is -1). Values outside
// FFmpeg's named ones, its count included, read back as Unknown.
int to_ffmpeg(MediaType);
MediaType media_type_from(int);

// FFmpeg takes NUL-terminated strings. A text holding a NUL cannot cross and
// is refused with EINVAL; a path is passed as its bytes, which FFmpeg's file
// protocol opens as they are, text or not.
Result<std::string> c_text(std::string_view);
Result<std::string> c_path(std::filesystem::path const&);

// A path as the media libraries log it: in double quotes, with backslashes
// and double quotes escaped by a backslash.
std::string quoted_path(std::filesystem::path const&);

}
