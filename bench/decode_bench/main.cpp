// decode_bench: on a 1080p30 H.264 file of `seconds` (default 20) made with
// ffmpeg's testsrc2 (keyframes every 2 s):
// - pictures per second and CPU seconds decoding it all to RGBA at scale 1
//   and 2, beside `ffmpeg -i f -vf scale=W:H:flags=bilinear -pix_fmt rgba
//   -f null -`;
// - 20 seeks, each with its first picture, wall time per seek, beside
//   `ffmpeg -ss t -i f -frames:v 1 -f null -` (a process each).
// Usage: decode_bench [seconds]

#include "../common/bench_main.hpp"

#include <zevrat/decode/decoder.hpp>

#include "child_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace decode_bench {

using namespace zevrat;

namespace {

// Makes a source file with ffmpeg, decodes it whole at two scales, then times seeks in it, each
// step beside an ffmpeg process doing the like. `decode_all` returns its counts and times in a
// `Pass`, measured on this process, while ffmpeg's come from `run_timed`. The file has to exist
// before a decoder opens it, and its folder is removed only after the last seek.
struct Pass {
    int pictures { 0 };
    double cpu { 0.0 };
    double wall { 0.0 };
};

// Both clocks start before the decoder is created, so opening the file is part of the figure. A
// failure to open or read ends the process rather than returning a partial count.
Pass decode_all(std::filesystem::path const& path, float scale)
{
    decode::DecoderOptions options { .path = path };
    options.video.scale = scale;
    double const cpu = bench::own_cpu();
    double const wall = bench::wall_now();
    auto decoder = decode::create_decoder(std::move(options));
    if (!decoder) {
        std::fprintf(stderr, "decoder: %s\n", decoder.error().to_string().c_str());
        std::exit(1);
    }
    Pass pass;
    for (;;) {
        auto read = (*decoder)->read();
        if (!read) {
            std::fprintf(stderr, "read: %s\n", read.error().to_string().c_str());
            std::exit(1);
        }
        // The end arrives as a successful read holding `End`, not as an error. Outputs that are
        // neither `End` nor `Video` are read past without being counted.
        if (std::holds_alternative<decode::output::End>(*read))
            break;
        if (std::holds_alternative<decode::output::Video>(*read))
            ++pass.pictures;
    }
    pass.cpu = bench::own_cpu() - cpu;
    pass.wall = bench::wall_now() - wall;
    return pass;
}

}

} // namespace decode_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace decode_bench;
    int const seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    // The process id in the name keeps runs at the same time out of each other's files.
    auto const dir = std::filesystem::temp_directory_path() / ("decode_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const file = (dir / "source.mp4").string();
    auto const made = bench::run_timed("ffmpeg -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration="
        + std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p '" + file + "'");
    if (made.status != 0) {
        std::fprintf(stderr, "could not make the source file\n");
        return 1;
    }

    std::printf("decode_bench: %d s of 1080p30 H.264\n", seconds);
    for (int scale : { 1, 2 }) {
        auto const ours = decode_all(file, static_cast<float>(scale));
        // ffmpeg is given the divided size, so scale 2 asks it for 960x540.
        auto const theirs
            = bench::run_timed("ffmpeg -v error -i '" + file + "' -vf scale=" + std::to_string(1920 / scale) + ":"
                + std::to_string(1080 / scale) + ":flags=bilinear -pix_fmt rgba -f null -");
        std::printf("  scale %d  ours   %5d pictures  %7.1f pictures/s  cpu %6.2f s\n", scale, ours.pictures,
            ours.pictures / ours.wall, ours.cpu);
        // ffmpeg's rate uses our picture count over its wall time, as its own count is not read.
        std::printf(
            "  scale %d  ffmpeg                  %7.1f pictures/s  cpu %6.2f s   cpu ratio %.3f (goal <= 1.2)\n", scale,
            ours.pictures / theirs.wall, theirs.cpu, ours.cpu / theirs.cpu);
    }

    // One decoder serves all 20 seeks, so opening it is not in our time per seek.
    auto decoder = std::move(decode::create_decoder({ .path = file })).value();
    double ours_total = 0.0;
    double theirs_total = 0.0;
    for (int i = 0; i < 20; ++i) {
        // The remainder keeps targets more than a second before the nominal end, so that pictures
        // follow them, and makes the seeks jump both ways. With 20 seconds, i = 2 gives 15.5 and i
        // = 3 gives 22.8 - 19 = 3.8.
        double const target = std::fmod(i * 7.3 + 0.9, seconds - 1.0);
        double const start = bench::wall_now();
        if (!decoder->seek(target)) {
            std::fprintf(stderr, "seek failed\n");
            return 1;
        }
        // A seek alone yields no picture, so reading goes on to the first `Video`. An error or
        // `End` stops it too, or the loop might never finish.
        for (;;) {
            auto read = decoder->read();
            if (!read || std::holds_alternative<decode::output::End>(*read)
                || std::holds_alternative<decode::output::Video>(*read))
                break;
        }
        ours_total += bench::wall_now() - start;
        char target_text[32];
        std::snprintf(target_text, sizeof target_text, "%.3f", target);
        theirs_total += bench::run_timed(
            std::string("ffmpeg -v error -ss ") + target_text + " -i '" + file + "' -frames:v 1 -f null -")
                            .wall;
    }
    // The totals are seconds over 20 seeks: 0.4 s in all prints as 20.0 ms.
    std::printf("  seek+first picture  ours %7.1f ms  ffmpeg %7.1f ms  (mean of 20)  ratio %.3f (goal <= 1.0)\n",
        ours_total / 20 * 1000, theirs_total / 20 * 1000, ours_total / theirs_total);
    std::filesystem::remove_all(dir);
    return 0;
}
