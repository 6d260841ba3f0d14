/*
 * Maps between Sample, a kind plus a packed or planar type, and FFmpeg's AVSampleFormat through
 * one table. Each row holds both layouts of a kind, so the two conversions undo each other for the
 * listed formats. The name and planar queries convert first and then ask FFmpeg.
 */
#include <zevrat/avbind/format.hpp>

#include <array>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace zevrat::avbind {

namespace {

    // Packed samples interleave the channels in one plane; planar ones give each channel its own.
    struct SampleRow {
        Sample::Kind kind;
        std::string_view name;
        AVSampleFormat packed;
        AVSampleFormat planar;
    };

    constexpr std::array<SampleRow, 6> sample_rows = { {
        { Sample::Kind::U8, "U8", AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8P },
        { Sample::Kind::I16, "I16", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P },
        { Sample::Kind::I32, "I32", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P },
        { Sample::Kind::I64, "I64", AV_SAMPLE_FMT_S64, AV_SAMPLE_FMT_S64P },
        { Sample::Kind::F32, "F32", AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP },
        { Sample::Kind::F64, "F64", AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_DBLP },
    } };

}

int to_ffmpeg(Sample sample)
{
    for (auto const& row : sample_rows)
        if (row.kind == sample.kind)
            return sample.type == SampleType::Packed ? row.packed : row.planar;
    return AV_SAMPLE_FMT_NONE;
}

// AV_SAMPLE_FMT_S16P is found in the planar column and becomes planar I16; a value in neither
// column, such as AV_SAMPLE_FMT_NONE, becomes Sample::none().
Sample sample_from(int value)
{
    for (auto const& row : sample_rows) {
        if (row.packed == value)
            return Sample::packed(row.kind);
        if (row.planar == value)
            return Sample::planar(row.kind);
    }
    return Sample::none();
}

std::string Sample::debug() const
{
    for (auto const& row : sample_rows)
        if (row.kind == kind)
            return std::string(row.name) + (type == SampleType::Packed ? "(Packed)" : "(Planar)");
    return "None";
}

std::string_view Sample::ffmpeg_name() const
{
    char const* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(to_ffmpeg(*this)));
    // FFmpeg returns null for a format it doesn't know, and a string_view must not be built from
    // null.
    return name ? name : "";
}

bool Sample::is_planar() const
{
    return av_sample_fmt_is_planar(static_cast<AVSampleFormat>(to_ffmpeg(*this))) != 0;
}

}
