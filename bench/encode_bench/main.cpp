// encode_bench: CPU seconds to encode `seconds` (default 60) of 1920x1080
// BGRA at 30 frames a second into a fragmented MP4 at quality 2 (30 Mbit/s),
// with our encoder as a capture uses it (a fragmented file: the real-time
// settings) and with ffmpeg given those settings (printed), fed the same
// frames through a pipe; then whether the settings the two streams carry
// agree.
// The frames are 30 moving patterns made before the clock starts and cycled.
// Usage: encode_bench [seconds]

#include "../common/bench_main.hpp"

#include <zevrat/encode/encoder.hpp>

#include "child_time.hpp"
#include "../common/encoder_settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace encode_bench {

using namespace zevrat;

namespace {

// Encodes the same cycled frames twice, first in this process and then through an ffmpeg child,
// and compares CPU time, file size and stream settings. The patterns are built once; the samples
// given to our encoder point into them, and the pipe writer reads them again for ffmpeg. They must
// therefore stay alive and unmoved until both encodes are done. Both output files are kept until
// the settings have been read from them.
constexpr std::uint32_t frame_width = 1920;
constexpr std::uint32_t frame_height = 1080;
constexpr int fps = 30;

// Makes one pattern for each frame of a second, each 1920 * 1080 * 4 = 8,294,400 bytes, so about
// 249 MB in all stays in memory for the whole run.
std::vector<std::vector<std::byte>> patterns()
{
    std::vector<std::vector<std::byte>> out;
    for (int p = 0; p < fps; ++p) {
        std::vector<std::byte> frame(std::size_t(frame_width) * frame_height * 4);
        for (std::uint32_t y = 0; y < frame_height; ++y)
            for (std::uint32_t x = 0; x < frame_width; ++x) {
                // The bytes are in the order blue, green, red, alpha. Blue and green are ramps
                // that shift with `p`, and red is a board of 64-pixel squares that flips on each
                // frame. For p = 1, x = 64, y = 0 this gives blue 72, green 4 and red 0, as 1 + 0
                // + 1 is even.
                auto* pixel = &frame[(std::size_t(y) * frame_width + x) * 4];
                pixel[0] = std::byte((x + p * 8) & 0xff);
                pixel[1] = std::byte((y + p * 4) & 0xff);
                pixel[2] = std::byte(((x / 64 + y / 64 + p) % 2) * 200);
                pixel[3] = std::byte(255);
            }
        out.push_back(std::move(frame));
    }
    return out;
}

// A frame over one of the patterns, which outlive every sample.
class PatternSample final : public sample::VideoSample {
public:
    // Keeps a reference, not a copy, so `bytes` must be a vector that outlives the sample; a
    // temporary would leave it dangling.
    PatternSample(std::vector<std::byte> const& bytes, sample::Time time)
        : m_bytes(bytes)
        , m_time(time)
    {
    }
    std::uint32_t width() const override { return frame_width; }
    std::uint32_t height() const override { return frame_height; }
    sample::Time time() const override { return m_time; }
    // The plane covers the pattern's own bytes. Rows follow each other without padding, so the
    // stride is exactly 7680.
    sample::VideoSampleView view() const override
    {
        return { sample::video_format::BGRA {}, { sample::VideoSamplePlane { m_bytes, frame_width * 4 } } };
    }
    // With no shared data to offer, `view` is the only way to the pixels.
    std::optional<sample::VideoSampleSharedData> shared() const override { return std::nullopt; }

private:
    std::vector<std::byte> const& m_bytes;
    sample::Time m_time;
};

}

} // namespace encode_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace encode_bench;
    int const seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int const frames = seconds * fps;
    auto const dir = std::filesystem::temp_directory_path() / ("encode_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const ours_path = dir / "ours.mp4";
    auto const theirs_path = dir / "ffmpeg.mp4";
    auto const frame_data = patterns();

    // Samples borrow the pattern bytes: making them costs no copy.
    std::vector<sample::VideoSamplePtr> samples;
    // Frame i takes pattern i % 30 and time i / 30, so frame 45 shows pattern 15 at 1.5 s. Times
    // keep rising while the pictures repeat.
    for (int i = 0; i < frames; ++i)
        samples.push_back(std::make_shared<PatternSample>(frame_data[std::size_t(i % fps)], sample::Time { i, fps }));

    // Read after the patterns and samples exist, so that making them is not charged to the
    // encoder.
    double const cpu_start = bench::own_cpu();
    double const wall_start = bench::wall_now();
    {
        // The inner block destroys the encoder before the clocks are read again, so its teardown
        // counts as part of our time.
        auto encoder
            = encode::create_encoder({ .output_path = ours_path, .has_video = true, .fragmented = true, .quality = 2 });
        if (!encoder) {
            std::fprintf(stderr, "encoder: %s\n", encoder.error().to_string().c_str());
            return 1;
        }
        for (auto& sample : samples) {
            // Moving the pointer gives up this list's hold on the sample, leaving a null entry
            // behind; the list cannot be encoded a second time.
            auto done = (*encoder)->encode_video(std::move(sample));
            if (!done) {
                std::fprintf(stderr, "encode: %s\n", done.error().to_string().c_str());
                return 1;
            }
        }
        // Finishing the file is inside the timed part, and it has to succeed before the size and
        // settings are read from the file.
        if (auto done = (*encoder)->finalize(); !done) {
            std::fprintf(stderr, "finalize: %s\n", done.error().to_string().c_str());
            return 1;
        }
    }
    double const ours_cpu = bench::own_cpu() - cpu_start;
    double const ours_wall = bench::wall_now() - wall_start;

    std::string const settings = bench::capture_settings();
    // No spaces are added round `settings` here, so the string has to bring its own at both ends,
    // or it would run into the input argument and the path.
    std::string const command = "ffmpeg -y -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i -" + settings + "'"
        + theirs_path.string() + "'";
    // Feeding the pipe costs this process CPU time too, but `ours_cpu` was taken before, so that
    // cost is in neither side's figure.
    auto const theirs = bench::run_timed(command, [&](int fd) {
        for (int i = 0; i < frames; ++i) {
            auto const& frame = frame_data[std::size_t(i % fps)];
            std::size_t done = 0;
            while (done < frame.size()) {
                // A pipe may accept only part of a frame in one write, so the loop goes on from
                // `done` until the whole frame is through. A result of 0 or less stops the feeding
                // altogether.
                auto n = ::write(fd, frame.data() + done, frame.size() - done);
                if (n <= 0)
                    return;
                done += std::size_t(n);
            }
        }
    });

    std::printf("encode_bench: %d s of 1080p30 BGRA (%d frames), fragmented MP4, 30 Mbit/s\n", seconds, frames);
    std::printf("  ours    cpu %8.2f s  wall %7.2f s  %8.1f MB\n", ours_cpu, ours_wall,
        double(std::filesystem::file_size(ours_path)) / 1e6);
    // file_size throws on a missing file, so the size is printed as 0.0 if ffmpeg made none.
    // WEXITSTATUS takes the exit code out of the wait status.
    std::printf("  ffmpeg  cpu %8.2f s  wall %7.2f s  %8.1f MB  (exit %d)\n", theirs.cpu, theirs.wall,
        std::filesystem::exists(theirs_path) ? double(std::filesystem::file_size(theirs_path)) / 1e6 : 0.0,
        WEXITSTATUS(theirs.status));
    std::printf("  ffmpeg's settings:%s\n", settings.c_str());
    // An empty string means that the settings agree; otherwise the text is printed after
    // "differ:".
    auto const difference
        = bench::settings_difference(bench::encoder_settings(ours_path), bench::encoder_settings(theirs_path));
    std::printf("  encoder settings in the streams: %s%s\n", difference.empty() ? "the same" : "differ:",
        difference.c_str());
    std::printf("  cpu ratio ours / ffmpeg: %.3f (goal <= 1.1)\n", ours_cpu / theirs.cpu);
    std::filesystem::remove_all(dir);
    return 0;
}
