// convert_bench: one 1920x1080 picture, per frame (median of 200 after 20
// warm-ups, in milliseconds):
// - yuv420p -> RGBA at one size (the decoder's road at scale 1, bilinear);
// - RGBA -> yuv420p at one size (the video encoder's input, nearest);
// each by our scaler (the widest instruction set the processor runs), by
// our routines forced to each instruction set, and by libswscale set up as
// our scaler sets it up (sws_getContext with the same flags, its defaults);
// then the largest and the mean difference per channel between ours and
// libswscale on a gradient picture and on noise.
// Goal: ours faster than libswscale in both directions, within 1 of it.
// Usage: convert_bench [runs]

#include "../common/bench_main.hpp"
#include "../common/timing.hpp"

#include "software/pixel_conversion.hpp"

#include <zevrat/avbind/software.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace convert_bench {

using namespace zevrat;
using namespace zevrat::avbind;
namespace detail = zevrat::avbind::scaling::detail;

namespace {

// Times one picture size in two directions and then checks how close the outputs are. For each
// direction `run` makes a source and two destination pictures, measures our scaler, libswscale and
// the forced routines on noise, and at the end converts both patterns again to compare ours with
// theirs. The same pictures are reused throughout, so a conversion overwrites the result of the
// one before it. The code relies on both sizes being even, since the chroma planes are half as
// wide and half as high.
constexpr int width = 1920;
constexpr int height = 1080;

// av_frame_get_buffer reads the format and size from the frame, so all three are set before it is
// called. The 64 is the alignment asked for, which may make a line longer than its picture bytes;
// readers have to step by `line_size`, not by the width. The pixels hold nothing defined until
// `fill` or a conversion writes them.
frame::Video picture(Pixel format)
{
    auto frame = frame::Video::empty();
    frame.raw()->format = to_ffmpeg(format);
    frame.raw()->width = width;
    frame.raw()->height = height;
    if (av_frame_get_buffer(frame.raw(), 64) != 0) {
        std::fprintf(stderr, "could not allocate a picture\n");
        std::exit(1);
    }
    return frame;
}

enum class Pattern { Gradient, Noise };

// Writes each byte of each plane, the padding at line ends included. The seed is fixed and the
// generator starts anew on each call, so noise is the same bytes in each run and figures can be
// compared between runs.
void fill(frame::Video& frame, Pattern pattern)
{
    std::mt19937 random(7);
    for (int plane = 0; plane < frame.planes(); ++plane) {
        auto bytes = frame.plane(plane);
        int const stride = frame.line_size(plane);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // `x` counts bytes, not pixels, so for RGBA the `x % 4` term sets the channels 50
            // apart, and in a yuv plane it makes neighbouring samples jump. For x = 9, y = 10 in
            // plane 1 the gradient gives 1 + 2 + 60 + 50 = 113; sums over 255 wrap.
            int const x = static_cast<int>(i % stride);
            int const y = static_cast<int>(i / stride);
            bytes[i] = pattern == Pattern::Noise ? static_cast<std::uint8_t>(random())
                                                 : static_cast<std::uint8_t>((x / 8 + y / 5 + plane * 60 + x % 4 * 50) & 0xff);
        }
    }
}

// Both figures are in steps of an 8-bit value, so `largest` lies between 0 and 255.
struct Difference {
    int largest { 0 };
    double mean { 0.0 };
};

// Over the picture bytes of each plane (alpha included for RGBA).
Difference difference(frame::Video const& a, frame::Video const& b)
{
    Difference d;
    long count = 0;
    // The largest possible sum is 7680 * 1080 * 255 = 2,115,072,000 for RGBA, which fits even a
    // 32-bit long.
    long sum = 0;
    for (int plane = 0; plane < a.planes(); ++plane) {
        // RGBA has a single plane of 7680 bytes by 1080 rows. For yuv420p, plane 0 is 1920 by 1080
        // and the other two are 960 by 540. Bounding the loops by these sizes keeps the padding,
        // which no conversion has to fill, out of the result.
        bool const packed = a.format() == Pixel::RGBA;
        int const rows = plane == 0 ? height : height / 2;
        int const bytes = packed ? width * 4 : plane == 0 ? width : width / 2;
        auto const first = a.plane(plane);
        auto const second = b.plane(plane);
        // Each picture is stepped by its own stride, as the two may be padded differently.
        std::size_t const first_stride = static_cast<std::size_t>(a.line_size(plane));
        std::size_t const second_stride = static_cast<std::size_t>(b.line_size(plane));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < bytes; ++x) {
                int const delta = std::abs(int(first[y * first_stride + x]) - int(second[y * second_stride + x]));
                d.largest = std::max(d.largest, delta);
                sum += delta;
                ++count;
            }
    }
    d.mean = static_cast<double>(sum) / static_cast<double>(count);
    return d;
}

char const* name(detail::Vectors vectors)
{
    switch (vectors) {
    case detail::Vectors::Plain:
        return "plain";
    case detail::Vectors::Avx2:
        return "avx2";
    case detail::Vectors::Avx512:
        return "avx512";
    }
    return "?";
}

// `flags` goes unchanged both to our scaler and to sws_getContext, so its value has to mean the
// same to each.
struct Direction {
    char const* label;
    Pixel from;
    Pixel to;
    unsigned flags;
};

void run(Direction const& direction, int runs)
{
    auto scaler = scaling::Context::get(
        { direction.from, width, height }, { direction.to, width, height }, direction.flags);
    if (!scaler) {
        std::fprintf(stderr, "scaler: %s\n", scaler.error().to_string().c_str());
        std::exit(1);
    }
    SwsContext* theirs_context = sws_getContext(width, height, static_cast<AVPixelFormat>(to_ffmpeg(direction.from)),
        width, height, static_cast<AVPixelFormat>(to_ffmpeg(direction.to)), static_cast<int>(direction.flags), nullptr,
        nullptr, nullptr);
    auto in = picture(direction.from);
    fill(in, Pattern::Noise);
    auto ours = picture(direction.to);
    auto theirs = picture(direction.to);
    // These borrow from `in` and `theirs`. Refilling `in` later writes into the same buffers, so
    // the pointers stay good.
    AVFrame const* i = in.raw();
    AVFrame* o = theirs.raw();

    double const ours_ms = bench::median_ms(20, runs, [&] { (void)scaler->run(in, ours); });
    double const theirs_ms
        = bench::median_ms(20, runs, [&] { sws_scale(theirs_context, i->data, i->linesize, 0, height, o->data, o->linesize); });
    // The ratio is our time over theirs, so below 1 ours is faster: 0.5 ms against 1.0 ms prints
    // 0.50x.
    std::printf("1080p %s per frame: ours %.3f ms (%s), swscale %.3f ms, ratio %.2fx\n", direction.label, ours_ms,
        name(detail::widest()), theirs_ms, ours_ms / theirs_ms);
    // The support check comes before any call, since running instructions the processor lacks
    // would end the process.
    for (auto vectors : { detail::Vectors::Plain, detail::Vectors::Avx2, detail::Vectors::Avx512 }) {
        if (!detail::supports(vectors))
            continue;
        AVFrame* q = ours.raw();
        double const ms = bench::median_ms(20, runs, [&] {
            // Calling the routines directly goes round the scaler, so the planes, strides and
            // colour range are spelled out here. With only two directions in use, anything not
            // from RGBA is yuv420p to RGBA.
            if (direction.from == Pixel::RGBA)
                detail::rgba_to_yuv420(vectors, i->data[0], i->linesize[0],
                    { q->data[0], q->data[1], q->data[2], q->linesize[0], q->linesize[1], q->linesize[2] }, width,
                    height);
            else
                detail::yuv420_to_rgba(vectors,
                    { i->data[0], i->data[1], i->data[2], i->linesize[0], i->linesize[1], i->linesize[2] },
                    detail::Range::Limited, q->data[0], q->linesize[0], width, height);
        });
        std::printf("    ours on %-6s %.3f ms\n", name(vectors), ms);
    }
    // `ours` still holds the output of the last forced routine, and `in` the noise. Both
    // converters run again after each refill so that the comparison is of the scaler itself on the
    // pattern named.
    for (auto pattern : { Pattern::Gradient, Pattern::Noise }) {
        fill(in, pattern);
        (void)scaler->run(in, ours);
        sws_scale(theirs_context, i->data, i->linesize, 0, height, o->data, o->linesize);
        auto const d = difference(ours, theirs);
        std::printf("    ours - swscale on %s: largest %d, mean %.4f per channel\n",
            pattern == Pattern::Gradient ? "gradient" : "noise   ", d.largest, d.mean);
    }
    sws_freeContext(theirs_context);
}

}

} // namespace convert_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace convert_bench;
    // atoi gives 0 for text that is no number; raising it to 1 matters because the median of no
    // timings would read past an empty vector.
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    run({ "yuv420p->rgba", Pixel::YUV420P, Pixel::RGBA, scaling::bilinear }, runs);
    run({ "rgba->yuv420p", Pixel::RGBA, Pixel::YUV420P, scaling::point }, runs);
    return 0;
}
