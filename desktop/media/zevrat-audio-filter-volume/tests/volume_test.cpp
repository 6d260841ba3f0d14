/*
 * Runs the filter over a fake inner source and compares gains, delivered values and passed-through
 * results. The fake is driven by its public fields, which a test may change between reads, so one
 * filter can meet an end, an error and fresh audio in turn. The destination is prefilled with 5.0,
 * a value the fake does not write by default, which shows what a read left untouched.
 */
#include <zevrat/audio_filter_volume/volume.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace zevrat;
using namespace zevrat::audio_filter;
using zevrat::audio_filter_volume::VolumeAudioFilter;

namespace {

// Writes `frames` frames of `value`, or ends, or fails, as told.
class FixedSource final : public AudioSource {
public:
    Result<void> seek(std::int64_t position) override
    {
        last_seek = position;
        return {};
    }
    Result<Read> read(std::uint64_t channels, std::span<float> destination) override
    {
        // Checked before `ended`, so a test can set `fail` while `ended` is still true and get the
        // error.
        if (fail)
            return Error("inner failed");
        if (ended)
            return End {};
        for (std::uint64_t i = 0; i < frames * channels; ++i)
            destination[i] = value;
        // The nonzero start differs from the default in `Samples`, so a filter that rebuilt the
        // result and lost the start would be noticed.
        return Samples { 7, frames };
    }

    float value { 0.3f };
    std::uint64_t frames { 4 };
    bool ended { false };
    bool fail { false };
    // -1 tells "no seek yet" from a seek to 0.
    std::int64_t last_seek { -1 };
};

TEST(VolumeAudioFilter, GainFromVolume)
{
    struct Case {
        float volume;
        float gain;
    };
    // The last case is a fractional power: 10^(-3 / 10) = 10^-0.3, about 0.501187.
    constexpr Case cases[] = { { 0.0f, 1.0f }, { -10.0f, 0.1f }, { 10.0f, 10.0f }, { -20.0f, 0.01f }, { -3.0f, 0.501187f } };
    auto source = std::make_shared<FixedSource>();
    VolumeAudioFilter filter(source);
    EXPECT_EQ(filter.gain(), 1.0f);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_NEAR(filter.set_volume(c.volume), c.gain, 1e-6f);
    }
}

// Values are scaled in place unless the gain is within a thousandth of 1; the
// last values of the destination, beyond what the source wrote, stay as they
// were.
TEST(VolumeAudioFilter, ScalesDeliveredValuesOnly)
{
    struct Case {
        char const* name;
        float volume;
        float expected;
    };
    float const value = 0.3f;
    // The gain formula inverted: 10 * log10(1.0009) is about 0.0039, which `set_volume` turns back
    // into roughly 1.0009, inside the band that skips multiplying.
    float const near_unity = 10.0f * std::log10(1.0009f);
    Case const cases[] = {
        { "volume 0 leaves values bit for bit", 0.0f, value },
        { "gain 1.0009 does not multiply", near_unity, value },
        { "volume -20 multiplies by 0.01", -20.0f, value * std::pow(10.0f, -2.0f) },
        { "volume +10 is not clipped", 10.0f, value * 10.0f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<FixedSource>();
        VolumeAudioFilter filter(source);
        filter.set_volume(c.volume);
        // Two values more than the 4 x 2 = 8 the source writes, to catch scaling past the
        // delivered frames.
        std::vector<float> out(10, 5.0f);
        auto read = filter.read(2, out);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 7, 4 }));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], c.expected) << i;
        EXPECT_EQ(out[8], 5.0f);
        EXPECT_EQ(out[9], 5.0f);
    }
}

TEST(VolumeAudioFilter, PassesEndErrorsAndSeeks)
{
    auto source = std::make_shared<FixedSource>();
    VolumeAudioFilter filter(source);
    filter.set_volume(-20.0f);
    std::vector<float> out(8, 5.0f);

    source->ended = true;
    auto end = filter.read(1, out);
    ASSERT_TRUE(end);
    EXPECT_TRUE(std::holds_alternative<End>(*end));
    // With the gain at 0.01, scaling on an end would have left 0.05 here.
    EXPECT_EQ(out[0], 5.0f);

    source->fail = true;
    EXPECT_EQ(filter.read(1, out).error().message(), "inner failed");

    ASSERT_TRUE(filter.seek(480));
    EXPECT_EQ(source->last_seek, 480);

    // A NaN gain multiplies like any other.
    source->fail = false;
    source->ended = false;
    filter.set_volume(std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(filter.read(1, out));
    EXPECT_TRUE(std::isnan(out[0]));
}

}
