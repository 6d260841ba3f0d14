/*
 * Checks the binding's own enums against FFmpeg's numbers in both directions, then the handling of
 * texts on their way to FFmpeg. The table tests walk rows of cases, with a trace naming the row
 * that failed, and afterwards pin some values as plain numbers and try some outside the tables.
 * Converting to FFmpeg and back need not return the same enum value, since several names can share
 * one number; what must survive is the number.
 */
#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/dictionary.hpp>
#include <zevrat/avbind/format.hpp>
#include <zevrat/avbind/util.hpp>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

using namespace zevrat::avbind;

namespace {

TEST(AvbindTables, SampleFormats)
{
    struct Case {
        Sample sample;
        int value;
        std::string_view debug;
    };
    using K = Sample::Kind;
    Case const cases[] = {
        { Sample::none(), AV_SAMPLE_FMT_NONE, "None" },
        { Sample::packed(K::U8), AV_SAMPLE_FMT_U8, "U8(Packed)" },
        { Sample::planar(K::U8), AV_SAMPLE_FMT_U8P, "U8(Planar)" },
        { Sample::packed(K::I16), AV_SAMPLE_FMT_S16, "I16(Packed)" },
        { Sample::planar(K::I16), AV_SAMPLE_FMT_S16P, "I16(Planar)" },
        { Sample::packed(K::I32), AV_SAMPLE_FMT_S32, "I32(Packed)" },
        { Sample::planar(K::I32), AV_SAMPLE_FMT_S32P, "I32(Planar)" },
        { Sample::packed(K::F32), AV_SAMPLE_FMT_FLT, "F32(Packed)" },
        { Sample::planar(K::F32), AV_SAMPLE_FMT_FLTP, "F32(Planar)" },
        { Sample::packed(K::F64), AV_SAMPLE_FMT_DBL, "F64(Packed)" },
        { Sample::planar(K::F64), AV_SAMPLE_FMT_DBLP, "F64(Planar)" },
        { Sample::packed(K::I64), AV_SAMPLE_FMT_S64, "I64(Packed)" },
        { Sample::planar(K::I64), AV_SAMPLE_FMT_S64P, "I64(Planar)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(to_ffmpeg(c.sample), c.value);
        EXPECT_EQ(sample_from(c.value), c.sample);
        EXPECT_EQ(c.sample.debug(), c.debug);
    }
    // Plain numbers guard against a shift that symbols on both sides would hide. For the first
    // five kinds planar is packed plus 5, as with F32 at 3 and 8, but the 64-bit integers were
    // placed after them as 10 and 11, so that rule does not hold for I64.
    EXPECT_EQ(to_ffmpeg(Sample::planar(K::I64)), 11);
    EXPECT_EQ(sample_from(8), Sample::planar(K::F32));
    // The count constant is one past the last format, so it must come back as no format.
    EXPECT_EQ(sample_from(AV_SAMPLE_FMT_NB), Sample::none());
    EXPECT_EQ(Sample::packed(K::F32).ffmpeg_name(), "flt");
    EXPECT_TRUE(Sample::planar(K::F32).is_planar());
    EXPECT_FALSE(Sample::packed(K::F32).is_planar());
}

// The pixel table by FFmpeg's symbols: explicit formats, the Z spelling of
// FFmpeg's 0, and the native-endian aliases that come back as their
// little-endian variant.
TEST(AvbindTables, PixelFormats)
{
    struct Case {
        Pixel pixel;
        int value;
        // What the number converts back to; it differs from `pixel` for the aliases. `RGB32` is a
        // 32-bit word with blue in its lowest byte, which little-endian memory stores as B, G, R,
        // A, so it returns as `BGRA`.
        Pixel back;
    };
    Case const cases[] = {
        { Pixel::None, AV_PIX_FMT_NONE, Pixel::None },
        { Pixel::YUV420P, AV_PIX_FMT_YUV420P, Pixel::YUV420P },
        { Pixel::RGB24, AV_PIX_FMT_RGB24, Pixel::RGB24 },
        { Pixel::NV12, AV_PIX_FMT_NV12, Pixel::NV12 },
        { Pixel::RGBA, AV_PIX_FMT_RGBA, Pixel::RGBA },
        { Pixel::BGRA, AV_PIX_FMT_BGRA, Pixel::BGRA },
        { Pixel::VAAPI, AV_PIX_FMT_VAAPI, Pixel::VAAPI },
        { Pixel::DRM_PRIME, AV_PIX_FMT_DRM_PRIME, Pixel::DRM_PRIME },
        { Pixel::ZRGB, AV_PIX_FMT_0RGB, Pixel::ZRGB },
        { Pixel::RGBZ, AV_PIX_FMT_RGB0, Pixel::RGBZ },
        { Pixel::RGB32, AV_PIX_FMT_BGRA, Pixel::BGRA },
        { Pixel::RGB32_1, AV_PIX_FMT_ABGR, Pixel::ABGR },
        { Pixel::BGR32, AV_PIX_FMT_RGBA, Pixel::RGBA },
        { Pixel::BGR32_1, AV_PIX_FMT_ARGB, Pixel::ARGB },
        { Pixel::ZRGB32, AV_PIX_FMT_BGR0, Pixel::BGRZ },
        { Pixel::ZBGR32, AV_PIX_FMT_RGB0, Pixel::RGBZ },
        { Pixel::GRAY16, AV_PIX_FMT_GRAY16LE, Pixel::GRAY16LE },
        { Pixel::YUV420P10, AV_PIX_FMT_YUV420P10LE, Pixel::YUV420P10LE },
        { Pixel::YUV420P16, AV_PIX_FMT_YUV420P16LE, Pixel::YUV420P16LE },
        { Pixel::AYUV64, AV_PIX_FMT_AYUV64LE, Pixel::AYUV64LE },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(pixel_name(c.pixel));
        EXPECT_EQ(to_ffmpeg(c.pixel), c.value);
        EXPECT_EQ(pixel_from(c.value), c.back);
    }
    EXPECT_EQ(pixel_from(AV_PIX_FMT_NB), Pixel::None);
    EXPECT_EQ(pixel_from(-1), Pixel::None);
    EXPECT_EQ(pixel_name(Pixel::MonoWhite), "MonoWhite");
    // This variant is the upper bound of the loop below, so its value also fixes how many values
    // the loop visits.
    EXPECT_EQ(static_cast<int>(Pixel::DRM_PRIME), 229);

    // Every variant's value converts back to a variant of that value.
    for (int i = 1; i <= static_cast<int>(Pixel::DRM_PRIME); ++i) {
        auto const pixel = static_cast<Pixel>(i);
        SCOPED_TRACE(pixel_name(pixel));
        // The comparison is made on FFmpeg's numbers, not on variants: `RGB32` returns as `BGRA`,
        // a different variant with the same number.
        EXPECT_EQ(to_ffmpeg(pixel_from(to_ffmpeg(pixel))), to_ffmpeg(pixel));
    }
}

// Every 32-bit codec id survives the trip through Id; listed ids have
// FFmpeg's names, the markers and gaps between FFmpeg's sections do not.
TEST(AvbindTables, CodecIds)
{
    // The range runs across FFmpeg's sections and the gaps between them, so unlisted values must
    // be carried through unchanged too. ASSERT stops at the first mismatch instead of reporting up
    // to 139264 of them.
    for (std::uint32_t value = 0; value < 0x22000; ++value)
        ASSERT_EQ(codec::to_ffmpeg(codec::id_from(value)), value);
    // The largest 32-bit value shows that nothing is cut off or lost to a sign.
    EXPECT_EQ(codec::to_ffmpeg(codec::id_from(0xffffffff)), 0xffffffffu);

    struct Case {
        codec::Id id;
        std::uint32_t value;
        std::string_view name;
    };
    // `H265` and `IFF_BYTERUN1` are second names for a number, so their rows expect the name
    // FFmpeg lists for it, `HEVC` and `IFF_ILBM`.
    Case const cases[] = {
        { codec::Id::None, AV_CODEC_ID_NONE, "NONE" },
        { codec::Id::H264, AV_CODEC_ID_H264, "H264" },
        { codec::Id::AAC, AV_CODEC_ID_AAC, "AAC" },
        { codec::Id::PCM_F32LE, AV_CODEC_ID_PCM_F32LE, "PCM_F32LE" },
        { codec::Id::_4XM, AV_CODEC_ID_4XM, "4XM" },
        { codec::Id::HEVC, AV_CODEC_ID_HEVC, "HEVC" },
        { codec::Id::H265, AV_CODEC_ID_HEVC, "HEVC" },
        { codec::Id::IFF_BYTERUN1, AV_CODEC_ID_IFF_ILBM, "IFF_ILBM" },
        { codec::Id::WRAPPED_AVFRAME, AV_CODEC_ID_WRAPPED_AVFRAME, "WRAPPED_AVFRAME" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codec::to_ffmpeg(c.id), c.value);
        // The name is looked up from the number, so it also tests `id_from`.
        EXPECT_EQ(codec::id_name(codec::id_from(c.value)), c.name);
    }
    EXPECT_EQ(codec::to_ffmpeg(codec::Id::H264), 27u);
    EXPECT_TRUE(codec::is_listed(codec::Id::H264));
    // `None` has a name but does not count as listed; having a name is therefore no test for being
    // a codec.
    EXPECT_FALSE(codec::is_listed(codec::Id::None));
    for (std::uint32_t unlisted : { 0x1000u, 0x16000u, 0x19001u, 0x22000u })
        EXPECT_FALSE(codec::is_listed(codec::id_from(unlisted))) << unlisted;
}

TEST(AvbindTables, MediaTypesAndRationals)
{
    EXPECT_EQ(to_ffmpeg(MediaType::Unknown), -1);
    EXPECT_EQ(to_ffmpeg(MediaType::Video), 0);
    EXPECT_EQ(to_ffmpeg(MediaType::Attachment), 4);
    EXPECT_EQ(media_type_from(1), MediaType::Audio);
    // Attachment, at 4, is the last real type, so 5 is the first number past the end and falls
    // back to unknown, as -1 does.
    EXPECT_EQ(media_type_from(5), MediaType::Unknown);
    EXPECT_EQ(media_type_from(-1), MediaType::Unknown);

    EXPECT_EQ((Rational { 1, 48000 }).to_string(), "1/48000");
    // 48000 ticks of 1/48000 s are one second, which is 1000 ticks of 1/1000 s.
    EXPECT_EQ(rescale(48000, { 1, 48000 }, { 1, 1000 }), 1000);
}

// Texts with a NUL never reach FFmpeg; a path goes as its bytes, text or not.
TEST(AvbindTables, TextsFFmpegCannotTakeAreRefused)
{
    using namespace std::string_literals;
    EXPECT_TRUE(c_text("plain"));
    // The `s` suffix keeps the length, so the NUL and the `b` are part of the string; built from a
    // plain literal it would end after `a`.
    EXPECT_EQ(c_text("a\0b"s).error().errno_value(), EINVAL);
    // Valid UTF-8, a lone Latin-1 byte, a sequence cut after its first byte and an encoded
    // surrogate must all come out byte for byte.
    for (auto const* path : { "/tmp/caf\xc3\xa9.mp4", "/tmp/caf\xe9.mp4", "/tmp/\xc3", "/tmp/\xed\xa0\x80.wav" })
        EXPECT_EQ(c_path(path).value(), path);

    Dictionary options;
    EXPECT_FALSE(options.set("movflags"s, "frag\0keyframe"s));
    // A refused value must not leave its key behind.
    EXPECT_TRUE(options.empty());
    ASSERT_TRUE(options.set("movflags", "frag_keyframe"));
    // Setting a key again replaces its value: the count stays at 1 and the two flags are not
    // joined.
    ASSERT_TRUE(options.set("movflags", "empty_moov"));
    EXPECT_EQ(options.count(), 1);
    EXPECT_EQ(options.get("movflags"), "empty_moov");
}

}
