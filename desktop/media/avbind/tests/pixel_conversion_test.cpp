#include "../src/software/pixel_conversion.hpp"

#include <zevrat/avbind/software.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

using namespace zevrat::avbind;
namespace detail = zevrat::avbind::scaling::detail;

namespace {

enum class Pattern { Random, Gradient };

// A plane of `width` bytes a row, `stride` apart (a few bytes of padding
// that the conversions must neither read into the picture nor write), and
// room after the last row for libswscale's vector code, which reads and
// writes whole vectors past a row's end.
struct Plane {
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> bytes;

    Plane(int w, int h, int padding)
        : width(w)
        , height(h)
        , stride(w + padding)
        , bytes(static_cast<std::size_t>(stride) * h + 256, 0xa5)
    {
    }
    std::uint8_t* row(int y) { return bytes.data() + static_cast<std::ptrdiff_t>(y) * stride; }
};

void fill(Plane& plane, Pattern pattern, unsigned seed, int channels = 1)
{
    std::mt19937 random(seed);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            int const pixel = x / channels;
            plane.row(y)[x] = pattern == Pattern::Random
                ? static_cast<std::uint8_t>(random())
                : static_cast<std::uint8_t>((pixel * 255 / std::max(1, plane.width / channels - 1) + y * 3 + x % channels * 40) & 0xff);
        }
}

// The largest difference between the picture parts of two planes.
int largest_difference(Plane const& a, Plane const& b)
{
    int largest = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            largest = std::max(largest,
                std::abs(int(a.bytes[std::size_t(y) * a.stride + x]) - int(b.bytes[std::size_t(y) * b.stride + x])));
    return largest;
}

bool padding_untouched(Plane const& plane)
{
    for (int y = 0; y < plane.height; ++y)
        for (int x = plane.width; x < plane.stride; ++x)
            if (plane.bytes[std::size_t(y) * plane.stride + x] != 0xa5)
                return false;
    return true;
}

std::vector<detail::Vectors> supported_vectors()
{
    std::vector<detail::Vectors> all;
    for (auto vectors : { detail::Vectors::Plain, detail::Vectors::Avx2, detail::Vectors::Avx512 })
        if (detail::supports(vectors))
            all.push_back(vectors);
    return all;
}

void reference(AVPixelFormat from, int width, int height, AVPixelFormat to, int flags, std::uint8_t const* const in[],
    int const in_strides[], std::uint8_t* const out[], int const out_strides[])
{
    SwsContext* context = sws_getContext(width, height, from, width, height, to, flags, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    sws_scale(context, in, in_strides, 0, height, out, out_strides);
    sws_freeContext(context);
}

struct Size {
    int width;
    int height;
};

// Whole vectors of every width and the columns after them (odd widths
// included), one row pair and a full HD picture.
constexpr Size yuv_sizes[] = { { 1920, 1080 }, { 64, 2 }, { 63, 64 }, { 33, 18 }, { 7, 2 }, { 1, 2 }, { 97, 6 } };

}

// Our YUV to RGBA gives libswscale's unscaled converter's pixels, on every
// instruction set, for both ranges, on noise (where any difference in the
// chroma siting would show) and on gradients. That converter works in
// blocks of 8 pixels: it leaves the last ones unwritten when the row stride
// has no room for a whole block, and at an odd width converts one pixel past
// the row. So the reference is its picture one column wider at an odd width
// (the luma padding), rows with room to spare, of which ours must be the
// first `width` columns.
TEST(AvbindPixelConversion, YuvToRgbaMatchesLibswscale)
{
    for (auto vectors : supported_vectors())
        for (auto size : yuv_sizes)
            for (auto pattern : { Pattern::Random, Pattern::Gradient })
                for (auto range : { detail::Range::Limited, detail::Range::Full }) {
                    SCOPED_TRACE(testing::Message() << "vectors " << int(vectors) << ", " << size.width << "x"
                                                    << size.height << ", pattern " << int(pattern) << ", range "
                                                    << int(range));
                    int const cw = (size.width + 1) / 2;
                    int const ch = (size.height + 1) / 2;
                    Plane y(size.width, size.height, 5), u(cw, ch, 3), v(cw, ch, 7);
                    fill(y, pattern, 1);
                    fill(u, pattern, 2);
                    fill(v, pattern, 3);
                    int const even_width = size.width + size.width % 2;
                    Plane ours(size.width * 4, size.height, 12), theirs(even_width * 4, size.height, 64);
                    detail::yuv420_to_rgba(vectors, { y.row(0), u.row(0), v.row(0), y.stride, u.stride, v.stride },
                        range, ours.row(0), ours.stride, size.width, size.height);

                    std::uint8_t const* const in[4] = { y.row(0), u.row(0), v.row(0), nullptr };
                    int const in_strides[4] = { y.stride, u.stride, v.stride, 0 };
                    std::uint8_t* const out[4] = { theirs.row(0), nullptr, nullptr, nullptr };
                    int const out_strides[4] = { theirs.stride, 0, 0, 0 };
                    reference(range == detail::Range::Full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, even_width,
                        size.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, in, in_strides, out, out_strides);
                    theirs.width = ours.width;
                    EXPECT_LE(largest_difference(ours, theirs), 1);
                    EXPECT_TRUE(padding_untouched(ours));
                }
}

// Our RGBA to yuv420p gives libswscale's luma exactly and its chroma within
// one step (a rounding of its own at the halves), the chroma taken from the
// second row of each pair: noise tells a wrong row or column at once.
TEST(AvbindPixelConversion, RgbaToYuvMatchesLibswscale)
{
    constexpr Size sizes[] = { { 1920, 1080 }, { 64, 64 }, { 66, 2 }, { 2, 2 }, { 34, 6 }, { 130, 4 } };
    for (auto vectors : supported_vectors())
        for (auto size : sizes)
            for (auto pattern : { Pattern::Random, Pattern::Gradient }) {
                SCOPED_TRACE(testing::Message() << "vectors " << int(vectors) << ", " << size.width << "x"
                                                << size.height << ", pattern " << int(pattern));
                Plane rgba(size.width * 4, size.height, 8);
                fill(rgba, pattern, 4, 4);
                int const cw = size.width / 2;
                int const ch = size.height / 2;
                Plane y(size.width, size.height, 3), u(cw, ch, 5), v(cw, ch, 1);
                Plane ry(size.width, size.height, 3), ru(cw, ch, 5), rv(cw, ch, 1);
                detail::rgba_to_yuv420(vectors, rgba.row(0), rgba.stride,
                    { y.row(0), u.row(0), v.row(0), y.stride, u.stride, v.stride }, size.width, size.height);

                std::uint8_t const* const in[4] = { rgba.row(0), nullptr, nullptr, nullptr };
                int const in_strides[4] = { rgba.stride, 0, 0, 0 };
                std::uint8_t* const out[4] = { ry.row(0), ru.row(0), rv.row(0), nullptr };
                int const out_strides[4] = { ry.stride, ru.stride, rv.stride, 0 };
                reference(AV_PIX_FMT_RGBA, size.width, size.height, AV_PIX_FMT_YUV420P, SWS_POINT, in, in_strides,
                    out, out_strides);
                EXPECT_EQ(largest_difference(y, ry), 0);
                EXPECT_LE(largest_difference(u, ru), 1);
                EXPECT_LE(largest_difference(v, rv), 1);
                EXPECT_TRUE(padding_untouched(y) && padding_untouched(u) && padding_untouched(v));
            }
}

namespace {

frame::Video video_frame(Pixel format, int width, int height, unsigned seed)
{
    auto frame = frame::Video::empty();
    frame.raw()->format = to_ffmpeg(format);
    frame.raw()->width = width;
    frame.raw()->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.raw(), 32), 0);
    std::mt19937 random(seed);
    for (int plane = 0; plane < frame.planes(); ++plane)
        for (auto& byte : frame.plane(plane))
            byte = static_cast<std::uint8_t>(random());
    return frame;
}

// The scaler's output beside libswscale's for the same frame.
int scaler_difference(Pixel from, Pixel to, int width, int height, unsigned flags)
{
    auto scaler = scaling::Context::get({ from, std::uint32_t(width), std::uint32_t(height) },
        { to, std::uint32_t(width), std::uint32_t(height) }, flags);
    EXPECT_TRUE(scaler);
    auto in = video_frame(from, width, height, 9);
    auto ours = frame::Video::empty();
    EXPECT_TRUE(scaler->run(in, ours));
    auto theirs = video_frame(to, width, height, 10);
    reference(static_cast<AVPixelFormat>(to_ffmpeg(from)), width, height, static_cast<AVPixelFormat>(to_ffmpeg(to)),
        static_cast<int>(flags), in.raw()->data, in.raw()->linesize, theirs.raw()->data, theirs.raw()->linesize);
    int largest = 0;
    for (int plane = 0; plane < ours.planes(); ++plane) {
        int const rows = plane == 0 || to == Pixel::RGBA ? height : (height + 1) / 2;
        int const bytes = to == Pixel::RGBA ? width * 4 : plane == 0 ? width : (width + 1) / 2;
        for (int row = 0; row < rows; ++row)
            for (int x = 0; x < bytes; ++x)
                largest = std::max(largest,
                    std::abs(int(ours.plane(plane)[std::size_t(row) * ours.line_size(plane) + x])
                        - int(theirs.plane(plane)[std::size_t(row) * theirs.line_size(plane) + x])));
    }
    return largest;
}

}

// The scaler takes our conversions where they apply and libswscale
// everywhere else: an odd height, another filter, another size or format
// give libswscale's own pixels.
TEST(AvbindPixelConversion, ScalerMatchesLibswscaleOnEveryRoad)
{
    struct Case {
        Pixel from;
        Pixel to;
        int width;
        int height;
        unsigned flags;
        int tolerance;
    };
    constexpr Case cases[] = {
        { Pixel::YUV420P, Pixel::RGBA, 1280, 720, scaling::bilinear, 1 },
        { Pixel::YUVJ420P, Pixel::RGBA, 642, 362, scaling::point, 1 },
        { Pixel::YUV420P, Pixel::RGBA, 64, 63, scaling::bilinear, 0 },
        { Pixel::RGBA, Pixel::YUV420P, 642, 362, scaling::point, 1 },
        { Pixel::RGBA, Pixel::YUV420P, 64, 64, scaling::bilinear, 0 },
        { Pixel::RGBA, Pixel::YUV420P, 63, 64, scaling::point, 0 },
        { Pixel::BGRA, Pixel::YUV420P, 64, 64, scaling::point, 0 },
        { Pixel::NV12, Pixel::RGBA, 64, 64, scaling::bilinear, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << pixel_name(c.from) << " to " << pixel_name(c.to) << " " << c.width << "x"
                                        << c.height << " flags " << c.flags);
        EXPECT_LE(scaler_difference(c.from, c.to, c.width, c.height, c.flags), c.tolerance);
    }
}

// A shared buffer's picture: rows and first pixel on 64 bytes, rows longer
// than the picture. Only the picture's bytes are written.
TEST(AvbindPixelConversion, RunIntoWritesOnlyThePicture)
{
    constexpr int width = 1000;
    constexpr int height = 562;
    constexpr std::uint32_t row = (width * 4 + 63) / 64 * 64;
    auto scaler = scaling::Context::get({ Pixel::YUV420P, width, height }, { Pixel::RGBA, width, height },
        scaling::bilinear);
    ASSERT_TRUE(scaler);
    auto in = video_frame(Pixel::YUV420P, width, height, 11);

    std::vector<std::uint8_t> memory(row * height + 64, 0x5a);
    auto const misalignment = reinterpret_cast<std::uintptr_t>(memory.data()) % 64;
    std::span<std::uint8_t> picture(memory.data() + (64 - misalignment) % 64, row * height);
    ASSERT_TRUE(scaler->run_into(in, picture, row));

    Plane theirs(width * 4, height, row - width * 4);
    std::uint8_t* const out[4] = { theirs.row(0), nullptr, nullptr, nullptr };
    int const out_strides[4] = { theirs.stride, 0, 0, 0 };
    reference(AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGBA, SWS_BILINEAR, in.raw()->data, in.raw()->linesize,
        out, out_strides);
    int largest = 0;
    bool padding_kept = true;
    for (int y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < row; ++x) {
            auto const got = picture[y * row + x];
            if (x < width * 4)
                largest = std::max(largest, std::abs(int(got) - int(theirs.row(y)[x])));
            else
                padding_kept = padding_kept && got == 0x5a;
        }
    EXPECT_LE(largest, 1);
    EXPECT_TRUE(padding_kept);
}
