/*
 * Takes interleaved float audio, converts it to the configured output rate and channel count, and
 * hands it back in frames of a fixed size. `create` builds a resampler and a filter graph whose
 * two ends are named "in" and "out"; `send` resamples one push and feeds it to "in", and `receive`
 * takes finished frames from "out". The graph leaves the samples unchanged and serves to regroup
 * them, so one push may complete no frame or several, and `receive` has to be called until it
 * returns an empty optional.
 */
#include <zevrat/audio_buffer/pipeline.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zevrat::audio_buffer {

namespace {

    using avbind::ChannelLayout;
    using avbind::Sample;
    namespace frame = avbind::frame;

    constexpr Sample packed_f32 = Sample::packed(Sample::Kind::F32);

    // The error of an FFmpeg call under our message.
    Error failed(std::string message, avbind::Error const& cause)
    {
        return zevrat::Error(cause).context(std::move(message));
    }

}

float PipelineSample::peak() const
{
    // Starting from zero gives an empty sample a peak of 0. A NaN never replaces the running peak,
    // because `std::max` keeps its first argument when the comparison is false.
    float peak = 0.0f;
    for (float value : values)
        peak = std::max(peak, std::abs(value));
    return peak;
}

Result<Pipeline> Pipeline::create(PipelineConfig const& config)
{
    auto const output_layout = ChannelLayout::default_for(static_cast<int>(config.output_channels));
    ZV_TRY(auto resampler,
        avbind::resampling::Context::get(
            { packed_f32, ChannelLayout::default_for(static_cast<int>(config.input_channels)), config.input_sample_rate },
            { packed_f32, output_layout, config.output_sample_rate }));

    avbind::filter::Graph graph;
    ZV_TRY(auto layout_name, output_layout.description());
    // The source is fed after resampling, so it is described by the output rate and layout, with
    // one time-base tick per output sample.
    std::string arguments = fmt::format("time_base=1/{}:sample_rate={}:sample_fmt={}:channel_layout={}",
        config.output_sample_rate, config.output_sample_rate, packed_f32.ffmpeg_name(), layout_name);

    auto abuffer = avbind::filter::find("abuffer");
    if (!abuffer)
        return Error("Failed to find filter 'abuffer'");
    ZV_TRY_VOID(graph.add(*abuffer, "in", arguments));
    auto abuffersink = avbind::filter::find("abuffersink");
    if (!abuffersink)
        return Error("Failed to find filter 'abuffersink");
    ZV_TRY_VOID(graph.add(*abuffersink, "out", ""));

    auto out = graph.get("out");
    if (!out)
        return Error("Failed to get output filter 'abuffersink'");
    // These must be set before `validate` configures the graph, so that the sink accepts just the
    // format `receive` can copy.
    out->set_sample_format(packed_f32);
    out->set_channel_layout(output_layout);
    out->set_sample_rate(config.output_sample_rate);

    ZV_TRY(auto parser, graph.output("in", 0));
    ZV_TRY_VOID(parser.input("out", 0));
    ZV_TRY_VOID(parser.parse("anull"));
    ZV_TRY_VOID(graph.validate());

    out = graph.get("out");
    if (!out)
        return Error("Failed to get output filter");
    // The frame size belongs to the sink's configured link, so it can only be set once `validate`
    // has succeeded.
    out->set_frame_size(pipeline_frame_size);
    return Pipeline(config, std::move(resampler), std::move(graph), std::move(arguments));
}

Result<void> Pipeline::send(std::span<float const> values, std::uint32_t channels, std::uint32_t rate)
{
    // Only whole samples per channel count: 7 values in 2 channels give 3, and the last value is
    // dropped. The `max` keeps zero channels from dividing by zero.
    int const samples = static_cast<int>(values.size() / std::max<std::uint32_t>(channels, 1));
    auto input = frame::Audio::create(packed_f32, samples, ChannelLayout::default_for(static_cast<int>(channels)));
    input.set_rate(static_cast<int>(rate));
    // Packed samples keep all channels interleaved in plane 0, so one copy moves everything.
    if (samples > 0 && input.planes() > 0)
        std::memcpy(input.plane(0).data(), values.data(), static_cast<std::size_t>(samples) * channels * sizeof(float));

    // Room for what the resampler gives for this input, and a little of what
    // it held back before.
    double const ratio = static_cast<double>(m_config.output_sample_rate) / static_cast<double>(rate);
    std::uint64_t capacity = static_cast<std::uint64_t>(samples);
    // When the rate goes down, the input count is already room enough. Otherwise 480 samples from
    // 24000 to 48000 Hz get 2 x 480 + 10 = 970, capped at what an `int` can hold.
    if (ratio >= 1.0) {
        double const wanted = ratio * samples + 10.0;
        capacity = wanted >= static_cast<double>(std::numeric_limits<int>::max())
            ? static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : static_cast<std::uint64_t>(wanted);
    }
    auto output = frame::Audio::create(packed_f32, static_cast<int>(capacity),
        ChannelLayout::default_for(static_cast<int>(m_config.output_channels)));
    output.set_rate(static_cast<int>(m_config.output_sample_rate));

    auto converted = m_resampler.run(input, output);
    // A push at another rate than the configured one fails here, before the graph has received
    // anything, so earlier audio in it is unaffected.
    if (!converted)
        return failed("unable to resample audio", converted.error());

    auto source = m_graph.get("in");
    if (!source)
        return Error("Failed to get input filter 'abuffer'");
    auto added = source->add(output);
    if (!added)
        return failed("unable to send audio frame to filter", added.error());
    return {};
}

Result<std::optional<PipelineSample>> Pipeline::receive()
{
    auto sink = m_graph.get("out");
    if (!sink)
        return Error("Failed to get output filter 'abuffersink");
    auto taken = frame::Audio::empty();
    auto got = sink->frame(taken);
    if (!got) {
        // Both mean that no frame is ready, which is a normal result for the caller and not a
        // failure.
        if (got.error().is(avbind::ErrorKind::Again) || got.error().is(avbind::ErrorKind::Eof))
            return std::optional<PipelineSample>();
        return failed("unable to read audio frame from filter", got.error());
    }

    int const channels = taken.channels();
    if (channels < 1)
        return Error(fmt::format("Unsupported channel layout: {}", channels));
    // The copy below reads plane 0 as interleaved floats, so any other format has to be turned
    // away first.
    if (taken.format() != packed_f32)
        return Error("Unsupported format");
    std::size_t const count = static_cast<std::size_t>(taken.samples()) * static_cast<std::size_t>(channels);
    PipelineSample sample;
    sample.values.resize(count);
    std::memcpy(sample.values.data(), taken.plane(0).data(), count * sizeof(float));
    sample.channels = static_cast<std::uint32_t>(channels);
    sample.sample_count = static_cast<std::uint64_t>(taken.samples());
    sample.sample_rate = m_config.output_sample_rate;
    return std::optional<PipelineSample>(std::move(sample));
}

}
