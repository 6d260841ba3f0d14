#pragma once

// Sample formats and pixel formats as closed enumerations, with their
// conversion tables to and from FFmpeg's AVSampleFormat and AVPixelFormat.

#include <zevrat/avbind/pixels.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::avbind {

enum class SampleType : std::uint8_t { Packed, Planar };

// A sample format: None, or a number type laid out packed (interleaved
// channels) or planar (one plane per channel).
struct Sample {
    enum class Kind : std::uint8_t { None, U8, I16, I32, I64, F32, F64 };

    Kind kind { Kind::None };
    SampleType type { SampleType::Packed };

    static constexpr Sample none() { return {}; }
    static constexpr Sample packed(Kind kind) { return { kind, SampleType::Packed }; }
    static constexpr Sample planar(Kind kind) { return { kind, SampleType::Planar }; }

    bool operator==(Sample const& other) const
    {
        return kind == other.kind && (kind == Kind::None || type == other.type);
    }

    // "F32(Planar)"; None reads "None".
    std::string debug() const;
    // FFmpeg's name of the format ("flt" for packed F32); empty for None.
    std::string_view ffmpeg_name() const;
    bool is_planar() const;
};

// FFmpeg's AVSampleFormat (-1 for None). Unknown values, FFmpeg's count
// included, read back as None.
int to_ffmpeg(Sample);
Sample sample_from(int);

enum class Pixel : std::uint16_t {
    None,
#define ZEVRAT_AVBIND_PIXEL_ENUM(name, symbol) name,
    ZEVRAT_AVBIND_PIXELS(ZEVRAT_AVBIND_PIXEL_ENUM)
#undef ZEVRAT_AVBIND_PIXEL_ENUM
};

// The variant's name.
std::string_view pixel_name(Pixel);
// FFmpeg's AVPixelFormat of the same name (-1 for None); the native-endian
// aliases give the little-endian format they stand for.
int to_ffmpeg(Pixel);
// The variant of the format's own name, so an alias comes back as its
// explicit little-endian variant. -1, FFmpeg's count and values with no
// variant give None.
Pixel pixel_from(int);

}
