/*
 * Runs `mux` end to end on media made for the test, then judges the output by probing its streams,
 * decoding its pictures again or locating flashes and beeps in it. Tests on the shared fixture
 * start from the same three-second clip and tone, so their expected counts and durations follow
 * from three seconds less the offset. The still-screen test makes its own sources, because it
 * needs pictures at uneven times. The progress test needs no media and drives `report_progress`
 * through a broadcast channel.
 */
#include <zevrat/muxer/muxer.hpp>

#include <zevrat/decode/decoder.hpp>

#include <zevrat/media_test_support/cues.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zevrat::muxer {
namespace {

    using media_test_support::beep_times;
    using media_test_support::flash_times;
    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::probe;
    using media_test_support::sine_source;
    using test_support::CapturedLog;
    using test_support::TempDir;

    // The probe's JSON carries times as strings, so the value is fetched as text and then parsed;
    // asking the JSON library for a double directly would throw on a string.
    double number(nlohmann::json const& value)
    {
        return std::stod(value.get<std::string>());
    }

    // GoogleTest builds a new fixture for each test, so every `TEST_F` gets its own directory and
    // freshly encoded sources, and no output can leak from one test into another.
    class Mux : public ::testing::Test {
    protected:
        void SetUp() override
        {
            make_media(video_path, picture_source(3.0, 160, 120) + " -c:v libx264 -preset ultrafast");
            make_media(audio_path, sine_source(3.0));
        }

        // Must stay declared before the two paths: members are initialised in declaration order
        // and both paths are built from `dir.path()`.
        TempDir dir { "muxer" };
        std::filesystem::path const video_path = dir.path() / "camera.mp4";
        std::filesystem::path const audio_path = dir.path() / "mic.wav";
    };

    // Pictures come out of the decoder as RGBA, so the encoder converts them
    // and says so once.
    TEST_F(Mux, AudioAndVideoBecomeOneFile)
    {
        // Has to exist before `mux` is called, since the counts below are of lines logged during
        // that call.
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
        // Three seconds at 30 pictures a second. The probe gives this count and the sample rate as
        // strings but the channel count as a number, hence the mixed quoting.
        EXPECT_EQ(probed["streams"][0]["nb_frames"], "90");
        EXPECT_EQ(probed["streams"][1]["codec_name"], "aac");
        EXPECT_EQ(probed["streams"][1]["channels"], 2);
        EXPECT_EQ(probed["streams"][1]["sample_rate"], "48000");
        // AAC codes sound in frames of 1024 samples, about 21 ms at 48 kHz, so the length need not
        // be exactly 3 s; the tolerance leaves room for a few such frames.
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
        // One second is left after the offset of 2.0, so 30 of the 90 pictures remain.
        EXPECT_EQ(probed["streams"][0]["nb_frames"], "30");
        // Times are counted from the offset: the picture at 2.0 s in the source is at 0 in the
        // output.
        EXPECT_NEAR(number(probed["streams"][0]["start_time"]), 0.0, 1e-3);
    }

    // Every picture of the source from the offset on, read back as RGBA and
    // tightly packed.
    std::vector<std::vector<std::uint8_t>> pictures(std::filesystem::path const& file, double from)
    {
        auto decoder = decode::create_decoder({ .path = file }).value();
        std::vector<std::vector<std::uint8_t>> found;
        for (;;) {
            auto read = decoder->read().value();
            if (std::holds_alternative<decode::output::End>(read))
                return found;
            auto const* video = std::get_if<decode::output::Video>(&read);
            if (!video)
                continue;
            auto const& sample = *video->sample;
            // The microsecond of slack keeps a picture whose time rounds to just under `from`; it
            // is far too small to let in the one before, 33 ms earlier at 30 pictures a second.
            if (time::to_seconds(sample.time()) < from - 1e-6)
                continue;
            auto const view = sample.view();
            std::vector<std::uint8_t> packed;
            for (std::uint32_t y = 0; y < sample.height(); ++y) {
                // Rows are stepped by `bytes_per_row`, which may exceed the visible width, while
                // only width * 4 bytes are copied (640 for 160 pixels). Without this, padding
                // would enter the comparison.
                auto const* row = reinterpret_cast<std::uint8_t const*>(view.planes[0].data.data())
                    + std::size_t(y) * view.planes[0].bytes_per_row;
                packed.insert(packed.end(), row, row + std::size_t(sample.width()) * 4);
            }
            found.push_back(std::move(packed));
        }
    }

    // Mean absolute difference per byte, alpha included, on a scale of 0 to 255. `a` must not be
    // empty and `b` must be at least as long, because `b` is indexed by `a`'s length.
    double mean_difference(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b)
    {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += std::abs(int(a[i]) - int(b[i]));
        return sum / double(a.size());
    }

    // Each picture of the file is its source picture from the offset on, in
    // order, with its colours (a swapped or shifted chroma plane, or a picture
    // lost or repeated, would be far off), and the file has as many as the
    // source has from there.
    TEST_F(Mux, PicturesAreTheSourcesFromTheOffsetInOrder)
    {
        auto const out = dir.path() / "direct.mp4";
        auto done = mux({ .output_path = out, .audio_input = MuxerInput { audio_path, 1.0 },
            .video_input = MuxerInput { video_path, 1.0 } });
        ASSERT_TRUE(done) << done.error().to_string();
        auto const source = pictures(video_path, 1.0);
        auto const written = pictures(out, 0.0);
        ASSERT_EQ(written.size(), source.size());
        // 90 pictures less the 30 of the first second. It also stops the equality above from
        // passing on two empty lists.
        ASSERT_EQ(source.size(), 60u);
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(written[i].size(), source[i].size());
            double const same = mean_difference(written[i], source[i]);
            EXPECT_LT(same, 1.5);
            // Being close to the right picture proves little if neighbours look alike, so the next
            // source picture must be clearly further away: with `same` at 0.8, it must differ by
            // more than 1.8. The last picture has no successor to compare with.
            if (i + 1 < source.size())
                EXPECT_GT(mean_difference(written[i], source[i + 1]), same + 1.0);
        }
    }

    // A still screen's file holds a picture only where the screen changed:
    // black at 0, grey from 0.2 s, and a white flash at 0.9, 1.7 and 2.5 s
    // while the microphone's file beeps. Exported from 0.4 s, the screen file
    // starts with the grey picture that was on screen there, and flashes and
    // beeps keep their places from the offset (the sound's cut falls inside
    // one of the decoder's chunks).
    TEST(MuxOffset, EachFileStartsAtItsOffsetOnAStillScreen)
    {
        TempDir dir { "muxer-offset" };
        auto const screen = dir.path() / "screen.mp4";
        auto const microphone = dir.path() / "mic.wav";
        // True for 0.1 s out of every 0.8 s, from 0.9 s on. The `gte` factor is needed because at
        // t = 0.1 the `mod` term alone would already be below 0.1 and give an early flash. Picture
        // and sound share the expression, so they coincide in the sources.
        std::string const flashing = "gte(t,0.9)*lt(mod(t-0.9,0.8),0.1)";
        make_media(screen,
            "-f lavfi -i color=c=black:s=160x120:r=60:d=3 -vf \"drawbox=c=0x404040:t=fill:enable='gte(t,0.2)',"
            "drawbox=c=white:t=fill:enable='"
                + flashing + "',mpdecimate\" -fps_mode vfr -c:v libx264 -preset ultrafast");
        make_media(microphone, "-f lavfi -i \"aevalsrc='0.8*sin(2*PI*1000*t)*" + flashing + "':s=48000:d=3\"");
        // One black picture, one grey, and an on and an off for each of three flashes make 8. More
        // would mean that the source is not sparse and the test no longer covers a still screen.
        ASSERT_LE(std::stoi(probe(screen, "-count_frames -show_streams")["streams"][0]["nb_read_frames"].get<std::string>()), 8);

        auto const screen_out = dir.path() / "screen-out.mp4";
        auto const microphone_out = dir.path() / "mic-out.wav";
        ASSERT_TRUE(mux({ .output_path = screen_out, .video_input = MuxerInput { screen, 0.4 } }));
        ASSERT_TRUE(mux({ .output_path = microphone_out, .audio_input = MuxerInput { microphone, 0.4 } }));

        auto const written = pictures(screen_out, 0.0);
        ASSERT_FALSE(written.empty());
        double grey = 0;
        // Steps by whole RGBA pixels and sums the red byte; 0x40 is 64, while a black start would
        // average near 0.
        for (std::size_t i = 0; i < written[0].size(); i += 4)
            grey += written[0][i];
        EXPECT_NEAR(grey / double(written[0].size() / 4), 64.0, 6.0);
        EXPECT_NEAR(number(probe(screen_out)["streams"][0]["start_time"]), 0.0, 1e-3);

        auto const flashes = flash_times(screen_out);
        auto const beeps = beep_times(microphone_out);
        ASSERT_EQ(flashes.size(), 3u);
        ASSERT_EQ(beeps.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // The first flash at 0.9 s less the offset of 0.4 gives 0.5, then 1.3 and 2.1.
            double const expected = 0.5 + 0.8 * double(i);
            EXPECT_NEAR(beeps[i], expected, 0.002);
            // Wider than for the beeps because a flash can only start on a picture, and pictures
            // are 16.7 ms apart at 60 a second.
            EXPECT_NEAR(flashes[i], expected, 0.02);
            EXPECT_NEAR(beeps[i] - flashes[i], 0.0, 0.02);
        }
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
        // `args` is a copy because the elements of an initializer list are const and could not be
        // moved from. Both input files exist, so the negative offset is the only ground for
        // refusal.
        for (auto args : { MuxerArgs { .output_path = out, .audio_input = MuxerInput { audio_path, -0.5 } },
                 MuxerArgs { .output_path = out, .video_input = MuxerInput { video_path, -0.5 } } }) {
            auto refused = mux(std::move(args));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().to_string(), "Start offset must be non-negative");
            // The refusal has to come before the output file is created.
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
        // 45 / 90 is exactly representable in a float, so plain equality is fine here.
        EXPECT_EQ(std::get<float>(*got), 0.5f);

        // A total of zero is not an error: the division yields infinity, which is sent like any
        // other fraction.
        ASSERT_TRUE(report_progress(1.0, 0.0, progress));
        got = receiver.try_recv();
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(std::isinf(std::get<float>(*got)));

        // Without a receiver the report ends the muxing.
        {
            // Moving the receiver into a local of this block destroys it at the closing brace,
            // which closes the channel while `progress` still holds its sender.
            auto dropped = std::move(receiver);
        }
        auto closed = report_progress(1.0, 2.0, progress);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().to_string(), "channel closed");
    }

}
}
