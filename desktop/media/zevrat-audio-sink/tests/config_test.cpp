/*
 * Checks how a stream configuration is picked from a device's listed ranges, how float samples
 * become each integer or float format, and how the fake device drives a stream's callback. The
 * selection tests feed hand-made ranges to a fake device, run the search and compare the result,
 * the number of listings or the captured log. The fake counts its listings and can fail a chosen
 * one, which makes the order and length of the search visible. The conversion tests are plain
 * calls without a device.
 */
#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/fake_device.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::audio_sink;

namespace {

using F = SampleFormat;

// The order of preference: format first, then stereo before mono, 44100 Hz
// before 48000 Hz before the range's highest rate, then any channel count.
TEST(OutputConfig, ChoosesByTheOrderOfPreference)
{
    struct Case {
        char const* name;
        // Each range reads channels, lowest rate, highest rate, format; both rate bounds are
        // inclusive, as the ranges with equal bounds need.
        std::vector<ConfigRange> ranges;
        StreamConfig config;
        SampleFormat format;
    };
    // Rate outranks the choice between stereo and mono, and format outranks both. So mono F32 at
    // 96000 beats stereo I16 at 48000, while within F32 mono at 48000 beats stereo at 96000.
    Case const cases[] = {
        { "float before integers", { { 2, 44100, 48000, F::I16 }, { 2, 44100, 48000, F::F32 } }, { 2, 44100 }, F::F32 },
        { "highest rate when neither common one fits", { { 2, 96000, 96000, F::F32 } }, { 2, 96000 }, F::F32 },
        { "any channel count at 44100", { { 6, 8000, 192000, F::F32 } }, { 6, 44100 }, F::F32 },
        { "only 16-bit stereo", { { 2, 48000, 48000, F::I16 } }, { 2, 48000 }, F::I16 },
        { "format before channels", { { 1, 96000, 96000, F::F32 }, { 2, 48000, 48000, F::I16 } }, { 1, 96000 }, F::F32 },
        { "mono at 48000 before stereo at the highest rate",
            { { 2, 96000, 96000, F::F32 }, { 1, 48000, 48000, F::F32 } }, { 1, 48000 }, F::F32 },
        { "first qualifying range in the device's order", { { 2, 8000, 44100, F::U8 }, { 2, 44100, 96000, F::U8 } },
            { 2, 44100 }, F::U8 },
        { "64-bit unsigned before doubles", { { 2, 48000, 48000, F::F64 }, { 2, 48000, 48000, F::U64 } }, { 2, 48000 },
            F::U64 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.ranges);
        auto chosen = choose_output_config(device);
        // A failed assertion leaves the whole test, so the cases after it do not run; the trace
        // names the one that stopped it.
        ASSERT_TRUE(chosen) << chosen.error().to_string();
        EXPECT_EQ(chosen->config, c.config);
        EXPECT_EQ(chosen->format, c.format);
    }
}

// Each pass asks the device afresh; a failed listing ends the search at
// once with its error.
TEST(OutputConfig, ListingFailuresEndTheSearch)
{
    FakeDevice device({ { 2, 96000, 96000, F::I16 } });
    auto const probe = choose_output_config(device);
    ASSERT_TRUE(probe);
    // F32, I32 and U32 take nine passes each before I16 finds its range in
    // the fifth.
    EXPECT_EQ(device.listings, 9 * 3 + 5);

    FakeDevice failing({ { 2, 96000, 96000, F::I16 } });
    // Listing 12 is the third pass of the second format, well before the 32nd, where the same
    // range would be found. Success here would mean that the search had carried on past the error.
    failing.fail_listing_at = 12;
    auto const failed = choose_output_config(failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "fake listing failed");
    EXPECT_EQ(failing.listings, 12);
}

TEST(OutputConfig, NothingSuitableDumpsTheRanges)
{
    test_support::CapturedLog log;
    FakeDevice empty({});
    auto const none = choose_output_config(empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "No suitable audio output configuration found");
    // Compared before the second search below, so the log holds the lines of one search. With no
    // ranges to dump, the heading stands alone.
    EXPECT_EQ(log.lines(),
        std::vector<std::string> {
            "WARN zevrat_audio_sink::sink: No suitable audio output configuration found. Dumping supported configs:" });
    // The last listing failing replaces the error.
    FakeDevice failing_dump({});
    // Ten formats at nine passes each use up 90 listings, so the 91st is the one made for the
    // dump.
    failing_dump.fail_listing_at = 9 * 10 + 1;
    EXPECT_EQ(choose_output_config(failing_dump).error().to_string(), "fake listing failed");
}

TEST(OutputConfig, LogsTheChoice)
{
    test_support::CapturedLog log;
    FakeDevice device({ { 2, 48000, 48000, F::I16 } });
    ASSERT_TRUE(choose_output_config(device));
    // This pins the printed form of the configuration and the format as well as the choice.
    EXPECT_TRUE(log.contains("INFO zevrat_audio_sink::sink: Using audio output configuration: StreamConfig { channels: 2, "
                             "rate: 48000, buffer_size: Default } with format: I16"));
}

TEST(SampleConversion, ScalesTruncatesAndClamps)
{
    EXPECT_EQ(convert_sample<std::int16_t>(0.5f), 16384);
    EXPECT_EQ(convert_sample<std::int16_t>(-1.0f), -32768);
    EXPECT_EQ(convert_sample<std::int16_t>(1.0f), 32767);
    // 0.99999 * 32768 is about 32767.67, which truncation brings to 32767 without the clamp; 1.0
    // gives 32768 and needs it.
    EXPECT_EQ(convert_sample<std::int16_t>(0.99999f), 32767);
    EXPECT_EQ(convert_sample<std::int16_t>(-0.00002f), 0); // toward zero
    EXPECT_EQ(convert_sample<std::int8_t>(1.0f), 127);
    EXPECT_EQ(convert_sample<std::int8_t>(-1.0f), -128);
    EXPECT_EQ(convert_sample<std::uint8_t>(1.0f), 255);
    EXPECT_EQ(convert_sample<std::uint8_t>(-1.0f), 0);
    // Unsigned formats are centred on half their range, so zero maps to 128 here and -1.0 to 0.
    EXPECT_EQ(convert_sample<std::uint8_t>(0.0f), 128);
    EXPECT_EQ(convert_sample<std::uint16_t>(0.0f), 32768);
    EXPECT_EQ(convert_sample<std::int32_t>(2.0f), 2147483647);
    EXPECT_EQ(convert_sample<std::int64_t>(1.0f), 9223372036854775807LL);
    EXPECT_EQ(convert_sample<std::int64_t>(-1.0f), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(convert_sample<std::uint64_t>(0.0f), 9223372036854775808ULL);
    EXPECT_EQ(convert_sample<std::int32_t>(std::nanf("")), 0);
    // NaN becomes the format's silence: zero when signed, the midpoint when unsigned.
    EXPECT_EQ(convert_sample<std::uint32_t>(std::nanf("")), 2147483648u);
    EXPECT_EQ(convert_sample<double>(0.25f), 0.25);
    EXPECT_EQ(convert_sample<float>(-0.75f), -0.75f);

    EXPECT_EQ(silence<std::uint8_t>(), 128);
    EXPECT_EQ(silence<std::uint32_t>(), 2147483648u);
    EXPECT_EQ(silence<std::int16_t>(), 0);
    EXPECT_EQ(silence<float>(), 0.0f);
}

// The fake runs the callback the way a device thread would, on the buffer
// type of the stream it built.
TEST(FakeDevice, RunsTheBuiltStreamsCallback)
{
    auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> { { 2, 48000, 48000, F::I16 } });
    std::vector<std::string> errors;
    auto stream = device->build_output_stream({ 2, 48000 }, F::I16,
        [](OutputBuffer const& buffer) {
            auto values = buffer.as<std::int16_t>();
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<std::int16_t>(i);
        },
        [&](std::string const& message) { errors.push_back(message); });
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    // The pulled type has to match the I16 the stream was built with, since the callback writes
    // through a view of that type.
    EXPECT_EQ(device->pull<std::int16_t>(4), (std::vector<std::int16_t> { 0, 1, 2, 3 }));
    device->raise_stream_error("device unplugged");
    EXPECT_EQ(errors, std::vector<std::string> { "device unplugged" });
    // Drops the stream held inside the result, while the device lives on to report that it is
    // gone.
    stream->reset();
    EXPECT_FALSE(device->stream_alive);
}

}
