/*
 * Checks the thumbnail library from the size arithmetic up to a finished picture. The first test
 * pins the fitting rule; the second sends a plain colour through encode_rgb and lets outside tools
 * read the JPEG back, so size and colour are judged independently of the encoder. The last two
 * cover refused input and the JSON form.
 */
#include <zevrat/thumbnail/thumbnail.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace zevrat;
using namespace zevrat::thumbnail;

namespace {

TEST(Thumbnail, FitsIntoTheBox)
{
    struct Case {
        char const* name;
        Size picture;
        Size box;
        Size expected;
    };
    // The smaller of the two box/picture ratios scales both sides. For 120x67 in 200x200 that is
    // 200/120, so the height is 67 * 1.667 = 111.67, rounded to 112. For 4x1 in 2x2 it is 0.5, and
    // the height 0.5 rounds up to 1, not down to an empty picture.
    Case const cases[] = {
        { "a 1920x1080 recording decoded at a sixteenth", { 120, 67 }, { 200, 200 }, { 200, 112 } },
        { "portrait", { 67, 120 }, { 200, 200 }, { 112, 200 } },
        { "square", { 64, 64 }, { 200, 200 }, { 200, 200 } },
        { "equal aspects fill the height", { 400, 200 }, { 100, 50 }, { 100, 50 } },
        { "small pictures are enlarged", { 16, 9 }, { 320, 320 }, { 320, 180 } },
        { "halves round away from zero", { 4, 1 }, { 2, 2 }, { 2, 1 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_into_box(c.picture.width, c.picture.height, c.box.width, c.box.height), c.expected);
    }
}

// The decoded size of a 1920x1080 recording, in one colour, becomes a
// 200x112 JPEG that ffprobe reads back at that size.
TEST(Thumbnail, EncodesAResizedJpeg)
{
    std::uint32_t const width = 120, height = 67;
    // Three bytes per pixel with no row padding: 120 * 67 * 3 = 24120.
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 40;
        rgb[i + 2] = 10;
    }
    auto thumbnail = encode_rgb(rgb, width, height, 200, 200);
    ASSERT_TRUE(thumbnail) << thumbnail.error().to_string();
    EXPECT_EQ(thumbnail->width, 200u);
    EXPECT_EQ(thumbnail->height, 112u);
    ASSERT_GT(thumbnail->bytes.size(), 2u);
    // 255, 216 (FF D8) is the marker that starts a JPEG stream.
    EXPECT_EQ(thumbnail->bytes[0], 255);
    EXPECT_EQ(thumbnail->bytes[1], 216);

    test_support::TempDir dir("thumbnail");
    test_support::write_file(dir / "still.jpg", std::string(thumbnail->bytes.begin(), thumbnail->bytes.end()));
    auto const probed = media_test_support::probe(dir / "still.jpg");
    EXPECT_EQ(probed["streams"][0]["codec_name"], "mjpeg");
    EXPECT_EQ(probed["streams"][0]["width"], 200);
    EXPECT_EQ(probed["streams"][0]["height"], 112);

    // The colour survives the resize and the compression.
    test_support::write_file(dir / "frame.raw", "");
    media_test_support::make_media(dir / "frame.raw", "-i '" + (dir / "still.jpg").string() + "' -f rawvideo -pix_fmt rgb24");
    std::string const pixels = test_support::read_file(dir / "frame.raw");
    ASSERT_EQ(pixels.size(), 200u * 112u * 3u);
    // Row 56, column 100, away from the edges: byte offset 11300 * 3 = 33900.
    std::size_t const middle = (56 * 200 + 100) * 3;
    // The cast matters where char is signed: 200 would otherwise read as -56. The tolerance of 6
    // allows for lossy compression.
    EXPECT_NEAR(static_cast<unsigned char>(pixels[middle]), 200, 6);
    EXPECT_NEAR(static_cast<unsigned char>(pixels[middle + 1]), 40, 6);
    EXPECT_NEAR(static_cast<unsigned char>(pixels[middle + 2]), 10, 6);
}

TEST(Thumbnail, RefusesShortBuffers)
{
    // A 4x4 picture needs 48 bytes. A zero size is refused too, although ten bytes would be more
    // than enough for it.
    std::vector<std::uint8_t> rgb(10);
    EXPECT_FALSE(encode_rgb(rgb, 4, 4, 200, 200));
    EXPECT_FALSE(encode_jpeg(rgb, 4, 4, 90));
    EXPECT_FALSE(encode_rgb(rgb, 0, 0, 200, 200));
}

// The JSON form: an object with format, bytes, width and height in this
// order, the format written by its name.
TEST(Thumbnail, JsonForm)
{
    Thumbnail const thumbnail { ThumbnailFormat { Jpeg {} }, { 255, 216, 0 }, 2, 1 };
    std::string const text = json::to_text(thumbnail);
    EXPECT_EQ(text, R"({"format":"Jpeg","bytes":[255,216,0],"width":2,"height":1})");
    auto back = json::from_text<Thumbnail>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, thumbnail.bytes);
    // Reading also accepts the fields by position, in the order in which they are written.
    auto from_array = json::from_text<Thumbnail>(R"(["Jpeg",[1,2],3,4])");
    ASSERT_TRUE(from_array) << from_array.error().to_string();
    EXPECT_EQ(from_array->width, 3u);
}

}
