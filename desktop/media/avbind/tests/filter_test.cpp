#include <zevrat/avbind/channel_layout.hpp>
#include <zevrat/avbind/filter.hpp>
#include <zevrat/avbind/software.hpp>

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

using namespace zevrat::avbind;

namespace {

constexpr Sample f32 = Sample::packed(Sample::Kind::F32);

// A packed float frame of `samples` per channel, every value `value`.
frame::Audio audio_frame(int samples, int channels, int rate, float value)
{
    auto frame = frame::Audio::create(f32, samples, ChannelLayout::default_for(channels));
    frame.set_rate(rate);
    auto* values = reinterpret_cast<float*>(frame.plane(0).data());
    for (int i = 0; i < samples * channels; ++i)
        values[i] = value;
    return frame;
}

TEST(AvbindChannelLayout, DefaultsAndDescriptions)
{
    auto const stereo = ChannelLayout::default_for(2);
    EXPECT_EQ(stereo.order(), AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(stereo.channels(), 2);
    EXPECT_EQ(stereo.description().value(), "stereo");

    // Eighteen channels have no short name: the description runs past the
    // first 64-byte buffer and comes out whole, without trailing NULs.
    auto const many = ChannelLayout::from_mask(0x3ffff);
    auto const text = many.description().value();
    EXPECT_GT(text.size(), 63u);
    EXPECT_EQ(text, "18 channels (FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR+TC+TFL+TFC+TFR+TBL+TBC+TBR)");
    EXPECT_EQ(text.find('\0'), std::string::npos);

    auto copy = many;
    EXPECT_EQ(copy, many);
    copy = stereo;
    EXPECT_EQ(copy.channels(), 2);
}

class AvbindGraph : public ::testing::Test {
protected:
    // Builds abuffer "in" -> `chain` -> abuffersink "out" in the usual order.
    Result<void> build(std::string_view chain, unsigned frame_size)
    {
        auto abuffer = filter::find("abuffer");
        auto abuffersink = filter::find("abuffersink");
        if (!abuffer || !abuffersink)
            return Error::of(ErrorKind::FilterNotFound);
        ZV_TRY(source, graph.add(*abuffer, "in", "time_base=1/48000:sample_rate=48000:sample_fmt=flt:channel_layout=stereo"));
        ZV_TRY(sink, graph.add(*abuffersink, "out", ""));
        sink->set_sample_format(f32);
        sink->set_sample_rate(48000);
        sink->set_channel_layout(ChannelLayout::default_for(2));
        ZV_TRY(auto parser, graph.output("in", 0));
        ZV_TRY_VOID(parser.input("out", 0));
        ZV_TRY_VOID(parser.parse(chain));
        ZV_TRY_VOID(graph.validate());
        sink->set_frame_size(frame_size);
        return {};
    }

    filter::Graph graph;
    std::optional<filter::Context> source;
    std::optional<filter::Context> sink;
};

// The sink re-cuts whatever arrives into frames of the set size: nothing
// before enough has come (Again), whole frames while it lasts, and the rest
// followed by Eof once the source is flushed.
TEST_F(AvbindGraph, SinkDeliversFixedSizeFramesThenAgainAndEof)
{
    ASSERT_TRUE(build("anull", 1024));
    auto out = frame::Audio::empty();
    EXPECT_TRUE(sink->frame(out).error().is(ErrorKind::Again));

    for (int i = 0; i < 5; ++i) {
        auto in = audio_frame(441, 2, 48000, 0.25f);
        ASSERT_TRUE(source->add(in));
        EXPECT_FALSE(in.has_buffer()); // the graph took the data
    }
    // 2205 samples: two whole frames.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sink->frame(out)) << i;
        EXPECT_EQ(out.samples(), 1024);
        EXPECT_EQ(out.channels(), 2);
        EXPECT_EQ(out.format(), f32);
        EXPECT_EQ(reinterpret_cast<float const*>(out.plane(0).data())[2047], 0.25f);
        out.unref();
    }
    EXPECT_TRUE(sink->frame(out).error().is(ErrorKind::Again));

    ASSERT_TRUE(source->flush());
    ASSERT_TRUE(sink->frame(out));
    EXPECT_EQ(out.samples(), 2205 - 2048);
    out.unref();
    EXPECT_TRUE(sink->frame(out).error().is(ErrorKind::Eof));
}

// The sink's options are enforced: a mono sink behind a stereo source gets
// mono frames, so the layout option was taken.
TEST_F(AvbindGraph, SinkOptionsShapeTheOutput)
{
    auto abuffer = filter::find("abuffer");
    auto abuffersink = filter::find("abuffersink");
    ASSERT_TRUE(abuffer && abuffersink);
    auto in_context = graph.add(*abuffer, "in", "time_base=1/44100:sample_rate=44100:sample_fmt=flt:channel_layout=stereo");
    ASSERT_TRUE(in_context);
    auto out_context = graph.add(*abuffersink, "out", "");
    ASSERT_TRUE(out_context);
    out_context->set_sample_format(Sample::packed(Sample::Kind::I16));
    out_context->set_sample_rate(48000);
    out_context->set_channel_layout(ChannelLayout::default_for(1));
    auto parser = graph.output("in", 0);
    ASSERT_TRUE(parser);
    ASSERT_TRUE(parser->input("out", 0));
    ASSERT_TRUE(parser->parse("anull"));
    ASSERT_TRUE(graph.validate());

    auto in = audio_frame(4410, 2, 44100, 0.5f);
    ASSERT_TRUE(in_context->add(in));
    ASSERT_TRUE(in_context->flush());
    auto out = frame::Audio::empty();
    ASSERT_TRUE(out_context->frame(out));
    EXPECT_EQ(out.channels(), 1);
    EXPECT_EQ(out.rate(), 48000);
    EXPECT_EQ(out.format(), Sample::packed(Sample::Kind::I16));
}

TEST_F(AvbindGraph, ParserErrors)
{
    auto abuffer = filter::find("abuffer");
    ASSERT_TRUE(abuffer);
    EXPECT_FALSE(filter::find("no-such-filter"));
    EXPECT_TRUE(graph.output("never-added", 0).error().is(ErrorKind::InvalidData));

    ASSERT_TRUE(graph.add(*abuffer, "in", "time_base=1/48000:sample_rate=48000:sample_fmt=flt:channel_layout=stereo"));
    auto parser = graph.output("in", 0);
    ASSERT_TRUE(parser);
    EXPECT_TRUE(parser->input("missing", 0).error().is(ErrorKind::InvalidData));
    // A chain FFmpeg rejects returns its error; the lists are freed all the
    // same (the sanitizer tree would see them leak).
    auto rejected = parser->parse("no_such_filter_name");
    ASSERT_FALSE(rejected);
    EXPECT_FALSE(rejected.error().is(ErrorKind::Again));

    // Names and chains with a NUL are refused before FFmpeg sees them.
    using namespace std::string_literals;
    EXPECT_EQ(graph.add(*abuffer, "in\0x"s, "").error().errno_value(), EINVAL);
}

TEST(AvbindResampler, ConvertsIntoAFreshFrameAndReportsDelay)
{
    auto resampler = resampling::Context::get(
        { f32, ChannelLayout::default_for(1), 44100 }, { f32, ChannelLayout::default_for(2), 48000 });
    ASSERT_TRUE(resampler);
    auto in = audio_frame(1024, 1, 44100, 0.5f);
    auto out = frame::Audio::empty();
    auto delay = resampler->run(in, out);
    ASSERT_TRUE(delay);
    EXPECT_EQ(out.rate(), 48000);
    EXPECT_EQ(out.channels(), 2);
    EXPECT_EQ(out.format(), f32);
    EXPECT_GT(out.samples(), 0);
    EXPECT_LE(out.samples(), 1024);
    // The filter keeps a tail back: less than a second.
    ASSERT_TRUE(delay->has_value());
    EXPECT_EQ((*delay)->seconds, 0);
    EXPECT_GT((*delay)->input, 0);
    EXPECT_GT((*delay)->output, 0);

    // A frame of another rate than the resampler was made for is refused.
    auto other = audio_frame(1024, 1, 32000, 0.5f);
    auto out2 = frame::Audio::empty();
    EXPECT_FALSE(resampler->run(other, out2));
}

TEST(AvbindScaler, RefusesFramesOfAnotherShape)
{
    auto scaler = scaling::Context::get({ Pixel::BGRA, 1280, 720 }, { Pixel::YUV420P, 640, 360 }, scaling::point);
    ASSERT_TRUE(scaler);

    auto make = [](Pixel format, int width, int height) {
        auto frame = frame::Video::empty();
        frame.raw()->format = to_ffmpeg(format);
        frame.raw()->width = width;
        frame.raw()->height = height;
        EXPECT_EQ(av_frame_get_buffer(frame.raw(), 32), 0);
        return frame;
    };
    auto big = make(Pixel::BGRA, 1920, 1080);
    auto out = frame::Video::empty();
    EXPECT_TRUE(scaler->run(big, out).error().is(ErrorKind::InputChanged));

    auto right = make(Pixel::BGRA, 1280, 720);
    std::memset(right.plane(0).data(), 0xff, right.plane(0).size());
    auto wrong_out = make(Pixel::YUV420P, 320, 180);
    EXPECT_TRUE(scaler->run(right, wrong_out).error().is(ErrorKind::OutputChanged));

    ASSERT_TRUE(scaler->run(right, out));
    EXPECT_EQ(out.width(), 640u);
    EXPECT_EQ(out.format(), Pixel::YUV420P);
    EXPECT_EQ(out.planes(), 3);
    EXPECT_EQ(out.plane(1).size(), static_cast<std::size_t>(out.line_size(1)) * 180);
    EXPECT_EQ(out.plane(0)[0], 235); // white in limited-range luma

    // Formats the scaler cannot take are refused, not passed on to abort inside it.
    for (auto format : { Pixel::None, Pixel::VAAPI })
        EXPECT_TRUE(scaling::Context::get({ format, 64, 64 }, { Pixel::RGBA, 1, 1 }, scaling::point)
                        .error()
                        .is(ErrorKind::InvalidData));
}

}
