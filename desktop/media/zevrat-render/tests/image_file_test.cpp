// Still image files: the format comes from the extension, the pixels come out
// premultiplied, and what cannot be read fails with the reason.

#include "video/pipeline/source/still.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    // An 8 x 4 picture of one colour: red 200, green 100, blue 50, alpha 128.
    constexpr char const* colour = "-f lavfi -i color=c=0xc8643280:s=8x4,format=rgba -frames:v 1";

    unsigned at(StillImage const& image, std::size_t i) { return std::to_integer<unsigned>((*image.pixels)[i]); }

    TEST(ImageFile, DecodedByExtensionAndPremultiplied)
    {
        test_support::TempDir dir;
        // Formats that keep alpha exactly; the name's case does not matter.
        for (auto const* name : { "a.png", "b.PNG", "c.tiff", "d.qoi", "e.tga", "f.webp" }) {
            SCOPED_TRACE(name);
            auto const path = dir / name;
            media_test_support::make_media(path, std::string(colour) + (path.extension() == ".webp" ? " -lossless 1" : ""));
            auto image = load_image_file(path);
            ASSERT_TRUE(image) << image.error().to_string();
            EXPECT_EQ(image->width, 8u);
            EXPECT_EQ(image->height, 4u);
            ASSERT_EQ(image->pixels->size(), 8u * 4 * 4);
            // 200 x 128 / 255 = 100.4, 100 -> 50.2, 50 -> 25.1.
            EXPECT_NEAR(at(*image, 0), 100, 1);
            EXPECT_NEAR(at(*image, 1), 50, 1);
            EXPECT_NEAR(at(*image, 2), 25, 1);
            EXPECT_EQ(at(*image, 3), 128u);
        }
        // An opaque format: nothing to premultiply.
        media_test_support::make_media(dir / "g.bmp", "-f lavfi -i color=c=0xc86432:s=8x4 -frames:v 1");
        auto bmp = load_image_file(dir / "g.bmp");
        ASSERT_TRUE(bmp) << bmp.error().to_string();
        EXPECT_NEAR(at(*bmp, 0), 200, 1);
        EXPECT_EQ(at(*bmp, 3), 255u);
    }

    TEST(ImageFile, FarbfeldIsReadByOurOwnDecoder)
    {
        test_support::TempDir dir;
        // 2 x 1: opaque white, then red at half alpha.
        std::string bytes = "farbfeld";
        bytes += std::string("\0\0\0\2\0\0\0\1", 8);
        bytes += std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
        bytes += std::string("\xff\xff\0\0\0\0\x80\x00", 8);
        test_support::write_file(dir / "p.ff", bytes);
        auto image = load_image_file(dir / "p.ff");
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 1u);
        std::vector<unsigned> values;
        for (std::size_t i = 0; i < 8; ++i)
            values.push_back(at(*image, i));
        EXPECT_EQ(values, (std::vector<unsigned> { 255, 255, 255, 255, 128, 0, 0, 128 }));

        test_support::write_file(dir / "short.ff", bytes.substr(0, 20));
        auto short_file = load_image_file(dir / "short.ff");
        ASSERT_FALSE(short_file);
        EXPECT_EQ(short_file.error().to_string(), "Format error decoding Farbfeld: the file is shorter than its picture");
    }

    TEST(ImageFile, RefusedFiles)
    {
        test_support::TempDir dir;
        media_test_support::make_media(dir / "real.png", colour);
        std::filesystem::copy_file(dir / "real.png", dir / "picture.dat");
        std::filesystem::copy_file(dir / "real.png", dir / "picture");
        std::filesystem::copy_file(dir / "real.png", dir / "picture.avif");
        test_support::write_file(dir / "broken.png", "not a picture");
        struct Case {
            char const* name;
            std::string error;
        };
        Case const cases[] = {
            { "picture.dat", "The image format could not be determined" },
            { "picture", "The image format could not be determined" },
            { "picture.avif", "The image format Avif is not supported" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto image = load_image_file(dir / c.name);
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error().to_string(), c.error);
        }
        EXPECT_FALSE(load_image_file(dir / "broken.png"));
        auto missing = load_image_file(dir / "missing.png");
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos) << missing.error().to_string();
    }

}
}
