#include <zevrat/muxer/muxer.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::muxer {
namespace {

    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::probe;
    using media_test_support::sine_source;
    using test_support::CapturedLog;
    using test_support::TempDir;

    double number(nlohmann::json const& value)
    {
        return std::stod(value.get<std::string>());
    }

    class Mux : public ::testing::Test {
    protected:
        void SetUp() override
        {
            make_media(video_path, picture_source(3.0, 160, 120) + " -c:v libx264 -preset ultrafast");
            make_media(audio_path, sine_source(3.0));
        }

        TempDir dir { "muxer" };
        std::filesystem::path const video_path = dir.path() / "camera.mp4";
        std::filesystem::path const audio_path = dir.path() / "mic.wav";
    };

    // Pictures come out of the decoder as RGBA, so the encoder converts them
    // and says so once.
    TEST_F(Mux, AudioAndVideoBecomeOneFile)
    {
        CapturedLog log;
        auto const out = dir.path() / "take.mp4";
        auto done = mux(
            { .output_path = out, .audio_input = MuxerInput { audio_path }, .video_input = MuxerInput { video_path } });
        ASSERT_TRUE(done) << done.error().to_string();
        EXPECT_EQ(log.count("Encoding requires explicit conversion, this will require more resources:"), 1u);
        EXPECT_EQ(log.count(" - pixel format is different from the encoder's (source=RGBA, target=YUV420P)"), 1u);
        EXPECT_EQ(log.count("Loading audio decoder for path \"" + audio_path.string() + "\""), 1u);

        auto const probed = probe(out, "-count_frames -show_streams -show_format");
        ASSERT_EQ(probed["streams"].size(), 2u);
        EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
        EXPECT_EQ(probed["streams"][0]["nb_frames"], "90");
        EXPECT_EQ(probed["streams"][1]["codec_name"], "aac");
        EXPECT_EQ(probed["streams"][1]["channels"], 2);
        EXPECT_EQ(probed["streams"][1]["sample_rate"], "48000");
        EXPECT_NEAR(number(probed["format"]["duration"]), 3.0, 0.1);
    }

    TEST_F(Mux, AVideoOffsetDropsWhatLiesBeforeIt)
    {
        auto const out = dir.path() / "trimmed.mp4";
        auto done = mux({ .output_path = out, .video_input = MuxerInput { video_path, 2.0 } });
        ASSERT_TRUE(done) << done.error().to_string();
        auto const probed = probe(out, "-show_streams -show_format");
        ASSERT_EQ(probed["streams"].size(), 1u);
        EXPECT_EQ(probed["streams"][0]["codec_type"], "video");
        EXPECT_EQ(probed["streams"][0]["nb_frames"], "30");
        EXPECT_NEAR(number(probed["streams"][0]["start_time"]), 0.0, 1e-3);
    }

    TEST_F(Mux, AudioAloneBecomesAStereoFloatWav)
    {
        auto const out = dir.path() / "sound.wav";
        auto done = mux({ .output_path = out, .audio_input = MuxerInput { audio_path, 1.0 } });
        ASSERT_TRUE(done) << done.error().to_string();
        auto const probed = probe(out);
        ASSERT_EQ(probed["streams"].size(), 1u);
        EXPECT_EQ(probed["streams"][0]["codec_name"], "pcm_f32le");
        EXPECT_EQ(probed["streams"][0]["channels"], 2);
        EXPECT_EQ(probed["streams"][0]["sample_rate"], "48000");
        EXPECT_NEAR(number(probed["format"]["duration"]), 2.0, 0.03);
    }

    TEST_F(Mux, RefusesNegativeOffsetsAndNoInputs)
    {
        auto const out = dir.path() / "never.mp4";
        for (auto args : { MuxerArgs { .output_path = out, .audio_input = MuxerInput { audio_path, -0.5 } },
                 MuxerArgs { .output_path = out, .video_input = MuxerInput { video_path, -0.5 } } }) {
            auto refused = mux(std::move(args));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().to_string(), "Start offset must be non-negative");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        auto nothing = mux({ .output_path = out });
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().to_string(), "At least one of audio or video must be enabled");
        auto missing = mux({ .output_path = out, .video_input = MuxerInput { dir.path() / "gone.mp4" } });
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Input file does not exist");
    }

    TEST(MuxProgress, ReportsSendAndLogTheFraction)
    {
        auto [sender, receiver] = rt::broadcast<float>(4);
        std::optional<rt::BroadcastSender<float>> progress(std::move(sender));
        CapturedLog log;
        ASSERT_TRUE(report_progress(45.0, 90.0, progress));
        EXPECT_EQ(log.count("Progress with muxing: 50.00% (45.00s / 90.00s)"), 1u);
        auto got = receiver.try_recv();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(std::get<float>(*got), 0.5f);

        ASSERT_TRUE(report_progress(1.0, 0.0, progress));
        got = receiver.try_recv();
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(std::isinf(std::get<float>(*got)));

        // Without a receiver the report ends the muxing.
        {
            auto dropped = std::move(receiver);
        }
        auto closed = report_progress(1.0, 2.0, progress);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().to_string(), "channel closed");
    }

}
}
