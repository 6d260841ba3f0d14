#include <zevrat/encode/encoder.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/recovery/recovery.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zevrat::encode {
namespace {

    using media_test_support::probe;
    using sample::Time;
    using test_support::CapturedLog;
    using test_support::read_file;
    using test_support::TempDir;

    constexpr std::int32_t nanos = 1'000'000'000;

    // An NV12 frame whose grey level is `level`.
    sample::VideoSamplePtr nv12(std::uint32_t width, std::uint32_t height, Time time, std::uint8_t level = 128)
    {
        std::vector<sample::OwnedVideoSample::Plane> planes;
        planes.push_back({ std::vector<std::byte>(std::size_t(width) * height, std::byte(level)), width });
        planes.push_back({ std::vector<std::byte>(std::size_t(width) * (height / 2), std::byte(128)), width });
        return std::make_shared<sample::OwnedVideoSample>(
            width, height, time, sample::video_format::NV12 {}, std::move(planes));
    }

    sample::VideoSamplePtr bgra(std::uint32_t width, std::uint32_t height, Time time, std::uint8_t level = 90)
    {
        std::vector<sample::OwnedVideoSample::Plane> planes;
        planes.push_back({ std::vector<std::byte>(std::size_t(width) * 4 * height, std::byte(level)), width * 4 });
        return std::make_shared<sample::OwnedVideoSample>(
            width, height, time, sample::video_format::BGRA {}, std::move(planes));
    }

    // `frames` frames of a 440 Hz sine at 48000 Hz starting at `time`.
    sample::AudioSamplePtr sine(sample::AudioSampleChannelLayout layout, Time time, std::size_t frames = 960)
    {
        std::size_t const channels = sample::channel_count(layout);
        std::vector<float> values(frames * channels);
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                values[i * channels + c] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 48000.0f);
        return std::make_shared<sample::OwnedAudioSample>(48000, layout, time, std::move(values));
    }

    Time at_nanos(std::int64_t value)
    {
        return Time { value, nanos };
    }

    std::unique_ptr<Encoder> encoder(EncoderOptions options)
    {
        auto made = create_encoder(std::move(options));
        EXPECT_TRUE(made) << made.error().to_string();
        return made ? std::move(*made) : nullptr;
    }

    std::vector<std::string> warnings(CapturedLog const& log)
    {
        std::vector<std::string> out;
        for (auto const& record : log.records())
            if (record.level == log::Level::Warn)
                out.push_back(record.message);
        return out;
    }

    class Encode : public ::testing::Test {
    protected:
        TempDir dir { "encode" };
    };

    TEST_F(Encode, RefusesWhatItCannotDo)
    {
        auto none = create_encoder({ .output_path = dir.path() / "none.mp4" });
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().to_string(), "At least one of audio or video must be enabled");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.mp4"));

        auto audio_only = encoder({ .output_path = dir.path() / "mic.wav", .audio_format = EncoderAudioFormat::Wav });
        auto video = audio_only->encode_video(nv12(64, 64, at_nanos(0)));
        ASSERT_FALSE(video);
        EXPECT_EQ(video.error().to_string(), "Sent video sample, but video is not enabled");
        auto unfinished = audio_only->finalize();
        ASSERT_FALSE(unfinished);
        EXPECT_EQ(unfinished.error().to_string(),
            "Encoder has not been initialized correctly, this usually means some outputs did not receive any sample.");
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "mic.wav"), 0u);

        auto six = audio_only->encode_audio(sine(sample::channel_layout::Custom { 6 }, Time { 0, 48000 }));
        ASSERT_FALSE(six);
        EXPECT_EQ(six.error().to_string(), "Custom layout is not supported for encoder: 6");

        auto video_only = encoder({ .output_path = dir.path() / "v.mp4", .has_video = true });
        auto audio = video_only->encode_audio(sine(sample::channel_layout::Mono {}, Time { 0, 48000 }));
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error().to_string(), "Sent audio sample, but audio is not enabled");
    }

    // The screen recorder's file: full HD NV12 goes to the encoder as it is,
    // in fragments.
    TEST_F(Encode, ScreenRecordingIsAFragmentedMp4WithoutConversion)
    {
        CapturedLog log;
        auto const path = dir.path() / "screen.mp4";
        {
            auto screen = encoder({ .output_path = path, .has_video = true, .fragmented = true, .quality = 2 });
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(screen->encode_video(
                    nv12(1920, 1080, at_nanos(std::int64_t(i) * nanos / 30), std::uint8_t(i * 20))));
            auto done = screen->finalize();
            ASSERT_TRUE(done) << done.error().to_string();
        }
        EXPECT_EQ(warnings(log), std::vector<std::string> {});
        EXPECT_EQ(log.count("Using FFmpegEncoder for file: \"" + path.string() + "\""), 1u);

        auto const probed = probe(path, "-count_frames -show_streams -show_format");
        ASSERT_EQ(probed["streams"].size(), 1u);
        auto const& video = probed["streams"][0];
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(video["width"], 1920);
        EXPECT_EQ(video["height"], 1080);
        EXPECT_EQ(video["nb_read_frames"], "10");
        EXPECT_NE(read_file(path).find("moof"), std::string::npos);
    }

    TEST_F(Encode, OddSizedBgraIsConvertedWithFourWarnings)
    {
        CapturedLog log;
        auto const path = dir.path() / "window.mp4";
        {
            auto window = encoder({ .output_path = path, .has_video = true, .fragmented = true });
            ASSERT_TRUE(window->encode_video(bgra(1281, 721, at_nanos(0))));
            ASSERT_TRUE(window->encode_video(bgra(1281, 721, at_nanos(nanos / 30))));
            ASSERT_TRUE(window->finalize());
        }
        EXPECT_EQ(warnings(log),
            (std::vector<std::string> {
                "using adjusted width and height for window, this might result in artifacts",
                "Encoding requires explicit conversion, this will require more resources:",
                " - width and height are different from the encoder's (1281x721) vs target (1282x722)",
                " - pixel format is different from the encoder's (source=BGRA, target=YUV420P)",
            }));
        auto const probed = probe(path);
        EXPECT_EQ(probed["streams"][0]["width"], 1282);
        EXPECT_EQ(probed["streams"][0]["height"], 722);
        EXPECT_EQ(probed["streams"][0]["pix_fmt"], "yuv420p");
        EXPECT_EQ(probed["streams"][0]["bit_rate"].is_null(), false);
    }

    // The software H.264 encoder writes its settings into the stream (after
    // "options: " in its first frame). A capture's are set for real time: no
    // B-frames, look-ahead or frame threads, and the fast preset's single
    // reference, light sub-pixel search and no trellis quantisation. An
    // export's are the encoder's defaults. Both keep the bit rate.
    TEST_F(Encode, ACaptureEncodesForRealTimeAndAnExportWithTheDefaults)
    {
        auto settings_of = [&](bool fragmented) {
            auto const path = dir.path() / (fragmented ? "capture.mp4" : "export.mp4");
            {
                auto video = encoder({ .output_path = path, .has_video = true, .fragmented = fragmented, .quality = 1 });
                for (int i = 0; i < 4; ++i)
                    EXPECT_TRUE(video->encode_video(nv12(320, 240, at_nanos(std::int64_t(i) * nanos / 30), std::uint8_t(40 * i))));
                EXPECT_TRUE(video->finalize());
            }
            auto const bytes = read_file(path);
            auto const at = bytes.find("options: ");
            std::set<std::string> settings;
            if (at == std::string::npos)
                return settings;
            std::istringstream words(bytes.substr(at + 9, bytes.find('\0', at) - at - 9));
            for (std::string word; words >> word;)
                settings.insert(word);
            return settings;
        };
        auto const capture = settings_of(true);
        for (auto const* setting : { "bframes=0", "mbtree=0", "ref=1", "subme=2", "trellis=0", "bitrate=15000" })
            EXPECT_TRUE(capture.contains(setting)) << setting;
        // No frame threads: the encoder picks its thread count from the CPUs
        // it may use, and with one thread it has neither frame nor slice
        // threads (it then writes sliced_threads=0); with more, they split
        // each frame.
        EXPECT_TRUE(capture.contains("threads=1") || capture.contains("sliced_threads=1"))
            << fmt::format("{}", fmt::join(capture, " "));
        // A look-ahead of none is left out of the text.
        EXPECT_TRUE(std::ranges::none_of(capture, [](auto const& s) { return s.starts_with("rc_lookahead="); }));
        auto const exported = settings_of(false);
        for (auto const* setting : { "bframes=3", "rc_lookahead=40", "mbtree=1", "sliced_threads=0", "ref=3",
                 "subme=7", "trellis=1", "bitrate=15000" })
            EXPECT_TRUE(exported.contains(setting)) << setting;
    }

    // A still, detailed screen (marks of two greys, as text is) recorded for
    // a second: the first picture, which the rate control meets with no
    // frame before it, is as good as the rest of the take, whose still parts
    // the following frames refine. Measured as each decoded frame's luma
    // PSNR against the picture, by ffmpeg.
    TEST_F(Encode, ACapturesFirstPictureIsAsGoodAsTheRest)
    {
        constexpr std::uint32_t width = 1280, height = 720;
        std::vector<std::byte> pixels(std::size_t(width) * height * 4);
        std::uint32_t seed = 11;
        for (std::uint32_t y = 0; y < height; y += 4)
            for (std::uint32_t x = 0; x < width; x += 4) {
                seed = seed * 1664525u + 1013904223u;
                auto const level = std::byte((seed >> 24) & 1 ? 30 : 225);
                for (std::uint32_t row = y; row < y + 4; ++row)
                    for (std::uint32_t column = x; column < x + 4; ++column)
                        for (std::size_t c = 0; c < 3; ++c)
                            pixels[(std::size_t(row) * width + column) * 4 + c] = level;
            }
        auto const picture = dir.path() / "picture.bgra";
        test_support::write_file(picture, std::string(reinterpret_cast<char const*>(pixels.data()), pixels.size()));
        auto const path = dir.path() / "screen.mp4";
        {
            // At the screen's 60 frames a second, as a take encodes it.
            auto screen = encoder(
                { .output_path = path, .has_video = true, .fragmented = true, .quality = 2, .frame_rate = 60 });
            for (int i = 0; i < 30; ++i) {
                std::vector<sample::OwnedVideoSample::Plane> planes;
                planes.push_back({ pixels, width * 4 });
                ASSERT_TRUE(screen->encode_video(std::make_shared<sample::OwnedVideoSample>(width, height,
                    at_nanos(std::int64_t(i) * nanos / 30), sample::video_format::BGRA {}, std::move(planes))));
            }
            ASSERT_TRUE(screen->finalize());
        }
        auto const stats = dir.path() / "psnr.txt";
        test_support::run_shell(fmt::format("ffmpeg -nostdin -v error -i '{}' -f rawvideo -pix_fmt bgra -s {}x{}"
                                            " -stream_loop -1 -i '{}' -lavfi '[1:v]format=yuv420p[p];[0:v][p]psnr="
                                            "stats_file={}:shortest=1' -f null -",
            path.string(), width, height, picture.string(), stats.string()));
        std::vector<double> frames;
        std::istringstream lines(read_file(stats));
        for (std::string line; std::getline(lines, line);)
            if (auto const at = line.find("psnr_y:"); at != std::string::npos)
                frames.push_back(line.compare(at + 7, 3, "inf") == 0 ? 99.0 : std::atof(line.c_str() + at + 7));
        ASSERT_EQ(frames.size(), 30u);
        auto sorted = frames;
        std::nth_element(sorted.begin(), sorted.begin() + 15, sorted.end());
        EXPECT_GE(frames.front(), sorted[15] - 3.0) << fmt::format("{}", fmt::join(frames, " "));
    }

    // 0, 4 and 8 ms fall on 1/120 s ticks 0, 0 and 1: the last two move on.
    TEST_F(Encode, VideoTimesThatDoNotMoveForwardAreRepaired)
    {
        CapturedLog log;
        auto const path = dir.path() / "pts.mp4";
        {
            auto video = encoder({ .output_path = path, .has_video = true });
            for (std::int64_t ms : { 0, 4, 8 })
                ASSERT_TRUE(video->encode_video(nv12(64, 64, at_nanos(ms * 1'000'000))));
            ASSERT_TRUE(video->finalize());
        }
        EXPECT_EQ(warnings(log),
            (std::vector<std::string> {
                "PTS is not monotonic, compensating (received 0, setting 1)",
                "PTS is not monotonic, compensating (received 1, setting 2)",
            }));
        auto const frames = probe(path, "-show_entries packet=pts_time");
        ASSERT_EQ(frames["packets"].size(), 3u);
    }

    // Every packet carries its frame's length, the last one too, so a plain
    // (unfragmented) file shows all its frames and lasts through the last
    // one: ten frames at 30 per second make a third of a second.
    TEST_F(Encode, PlainMp4KeepsItsLastFrame)
    {
        struct Case {
            char const* name;
            int frames;
            Time step;
            double seconds;
        };
        for (auto const& c : {
                 Case { "ten", 10, at_nanos(nanos / 30), 10.0 / 30 },
                 Case { "one in frame ticks", 1, Time { 1, 30 }, 1.0 / 30 },
                 Case { "one in nanoseconds", 1, at_nanos(nanos / 30), 1.0 / 120 },
             }) {
            SCOPED_TRACE(c.name);
            auto const path = dir.path() / "plain.mp4";
            {
                auto video = encoder({ .output_path = path, .has_video = true });
                for (int i = 0; i < c.frames; ++i)
                    ASSERT_TRUE(video->encode_video(
                        nv12(64, 64, Time { i * c.step.value, c.step.timescale }, std::uint8_t(i * 20))));
                auto done = video->finalize();
                ASSERT_TRUE(done) << done.error().to_string();
            }
            auto const probed = probe(path, "-count_frames -show_streams -show_entries packet=pts,duration");
            auto const& stream = probed["streams"][0];
            EXPECT_EQ(stream["nb_read_frames"], std::to_string(c.frames));
            EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), c.seconds, 1e-3);
            ASSERT_EQ(probed["packets"].size(), std::size_t(c.frames));
            for (auto const& packet : probed["packets"])
                EXPECT_GT(packet["duration"].get<std::int64_t>(), 0);
            std::filesystem::remove(path);
        }
    }

    // A converted picture sent again (the same sample at a later time, as a
    // renderer sends a frame that did not change) is that picture again in
    // the file, and the different picture after it is itself.
    TEST_F(Encode, APictureSentAgainIsTheSamePictureAndTheNextOneItsOwn)
    {
        auto const path = dir.path() / "repeated.mp4";
        auto const dark = bgra(64, 64, Time { 0, 30 }, 40), light = bgra(64, 64, Time { 0, 30 }, 200);
        sample::VideoSamplePtr const sent[] = { dark, dark, light, light, light, dark, dark };
        {
            auto video = encoder({ .output_path = path, .has_video = true });
            for (int i = 0; i < int(std::size(sent)); ++i)
                ASSERT_TRUE(video->encode_video(sample::video::with_time(sent[i], Time { i, 30 })));
            auto done = video->finalize();
            ASSERT_TRUE(done) << done.error().to_string();
        }
        auto const probed = probe("movie=" + path.string() + ",signalstats",
            "-f lavfi -show_entries frame_tags=lavfi.signalstats.YAVG");
        ASSERT_EQ(probed["frames"].size(), std::size(sent));
        for (std::size_t i = 0; i < std::size(sent); ++i) {
            SCOPED_TRACE(i);
            double const luma = std::stod(probed["frames"][i]["tags"]["lavfi.signalstats.YAVG"].get<std::string>());
            EXPECT_NEAR(luma, sent[i] == dark ? 16 + 219 * 40 / 255.0 : 16 + 219 * 200 / 255.0, 6);
        }
    }

    // Nothing is written while audio is missing; then all 100 pictures go
    // first. The sound starts half a second after the pictures and keeps that
    // place although its timescale differs from theirs.
    TEST_F(Encode, VideoWaitsForTheFirstAudioAndAudioKeepsItsPlace)
    {
        auto const path = dir.path() / "take.mp4";
        {
            auto take = encoder({ .output_path = path, .has_video = true, .audio_format = EncoderAudioFormat::Aac });
            std::int64_t const start = 5LL * nanos;
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE(take->encode_video(nv12(64, 64, at_nanos(start + std::int64_t(i) * nanos / 30))));
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
            // 5.5 s in 1/48000 s.
            for (int i = 0; i < 100; ++i) {
                auto sent
                    = take->encode_audio(sine(sample::channel_layout::Stereo {}, Time { 264000 + i * 960, 48000 }));
                ASSERT_TRUE(sent) << sent.error().to_string();
                if (i == 0) {
                    EXPECT_GT(std::filesystem::file_size(path), 0u);
                }
            }
            auto done = take->finalize();
            ASSERT_TRUE(done) << done.error().to_string();
        }
        auto const probed = probe(path, "-count_frames -show_streams");
        ASSERT_EQ(probed["streams"].size(), 2u);
        EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
        EXPECT_EQ(probed["streams"][0]["nb_frames"], "100");
        auto const& audio = probed["streams"][1];
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["channels"], 2);
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_NEAR(std::stod(audio["start_time"].get<std::string>()), 0.5, 0.05);
        EXPECT_NEAR(std::stod(audio["bit_rate"].get<std::string>()), 180000.0, 60000.0);
    }

    TEST_F(Encode, MicrophoneRecordingIsAFloatWav)
    {
        auto const path = dir.path() / "mic.wav";
        {
            auto mic = encoder({ .output_path = path, .fragmented = true, .audio_format = EncoderAudioFormat::Wav });
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(mic->encode_audio(sine(sample::channel_layout::Mono {}, Time { i * 960, 48000 })));
            ASSERT_TRUE(mic->finalize());
        }
        auto const probed = probe(path);
        ASSERT_EQ(probed["streams"].size(), 1u);
        auto const& audio = probed["streams"][0];
        EXPECT_EQ(audio["codec_name"], "pcm_f32le");
        EXPECT_EQ(audio["channels"], 1);
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_EQ(audio["time_base"], "1/48000");
        EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 1.0, 1e-3);
    }

    // The end of a decoded video: its last frame's time plus its length as
    // ffprobe reads it.
    double decoded_end(std::filesystem::path const& path)
    {
        double end = 0;
        auto const probed = probe(path, "-select_streams v -show_frames");
        for (auto const& frame : probed["frames"])
            end = std::stod(frame["pts_time"].get<std::string>())
                + std::stod(frame["pkt_duration_time"].get<std::string>());
        return end;
    }

    // A recording whose process dies loses only what its encoder still
    // holds: while the encoder is open, its file already holds all but the
    // last half second and two frames (the frame whose length is not known
    // yet, and the one being encoded), and recovery turns that into a whole
    // file of the same length. A microphone's file holds all but its last
    // half second. (A frame's length as ffprobe reads it from a fragment is
    // one tick: the measure of both files alike.)
    TEST_F(Encode, AnOpenRecordingIsInItsFileUpToItsLastHalfSecond)
    {
        struct Case {
            char const* name;
            int frames;
            std::int64_t step; // nanoseconds
            double at_least; // seconds decoded
        };
        for (auto const& c : {
                 Case { "moving screen, 30 fps for 3 s", 90, nanos / 30, 2.4 },
                 Case { "still screen, a frame a second for 6 s", 6, nanos, 3.0 },
             }) {
            SCOPED_TRACE(c.name);
            auto const path = dir.path() / "open.mp4";
            auto const repaired = dir.path() / "repaired.mp4";
            auto screen = encoder({ .output_path = path, .has_video = true, .fragmented = true });
            for (int i = 0; i < c.frames; ++i)
                ASSERT_TRUE(screen->encode_video(nv12(320, 240, at_nanos(i * c.step), std::uint8_t(i * 7))));
            double const end = decoded_end(path);
            EXPECT_GE(end, c.at_least);
            auto duration = recovery::recover({ path, repaired, std::nullopt });
            ASSERT_TRUE(duration) << duration.error().to_string();
            EXPECT_NEAR(std::stod(probe(repaired)["format"]["duration"].get<std::string>()), end, 0.05);
            screen.reset();
            std::filesystem::remove(path);
            std::filesystem::remove(repaired);
        }

        auto const sound = dir.path() / "open.wav";
        auto mic = encoder({ .output_path = sound, .fragmented = true, .audio_format = EncoderAudioFormat::Wav });
        for (int i = 0; i < 150; ++i) // 3 s
            ASSERT_TRUE(mic->encode_audio(sine(sample::channel_layout::Mono {}, Time { i * 960, 48000 })));
        EXPECT_GE(media_test_support::sound_seconds(sound), 2.5);
    }

}
}
