#include <zevrat/audio_sink/fake_device.hpp>
#include <zevrat/audio_sink/output.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <deque>

using namespace zevrat;
using namespace zevrat::audio_sink;

namespace {

// A reader that hands out the values it holds, in order, and remembers how
// much it was asked for.
struct ScriptedReader {
    std::deque<float> values;
    std::vector<std::size_t> asked;
    bool fail { false };

    ReadSamples reader()
    {
        return [this](std::span<float> destination) -> Result<std::size_t> {
            asked.push_back(destination.size());
            if (fail)
                return Error("pipeline broke");
            std::size_t n = 0;
            while (n < destination.size() && !values.empty()) {
                destination[n++] = values.front();
                values.pop_front();
            }
            return n;
        };
    }
};

// Built on the fake device for each sample type: the filler plays the
// values it read, converted, and the type's silence after them.
TEST(OutputFiller, ConvertsOnTheDevicesSampleType)
{
    ScriptedReader script;
    auto device = std::make_shared<FakeDevice>(std::vector<ConfigRange> { { 2, 48000, 48000, SampleFormat::I16 } });
    auto chosen = choose_output_config(*device);
    ASSERT_TRUE(chosen);
    auto stream = device->build_output_stream(chosen->config, chosen->format, OutputFiller(script.reader()), {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());

    script.values = { 0.5f, -1.0f, 1.0f };
    EXPECT_EQ(device->pull<std::int16_t>(6), (std::vector<std::int16_t> { 16384, -32768, 32767, 0, 0, 0 }));
    // Before anything is pushed, and whenever the buffer runs dry: silence.
    EXPECT_EQ(device->pull<std::int16_t>(4), (std::vector<std::int16_t>(4, 0)));
}

TEST(OutputFiller, UnsignedSilenceAndFloatWidening)
{
    ScriptedReader script;
    OutputFiller filler(script.reader());
    std::vector<std::uint8_t> u8(4, 7);
    script.values = { 1.0f, -1.0f };
    filler.fill(std::span<std::uint8_t>(u8));
    EXPECT_EQ(u8, (std::vector<std::uint8_t> { 255, 0, 128, 128 }));

    std::vector<double> f64(2, 9.0);
    script.values = { 0.25f };
    filler.fill(std::span<double>(f64));
    EXPECT_EQ(f64, (std::vector<double> { 0.25, 0.0 }));
}

// The scratch buffer grows to the largest request and is then reused.
TEST(OutputFiller, ScratchGrowsOnceToTheLargestRequest)
{
    ScriptedReader script;
    OutputFiller filler(script.reader());
    EXPECT_EQ(filler.scratch_size(), 1024u);
    std::vector<float> big(1920), small(480);
    filler.fill(std::span<float>(big));
    EXPECT_EQ(filler.scratch_size(), 1920u);
    filler.fill(std::span<float>(small));
    EXPECT_EQ(filler.scratch_size(), 1920u);
    EXPECT_EQ(script.asked, (std::vector<std::size_t> { 1920, 480 }));
}

TEST(OutputFiller, AFailedReadPlaysSilenceAndIsLogged)
{
    test_support::CapturedLog log;
    ScriptedReader script;
    script.fail = true;
    OutputFiller filler(script.reader());
    std::vector<std::int32_t> out(3, 5);
    filler.fill(std::span<std::int32_t>(out));
    EXPECT_EQ(out, (std::vector<std::int32_t>(3, 0)));
    EXPECT_EQ(log.lines(),
        std::vector<std::string> {
            "ERROR zevrat_audio_sink::sink: error while reading samples for audio playback: pipeline broke" });
}

}
