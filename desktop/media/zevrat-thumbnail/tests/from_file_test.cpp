/*
 * Runs the thumbnail functions on media generated into temporary directories and on small pictures
 * built in memory. The file tests cover decoding, the choice of the picture for a time, and
 * scaling; the in-memory ones cover byte order, padding and short buffers. Where exact pixels
 * matter, the encoded still is turned back into raw RGB and compared with what went in.
 */
#include <zevrat/thumbnail/thumbnail.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/screen_pictures.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::thumbnail {
namespace {

    using media_test_support::make_media;
    using media_test_support::screen_picture_index;
    using media_test_support::screen_picture_timescale;
    using media_test_support::picture_source;
    using media_test_support::sine_source;
    using test_support::TempDir;

    // The expected sizes come from the reduced picture: 200 x 67 / 120 = 111.67 gives 112, while
    // the full 1920x1080 would give 112.5 and so 113. The second case has the sides swapped and a
    // time that needs a seek.
    TEST(ThumbnailFromFile, FitsTheDecodedPictureIntoTheBox)
    {
        TempDir dir { "thumb" };
        struct Case {
            int width;
            int height;
            double seconds;
            Size expected;
        };
        // Decoded at a sixteenth: 120x67 and 67x120.
        for (auto const& c : { Case { 1920, 1080, 0.0, { 200, 112 } }, Case { 1080, 1920, 3.5, { 112, 200 } } }) {
            auto const movie = dir.path() / fmt::format("{}x{}.mp4", c.width, c.height);
            make_media(movie, picture_source(4.0, c.width, c.height, 5));
            auto thumb = thumbnail_from_file(movie, c.seconds, 200, 200);
            ASSERT_TRUE(thumb) << thumb.error().to_string();
            EXPECT_EQ((Size { thumb->width, thumb->height }), c.expected);
            ASSERT_GE(thumb->bytes.size(), 2u);
            // A JPEG file opens with the bytes 255 and 216, its start-of-image marker.
            EXPECT_EQ(thumb->bytes[0], 255);
            EXPECT_EQ(thumb->bytes[1], 216);
        }

        // The picture at 3.5 s is another one than at the start.
        auto const movie = dir.path() / "1920x1080.mp4";
        // Reads the landscape movie the loop above left in the directory.
        auto start = thumbnail_from_file(movie, 0.0, 200, 200);
        auto later = thumbnail_from_file(movie, 3.5, 200, 200);
        ASSERT_TRUE(start && later);
        EXPECT_NE(start->bytes, later->bytes);

        auto const sound = dir.path() / "sound.wav";
        make_media(sound, sine_source(0.5));
        // At 0 there is no seek: the search ends at the end of the sound or after ten outputs,
        // with the same error either way.
        auto none = thumbnail_from_file(sound, 0.0, 200, 200);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().to_string(), "no video sample found");
    }

    // The picture on the screen at `t` (screen_pictures.hpp), and the first
    // one when none is before; a thumbnail at `t` shows that picture too.
    TEST(ThumbnailFromFile, ShowsThePictureOnTheScreenAtItsTime)
    {
        TempDir dir { "thumb-at" };
        auto const take = dir.path() / "take.mp4";
        // At a sixteenth this is 8x8, so the 16x16 box below also has the thumbnail enlarged.
        media_test_support::write_screen_pictures(take, 128, 128);
        // From the start, and past the last picture, besides the shared table.
        auto cases = media_test_support::on_screen_cases();
        cases.push_back({ 0.0, 0 });
        // The last picture stays on the screen, so a time beyond it must give that picture and not
        // an error.
        cases.push_back({ 3.0, 3 + 29 });
        auto const ticks = media_test_support::screen_picture_ticks();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.t);
            decode::DecoderOptions options { .path = take };
            // RGBA puts red in the first byte of the plane, which is read below to tell which
            // picture came out.
            options.video.formats = { sample::video_format::RGBA {} };
            // Each case needs a decoder of its own: at 0 picture_at does not seek, and would go on
            // from wherever an earlier case had stopped.
            auto decoder = decode::create_decoder(std::move(options));
            ASSERT_TRUE(decoder) << decoder.error().to_string();
            auto picture = picture_at(**decoder, c.t);
            ASSERT_TRUE(picture) << picture.error().to_string();
            auto const time = (*picture)->time();
            // Compares two fractions without dividing: 500/1000 and 300/600 are the same time
            // because 500 x 600 = 300 x 1000. The file's timescale need not be the one the
            // pictures were written with.
            EXPECT_EQ(time.value * screen_picture_timescale, std::int64_t { ticks[c.index] } * time.timescale);
            auto const red = std::to_integer<int>((*picture)->view().planes[0].data[0]);
            EXPECT_EQ(screen_picture_index(red), c.index);

            auto thumb = thumbnail_from_file(take, c.t, 16, 16);
            ASSERT_TRUE(thumb) << thumb.error().to_string();
            auto const jpeg = dir / "thumb.jpg";
            test_support::write_file(jpeg, std::string(thumb->bytes.begin(), thumb->bytes.end()));
            // Has the JPEG decoded to bare RGB bytes, so that a pixel can be looked up by its
            // offset.
            make_media(dir / "thumb.rgb", "-i '" + jpeg.string() + "' -f rawvideo -pix_fmt rgb24");
            auto const rgb = test_support::read_file(dir / "thumb.rgb");
            ASSERT_GE(rgb.size(), 3u);
            // The division and multiplication by 3 land on a pixel's red byte: of 16 x 16 x 3 =
            // 768 bytes, the middle is 384, the first pixel of row 8. The cast keeps levels above
            // 127 from turning negative where char is signed.
            EXPECT_EQ(screen_picture_index(static_cast<unsigned char>(rgb[rgb.size() / 2 / 3 * 3])), c.index);
        }
    }

    // A time base of 1001/30000 (an AVI at 29.97 a second): picture n is at
    // n x 1001/30000 s, and the one on the screen at 2.0 s is picture 59.
    TEST(ThumbnailFromFile, ReadsATimeBaseWhoseNumeratorIsNotOne)
    {
        TempDir dir { "thumb-ntsc" };
        auto const movie = dir.path() / "ntsc.avi";
        make_media(movie, "-f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=3 -c:v mjpeg");
        auto decoder = decode::create_decoder({ .path = movie });
        ASSERT_TRUE(decoder) << decoder.error().to_string();
        auto picture = picture_at(**decoder, 2.0);
        ASSERT_TRUE(picture) << picture.error().to_string();
        // Picture 59 is at 59059/30000 = 1.969 s. Picture 60, at 2.002 s, falls just outside the
        // millisecond allowed after 2.0. A time base read as 1/30000 would put all the pictures in
        // the first hundredth of a second.
        EXPECT_EQ((*picture)->time().value, 59 * 1001);
        EXPECT_EQ((*picture)->time().timescale, 30000);
        EXPECT_TRUE(thumbnail_from_file(movie, 2.0, 200, 200));
    }

    // A 16x8 picture whose plane may be given any length, even one too short for it. With a stride
    // of 80, a row is 64 bytes of pixels and 16 of padding. Alpha stays 0, and a format other than
    // BGRA is filled as RGBA.
    sample::OwnedVideoSample picture(sample::VideoSampleFormat format, std::size_t plane_bytes, std::uint32_t stride)
    {
        std::vector<std::byte> bytes(plane_bytes);
        bool const bgra = std::holds_alternative<sample::video_format::BGRA>(format);
        // A red-to-blue gradient, laid out in the sample's byte order.
        for (std::size_t i = 0; i + 3 < plane_bytes; i += 4) {
            // Red is 16 times the column, so column 3 has 48. The padding is filled too, its
            // values wrapping (column 16 gives 256, stored as 0), so padding taken for pixels
            // would break the gradient.
            auto const x = static_cast<unsigned char>((i % stride) / 4 * 16);
            bytes[i + (bgra ? 2 : 0)] = std::byte(x);
            bytes[i + 1] = std::byte(100);
            bytes[i + (bgra ? 0 : 2)] = std::byte(255 - x);
        }
        std::vector<sample::OwnedVideoSample::Plane> planes;
        planes.push_back({ std::move(bytes), stride });
        return sample::OwnedVideoSample(16, 8, sample::Time { 0, 30 }, format, std::move(planes));
    }

    TEST(ThumbnailFromFile, ConvertsBgraAndRgbaAlikeAndRefusesTheRest)
    {
        auto from_bgra = create_thumbnail(picture(sample::video_format::BGRA {}, 80 * 8, 80), 32, 32);
        auto from_rgba = create_thumbnail(picture(sample::video_format::RGBA {}, 80 * 8, 80), 32, 32);
        ASSERT_TRUE(from_bgra && from_rgba);
        EXPECT_EQ(from_bgra->bytes, from_rgba->bytes);
        // Aspect 2 in a square box: the full width of 32 and half of it in height, enlarged from
        // 16x8.
        EXPECT_EQ((Size { from_bgra->width, from_bgra->height }), (Size { 32, 16 }));

        auto nv12 = create_thumbnail(picture(sample::video_format::NV12 {}, 80 * 8, 80), 32, 32);
        ASSERT_FALSE(nv12);
        EXPECT_EQ(nv12.error().to_string(), "Unsupported format: NV12");
        // One byte short of the last row.
        EXPECT_FALSE(create_thumbnail(picture(sample::video_format::RGBA {}, 80 * 7 + 63, 80), 32, 32));
        // Seven full rows and the 64 pixel bytes of the last, 624 in all, are enough; the last
        // row's padding may be missing.
        EXPECT_TRUE(create_thumbnail(picture(sample::video_format::RGBA {}, 80 * 7 + 64, 80), 32, 32));
    }

    // Rows padded to 80 bytes come out packed, red and blue in their places
    // from either byte order, and survive PNG encoding exactly (ffmpeg reads
    // the file back).
    TEST(ThumbnailFromFile, RgbPixelsAsALosslessPng)
    {
        auto from_bgra = rgb_pixels(picture(sample::video_format::BGRA {}, 80 * 8, 80));
        auto from_rgba = rgb_pixels(picture(sample::video_format::RGBA {}, 80 * 8, 80));
        ASSERT_TRUE(from_bgra && from_rgba);
        // 384 bytes from a plane of 640: padding and alpha are gone.
        ASSERT_EQ(from_bgra->size(), 16u * 8u * 3u);
        EXPECT_EQ(*from_bgra, *from_rgba);
        // Column 3: red 48, green 100, blue 207.
        EXPECT_EQ((std::vector<int> { (*from_bgra)[9], (*from_bgra)[10], (*from_bgra)[11] }),
            (std::vector<int> { 48, 100, 207 }));

        auto png = encode_png(*from_bgra, 16, 8);
        ASSERT_TRUE(png) << png.error().to_string();
        TempDir dir("png");
        test_support::write_file(dir / "still.png", std::string(png->begin(), png->end()));
        auto probed = media_test_support::probe(dir / "still.png");
        EXPECT_EQ(probed["streams"][0]["codec_name"], "png");
        // The file must hold plain RGB, without an alpha channel or a palette.
        EXPECT_EQ(probed["streams"][0]["pix_fmt"], "rgb24");
        make_media(dir / "still.raw", "-i '" + (dir / "still.png").string() + "' -f rawvideo -pix_fmt rgb24");
        auto decoded = test_support::read_file(dir / "still.raw");
        // PNG is lossless, so the comparison is exact, byte for byte, which a JPEG would not
        // allow.
        EXPECT_EQ(decoded, std::string(from_bgra->begin(), from_bgra->end()));

        // One byte less than the 384 the picture needs.
        std::vector<std::uint8_t> short_buffer(16 * 8 * 3 - 1);
        EXPECT_FALSE(encode_png(short_buffer, 16, 8));
    }

}
}
