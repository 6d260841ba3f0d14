#include <zevrat/audio_buffer/buffer.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace zevrat;
using namespace zevrat::audio_buffer;

namespace {

// `frames` frames of `channels` channels counting up from `first` by 1e-4,
// so that every value is told apart and its order shows.
std::vector<float> ramp(std::size_t frames, std::uint32_t channels, float first = 0.0f)
{
    std::vector<float> values(frames * channels);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = first + static_cast<float>(i / channels) * 1e-4f;
    return values;
}

TEST(AudioBuffer, ReadsNothingBeforeTheFirstPush)
{
    AudioBufferState state(48000, 2);
    std::vector<float> out(16, 7.0f);
    EXPECT_EQ(state.read(out).value(), 0u);
    EXPECT_EQ(out, std::vector<float>(16, 7.0f));
    EXPECT_EQ(state.pipeline(), nullptr);
}

// The pipeline is built from the first push: its config names the pushed
// rate and channels, and its source describes the resampler's output.
TEST(AudioBuffer, BuildsThePipelineFromTheFirstPush)
{
    AudioBufferState state(48000, 2);
    auto const mono = ramp(441, 1);
    ASSERT_TRUE(state.push(mono, 1, 44100));
    ASSERT_NE(state.pipeline(), nullptr);
    EXPECT_EQ(state.pipeline()->config(), (PipelineConfig { 44100, 1, 48000, 2 }));
    EXPECT_EQ(state.pipeline()->source_arguments(),
        "time_base=1/48000:sample_rate=48000:sample_fmt=flt:channel_layout=stereo");

    // Nothing comes out until 1024 samples per channel are complete.
    std::vector<float> out(4096);
    EXPECT_EQ(state.read(out).value(), 0u);
    int pushes = 1;
    std::size_t read = 0;
    while (read == 0 && pushes < 10) {
        ASSERT_TRUE(state.push(mono, 1, 44100));
        ++pushes;
        read = state.read(out).value();
    }
    // 441 samples at 44100 Hz make 480 at 48000 Hz: the third push completes
    // the first frame, less what the resampler's filter holds back.
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(read, 2048u);
    EXPECT_EQ(out[0], out[1]); // mono spread to both channels
}

// One stereo frame of 2048 values read 960 at a time: 960, 960 and the last
// 128, with the rest of the destination untouched.
TEST(AudioBuffer, HandsOutAFrameInPieces)
{
    AudioBufferState state(48000, 2);
    auto const values = ramp(1024, 2, 0.1f);
    ASSERT_TRUE(state.push(values, 2, 48000));

    std::vector<float> collected;
    for (std::size_t expected : { 960u, 960u, 128u }) {
        std::vector<float> out(960, -5.0f);
        auto read = state.read(out);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
        collected.insert(collected.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*read));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(*read), out.end(), [](float v) { return v == -5.0f; }));
    }
    ASSERT_EQ(collected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR(collected[i], values[i], 1e-6f) << i;
    std::vector<float> out(960);
    EXPECT_EQ(state.read(out).value(), 0u);
}

// A destination exactly one frame long gets the frame whole; the next frame
// is taken in and waits for the next read.
TEST(AudioBuffer, ADestinationOfOneFrameTakesItWhole)
{
    AudioBufferState state(48000, 1);
    ASSERT_TRUE(state.push(ramp(2048, 1), 1, 48000));
    std::vector<float> out(1024);
    EXPECT_EQ(state.read(out).value(), 1024u);
    EXPECT_NEAR(out[1023], 1023 * 1e-4f, 1e-6f);
    EXPECT_EQ(state.read(out).value(), 1024u);
    EXPECT_NEAR(out[0], 1024 * 1e-4f, 1e-6f);
    EXPECT_EQ(state.read(out).value(), 0u);
}

// Audio of another rate than the first is refused by the resampler and the
// pipeline stays as it was: the first rate is accepted again afterwards.
TEST(AudioBuffer, RefusesAnotherRateAndKeepsThePipeline)
{
    AudioBufferState state(48000, 2);
    ASSERT_TRUE(state.push(ramp(480, 2), 2, 48000));
    auto refused = state.push(ramp(441, 2), 2, 44100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unable to resample audio");
    ASSERT_NE(refused.error().cause(), nullptr);
    EXPECT_EQ(refused.error().cause()->message(), "AvbindError(InputChanged:-1668179713)");
    EXPECT_EQ(state.pipeline()->config(), (PipelineConfig { 48000, 2, 48000, 2 }));
    EXPECT_TRUE(state.push(ramp(480, 2), 2, 48000));
}

TEST(AudioBuffer, PeakOfAReceivedFrame)
{
    PipelineSample sample { { 0.25f, -0.75f, 0.5f }, 1, 3, 48000 };
    EXPECT_EQ(sample.peak(), 0.75f);
    EXPECT_EQ(PipelineSample {}.peak(), 0.0f);
}

}
