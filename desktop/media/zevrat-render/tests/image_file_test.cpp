// Still image files: the format comes from the extension, the pixels come out
// premultiplied, Radiance HDR is read in every scanline encoding and
// orientation, and what cannot be read fails with the reason.

#include "video/pipeline/source/still.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace zevrat::render {
namespace {

    // An 8 x 4 picture of one colour: red 200, green 100, blue 50, alpha 128.
    constexpr char const* colour = "-f lavfi -i color=c=0xc8643280:s=8x4,format=rgba -frames:v 1";

    // The index counts bytes, not pixels: pixel n starts at 4 * n, and its alpha is at 4 * n + 3.
    // The conversion gives numbers that can be compared and printed as such.
    unsigned at(StillImage const& image, std::size_t i) { return std::to_integer<unsigned>((*image.pixels)[i]); }

    TEST(ImageFile, DecodedByExtensionAndPremultiplied)
    {
        test_support::TempDir dir;
        // Formats that keep alpha exactly; the name's case does not matter.
        for (auto const* name : { "a.png", "b.PNG", "c.tiff", "d.qoi", "e.tga", "f.webp" }) {
            SCOPED_TRACE(name);
            auto const path = dir / name;
            // WebP is asked for in its lossless form, because lossy compression could move the
            // colours by more than the tolerance of 1.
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
            // Alpha must come through exactly, while the colours get a tolerance for the rounding
            // when they are multiplied.
            EXPECT_EQ(at(*image, 3), 128u);
        }
        // An opaque format: nothing to premultiply.
        media_test_support::make_media(dir / "g.bmp", "-f lavfi -i color=c=0xc86432:s=8x4 -frames:v 1");
        auto bmp = load_image_file(dir / "g.bmp");
        ASSERT_TRUE(bmp) << bmp.error().to_string();
        EXPECT_NEAR(at(*bmp, 0), 200, 1);
        // The file stores no transparency, so alpha has to be filled in as 255 and the red of 200
        // stays as it is.
        EXPECT_EQ(at(*bmp, 3), 255u);
    }

    TEST(ImageFile, FarbfeldIsReadByOurOwnDecoder)
    {
        test_support::TempDir dir;
        // 2 x 1: opaque white, then red at half alpha.
        std::string bytes = "farbfeld";
        // The length is passed explicitly because the text contains zero bytes, at which a plain C
        // string would end. Width and height are 32-bit numbers, highest byte first.
        bytes += std::string("\0\0\0\2\0\0\0\1", 8);
        bytes += std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
        // Each channel has 16 bits, highest byte first. The alpha of 0x8000 is just over half of
        // 0xffff and becomes 128 in 8 bits; full red multiplied by it is 128 as well.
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

        // Twenty bytes keep the 16-byte header whole but only 4 of the 16 bytes of pixels, so the
        // failure comes from the body and not from the sizes.
        test_support::write_file(dir / "short.ff", bytes.substr(0, 20));
        auto short_file = load_image_file(dir / "short.ff");
        ASSERT_FALSE(short_file);
        EXPECT_EQ(short_file.error().to_string(), "Format error decoding Farbfeld: the file is shorter than its picture");
    }

    // Radiance HDR, written here: an 8 x 2 picture whose red says the column
    // and green the row, stored in the order a resolution string names.
    enum class Rows { Flat, RunLength };
    using Rgbe = std::array<unsigned char, 4>;

    // Each column has its own red, 16 to 240, and each row its own green, 64 or 192, so a pixel
    // put in the wrong place shows. The formulas fit a byte only for the 8 x 2 picture: column 8
    // would already give 272 and wrap.
    Rgbe gradient_at(unsigned x, unsigned y)
    {
        return { static_cast<unsigned char>(32 * x + 16), static_cast<unsigned char>(128 * y + 64), 0, 128 };
    }

    // Each component in runs of a repeated byte (128 + count) and literals
    // (count, then the bytes), after the 2, 2, length marker.
    std::string run_length_scanline(std::vector<Rgbe> const& pixels)
    {
        // The scanline's length follows the two marker bytes, high byte first, so 8 pixels give 2,
        // 2, 0, 8.
        std::string out { 2, 2, static_cast<char>(pixels.size() >> 8), static_cast<char>(pixels.size() & 0xff) };
        // The scanline is stored component by component: all reds, then greens, blues and
        // exponents. For a row of the gradient the red takes 16 bytes of single literals and each
        // of the others one 2-byte run, which with the marker makes 26 bytes.
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t at = 0; at < pixels.size();) {
                std::size_t same = 1;
                // A run stops at 127 pixels because its count is stored as 128 + count, and 255 is
                // the largest value a byte holds.
                while (at + same < pixels.size() && same < 127 && pixels[at + same][c] == pixels[at][c])
                    ++same;
                if (same >= 2) {
                    out += static_cast<char>(128 + same);
                    out += static_cast<char>(pixels[at][c]);
                    at += same;
                    continue;
                }
                // A byte without an equal successor is written as a literal of length one. Longer
                // literals are never produced, so the decoder meets many short ones, alternating
                // with runs where values repeat.
                out += '\1';
                out += static_cast<char>(pixels[at][c]);
                ++at;
            }
        }
        return out;
    }

    // A file of `scanlines` x `length` pixels; `place` says which picture
    // pixel scanline i's pixel j holds.
    std::string hdr_file(std::string const& header, std::string const& resolution, unsigned scanlines, unsigned length,
        Rows rows, std::function<std::pair<unsigned, unsigned>(unsigned, unsigned)> const& place)
    {
        // The header ends with its own line break, so the one added here makes the empty line that
        // closes it. The resolution follows on a line of its own.
        auto out = header + "\n" + resolution + "\n";
        for (unsigned i = 0; i < scanlines; ++i) {
            std::vector<Rgbe> line;
            for (unsigned j = 0; j < length; ++j) {
                // i counts scanlines and j the pixels within one, whichever axis a scanline runs
                // along. For pictures stored by columns a scanline is a column, and `place` swaps
                // the two.
                auto const [x, y] = place(i, j);
                line.push_back(gradient_at(x, y));
            }
            if (rows == Rows::RunLength) {
                out += run_length_scanline(line);
                continue;
            }
            for (auto const& p : line)
                out.append(reinterpret_cast<char const*>(p.data()), 4);
        }
        return out;
    }

    constexpr char const* standard_header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";

    // (m + 0.5) / 256 of full scale for exponent 128, to 8 bits: 32 x + 16 and 128 y + 64.
    std::vector<unsigned> gradient_pixels()
    {
        // The pixels are listed in the order the loader must return them, rows top to bottom and
        // left to right, whatever the order in the file. Red 240 stands for 240.5 / 256 x 255 =
        // 239.6, so the expected values need rounding to the nearest and not cutting off.
        std::vector<unsigned> out;
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 8; ++x)
                out.insert(out.end(), { 32 * x + 16, 128 * y + 64, 0, 255 });
        return out;
    }

    TEST(ImageFile, RadianceHdrIsReadByOurOwnDecoder)
    {
        auto const top_first = [](unsigned i, unsigned j) { return std::pair { j, i }; };
        // The picture has two rows, so 1 - i exchanges them: scanline 0 holds row 1.
        auto const bottom_first = [](unsigned i, unsigned j) { return std::pair { j, 1 - i }; };
        auto const flat = hdr_file(standard_header, "-Y 2 +X 8", 2, 8, Rows::Flat, top_first);
        auto const run_length = hdr_file(standard_header, "-Y 2 +X 8", 2, 8, Rows::RunLength, top_first);
        // Bright, dark and repeated pixels: values of 1 and above are white, an
        // exponent of 0 is black, (1, 1, 1, n) repeats the pixel before n times.
        std::string tones = std::string(standard_header) + "\n-Y 1 +X 8\n";
        // Exponent 129 doubles the scale: 0xc8 gives 200.5 / 128, above 1 and so 255, 0x64 gives
        // 100.5 / 128 or 200, and 0 gives 0.5 / 128 or 1. The last four bytes repeat the third
        // pixel 5 times, and 1 + 1 + 1 + 5 fills the width of 8.
        tones += std::string("\xc8\x64\x00\x81", 4) + std::string("\x80\x80\x80\x00", 4) + std::string("\x40\x80\xff\x80", 4)
            + std::string("\x01\x01\x01\x05", 4);
        std::vector<unsigned> tone_pixels { 255, 200, 1, 255, 0, 0, 0, 255 };
        // Six pixels are the one stored and its five repeats.
        for (int i = 0; i < 6; ++i)
            tone_pixels.insert(tone_pixels.end(), { 64, 128, 255, 255 });

        // An empty error means that the file must load; otherwise the exact text is compared, and
        // the pixels and sizes are not looked at.
        struct Case {
            char const* name;
            std::string bytes;
            std::vector<unsigned> pixels; // 8-bit RGBA, rows top to bottom; empty when refused
            std::string error;
            std::uint32_t width = 8, height = 2;
        };
        auto const refused = "Format error decoding Hdr: ";
        // The refused files each break one thing. Cutting 11 characters removes exactly the first
        // line, "#?RADIANCE" and its line break. The product of the two huge sides still fits 64
        // bits, but four bytes for each pixel do not. In the overlong run 0x89 is 128 + 9, so nine
        // pixels are announced for a scanline of eight.
        Case const cases[] = {
            { "flat, -Y: top row first", flat, gradient_pixels(), "" },
            { "run-length, -Y", run_length, gradient_pixels(), "" },
            { "run-length, +Y: bottom row first",
                hdr_file(standard_header, "+Y 2 +X 8", 2, 8, Rows::RunLength, bottom_first), gradient_pixels(), "" },
            { "flat, +Y -X: bottom row first, right to left",
                hdr_file(standard_header, "+Y 2 -X 8", 2, 8, Rows::Flat,
                    [](unsigned i, unsigned j) { return std::pair { 7 - j, 1 - i }; }),
                gradient_pixels(), "" },
            { "flat, +X -Y: columns, left column first",
                hdr_file(standard_header, "+X 8 -Y 2", 8, 2, Rows::Flat, [](unsigned i, unsigned j) { return std::pair { i, j }; }),
                gradient_pixels(), "" },
            // EXPOSURE says what was already applied to the stored values: they
            // are shown as they are.
            { "#?RGBE, comments, EXPOSURE and other variables",
                hdr_file("#?RGBE\n# a comment\nEXPOSURE=2.5\nEXPOSURE= 0.5\nPIXASPECT=1\nFORMAT=32-bit_rle_rgbe\n", "-Y 2 +X 8", 2, 8,
                    Rows::RunLength, top_first),
                gradient_pixels(), "" },
            { "no FORMAT line", hdr_file("#?RADIANCE\n", "-Y 2 +X 8", 2, 8, Rows::Flat, top_first), gradient_pixels(), "" },
            { "bright, black and repeated pixels", tones, tone_pixels, "", 8, 1 },

            { "another magic", "#?PNG\n" + flat.substr(11), {}, std::string(refused) + "Radiance HDR signature not found" },
            { "empty file", "", {}, std::string(refused) + "Radiance HDR signature not found" },
            { "a header without its empty line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", {}, std::string(refused) + "EOF in header" },
            { "XYZE pixels", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x80", {},
                std::string(refused) + "unsupported pixel format 32-bit_rle_xyze" },
            { "a word for EXPOSURE", "#?RADIANCE\nEXPOSURE=bright\n\n-Y 1 +X 1\n\x80\x80\x80\x80", {},
                std::string(refused) + "Cannot parse EXPOSURE value bright as a positive number" },
            { "no resolution line", std::string(standard_header) + "\n-Y 2 +X 8", {}, std::string(refused) + "EOF in dimensions line" },
            { "a short resolution line", std::string(standard_header) + "\n-Y 2\n", {},
                std::string(refused) + "Dimensions line too short: have 2 elements, expected 4" },
            { "one axis twice", std::string(standard_header) + "\n-Y 2 -Y 8\n", {}, std::string(refused) + "unknown orientation -Y -Y" },
            { "no pixels", std::string(standard_header) + "\n-Y 0 +X 8\n", {}, std::string(refused) + "the picture has no pixels" },
            { "sizes whose product overflows", std::string(standard_header) + "\n-Y 4294967295 +X 4294967295\n", {},
                "Image of 4294967295x4294967295 exceeds the memory limit" },
            { "a flat body cut short", flat.substr(0, flat.size() - 5), {},
                std::string(refused) + "the file is shorter than its picture" },
            { "a run-length body cut short", run_length.substr(0, run_length.size() - 3), {},
                std::string(refused) + "the file is shorter than its picture" },
            { "a run past the scanline's end",
                std::string(standard_header) + "\n-Y 1 +X 8\n" + std::string("\x02\x02\x00\x08\x89\x80", 6), {},
                std::string(refused) + "Wrong length of decoded scanline: got 9, expected 8" },
            { "a repeat before any pixel", std::string(standard_header) + "\n-Y 1 +X 2\n\x01\x01\x01\x02", {},
                std::string(refused) + "First pixel of a scanline shouldn't be run length marker" },
        };
        test_support::TempDir dir;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Every case overwrites the same file, whose extension selects the HDR decoder even
            // when the content does not begin like one.
            test_support::write_file(dir / "picture.hdr", c.bytes);
            auto image = load_image_file(dir / "picture.hdr");
            if (!c.error.empty()) {
                ASSERT_FALSE(image);
                EXPECT_EQ(image.error().to_string(), c.error);
                continue;
            }
            ASSERT_TRUE(image) << image.error().to_string();
            EXPECT_EQ(image->width, c.width);
            EXPECT_EQ(image->height, c.height);
            std::vector<unsigned> values;
            // All bytes are collected before comparing, so a picture with too many or too few
            // pixels fails as well as one with wrong values.
            for (std::size_t i = 0; i < image->pixels->size(); ++i)
                values.push_back(at(*image, i));
            EXPECT_EQ(values, c.pixels);
        }
    }

    TEST(ImageFile, RefusedFiles)
    {
        test_support::TempDir dir;
        media_test_support::make_media(dir / "real.png", colour);
        // The copies are all the same valid PNG under other names. A loader that looked at the
        // content would open them, so their refusal shows that the name decides.
        std::filesystem::copy_file(dir / "real.png", dir / "picture.dat");
        std::filesystem::copy_file(dir / "real.png", dir / "picture");
        std::filesystem::copy_file(dir / "real.png", dir / "picture.avif");
        test_support::write_file(dir / "broken.png", "not a picture");
        struct Case {
            char const* name;
            std::string error;
        };
        // An unknown extension and none at all give the same error, while one that is recognised
        // but cannot be read is named in its own message.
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
        // Here the name is right and the content is not a picture. Only the failure is checked,
        // not its wording.
        EXPECT_FALSE(load_image_file(dir / "broken.png"));
        auto missing = load_image_file(dir / "missing.png");
        ASSERT_FALSE(missing);
        // The system's reason is searched for within the message, so the text around it may vary;
        // the whole message is printed if the reason is not found.
        EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos) << missing.error().to_string();
    }

}
}
