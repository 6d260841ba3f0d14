/*
 * Turns timed float audio into the encoded packets of one stream in an output file. Each sample is
 * resampled, given a time relative to the recording's start, and passed through a filter graph
 * that changes no sound but cuts it into the frame sizes the encoder accepts; the frames are then
 * encoded and the packets written. The stream is created first, its final time base has to be read
 * back before packets are written, and flushing comes last. Sample times count in the configured
 * time base until the packets move to the stream's own.
 */
#include "audio.hpp"

#include "packets.hpp"

#include <zevrat/sample_avbind/sample_avbind.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <array>
#include <limits>

namespace zevrat::encode::ffmpeg {

namespace {

    constexpr char const* audio_target = "zevrat_encode::ffmpeg::audio";
    // Indexed by the quality setting, 0 to 2. The lookup uses at(), so a larger value throws
    // instead of reading past the table.
    constexpr std::array<std::int64_t, 3> audio_bit_rates { 50'000, 100'000, 180'000 };
    constexpr avbind::Sample packed_f32 = avbind::Sample::packed(avbind::Sample::Kind::F32);

    avbind::ChannelLayout layout(bool stereo)
    {
        return avbind::ChannelLayout::default_for(stereo ? 2 : 1);
    }

    // Keeps the FFmpeg error as the cause and puts the given message on top as context.
    Error failed(std::string message, avbind::Error cause)
    {
        return zevrat::Error(std::move(cause)).context(std::move(message));
    }

}

Result<AudioStream> AudioStream::create(AudioStreamConfig config, avbind::format::Output& output)
{
    bool const aac = config.format == EncoderAudioFormat::Aac;
    auto codec = avbind::codec::find_encoder(aac ? avbind::codec::Id::AAC : avbind::codec::Id::PCM_F32LE);
    if (!codec)
        return Error(fmt::format("Could not find codec for format {}", format_name(config.format)));
    auto encoder = codec->encoder();
    if (!encoder)
        return zevrat::Error(avbind::Error::of(avbind::ErrorKind::EncoderNotFound));
    ZV_TRY(auto context, avbind::codec::Context::new_with_codec(*encoder).encoder().audio());

    context.set_rate(static_cast<int>(config.input_sample_rate));
    // FFmpeg's AAC encoder takes float samples with a separate plane for each channel, while
    // 32-bit float PCM takes them interleaved.
    context.set_format(aac ? avbind::Sample::planar(avbind::Sample::Kind::F32) : packed_f32);
    context.set_channel_layout(layout(config.input_stereo));
    context.set_time_base(config.time_base);
    // Some containers, MP4 among them, keep the codec's setup data in the file header and not in
    // the packets. The flag must be set before the encoder is opened.
    if (config.global_header)
        context.set_flags(AV_CODEC_FLAG_GLOBAL_HEADER);
    context.set_bit_rate(audio_bit_rates.at(config.quality));
    ZV_TRY_VOID(context.open());

    // Format, layout and rate are read back from the opened encoder, so the resampler and the
    // graph's sink follow what it really settled on.
    AVCodecContext const* raw = context.raw();
    avbind::Sample const encoder_format = avbind::sample_from(raw->sample_fmt);
    avbind::ChannelLayout const encoder_layout(raw->ch_layout);
    ZV_TRY(auto resampler,
        avbind::resampling::Context::get({ packed_f32, layout(config.input_stereo), config.input_sample_rate },
            { encoder_format, layout(config.output_stereo), config.output_sample_rate }));

    avbind::filter::Graph graph;
    ZV_TRY(auto description, resampler.output().layout.description());
    // Describes the frames that enter the graph, which are the resampler's output and not the
    // caller's samples.
    auto const arguments = fmt::format("time_base={}:sample_rate={}:sample_fmt={}:channel_layout={}",
        config.time_base.to_string(), resampler.output().rate, resampler.output().format.ffmpeg_name(), description);
    auto abuffer = avbind::filter::find("abuffer");
    auto abuffersink = avbind::filter::find("abuffersink");
    ZV_CHECK(abuffer && abuffersink);
    ZV_TRY_VOID(graph.add(*abuffer, "in", arguments));
    ZV_TRY(auto sink, graph.add(*abuffersink, "out", ""));
    sink.set_sample_format(encoder_format);
    sink.set_channel_layout(encoder_layout);
    sink.set_sample_rate(static_cast<unsigned>(raw->sample_rate));
    // Seen from the parsed chain: it takes its input from the output of "in" and delivers to the
    // input of "out". The chain is `anull`, which passes audio through unchanged.
    ZV_TRY(auto parser, graph.output("in", 0));
    ZV_TRY_VOID(parser.input("out", 0));
    ZV_TRY_VOID(parser.parse("anull"));
    ZV_TRY_VOID(graph.validate());
    // An encoder without this capability, such as AAC, wants the same number of samples in every
    // frame but the last. The sink then gathers input until it has that many. The size is known
    // only once the encoder is open.
    if (!(encoder->raw()->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        auto configured = graph.get("out");
        ZV_CHECK(configured.has_value());
        configured->set_frame_size(static_cast<unsigned>(context.frame_size()));
    }

    // Added last, so a failure in any step above leaves the output without a half-made stream.
    ZV_TRY(auto stream, output.add_stream());
    stream.set_parameters(avbind::codec::Parameters::from(context));
    // Only a request: the muxer may choose another time base when it writes the header, which is
    // why read_stream_time_base() exists.
    stream.set_time_base({ 1, static_cast<std::int32_t>(config.output_sample_rate) });
    return AudioStream(std::move(config), std::move(graph), std::move(context), std::move(resampler));
}

avbind::filter::Context AudioStream::filter(char const* name) const
{
    auto found = m_graph.get(name);
    if (!found)
        fatal(std::string_view(name) == "in" ? "Could not get filter input" : "Could not get filter output");
    return *found;
}

Result<void> AudioStream::read_stream_time_base(avbind::format::Output& output)
{
    auto const index = m_config.stream_index;
    if (index >= static_cast<std::uint64_t>(output.stream_count()))
        return Error(fmt::format("Could not get stream with index {}", index));
    auto const time_base = output.stream(static_cast<int>(index)).time_base();
    // A zero numerator means that no usable time base is set, and packet times could not be
    // converted to it.
    if (time_base.numerator == 0)
        return Error(fmt::format("Could not get time base from stream with index {}", index));
    m_stream_time_base = time_base;
    return {};
}

Result<void> AudioStream::encode(sample::AudioSamplePtr sample, avbind::format::Output& output)
{
    auto const time = sample->time();
    // The sample's time value is used below as a count in the configured time base without
    // conversion, so the two scales must agree.
    ZV_CHECK(time.timescale == m_config.time_base.denominator);

    auto input = sample_avbind::audio::to_frame(*sample);
    int const samples = input.samples();
    double const ratio
        = static_cast<double>(m_config.output_sample_rate) / static_cast<double>(m_config.input_sample_rate);
    // Room for the output: 1024 samples from 44100 to 48000 Hz give 1114.6, plus 10 spare, cut to
    // 1124. When the rate goes down the input count is enough. The limit is tested before the cast
    // because converting a double beyond the range of int is undefined.
    int capacity = samples;
    if (ratio >= 1.0) {
        double const wanted = ratio * samples + 10.0;
        capacity = wanted >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                  : static_cast<int>(wanted);
    }
    auto converted = avbind::frame::Audio::create(m_resampler.output().format, capacity, m_resampler.output().layout);
    converted.set_rate(static_cast<int>(m_config.output_sample_rate));
    auto resampled = m_resampler.run(input, converted);
    if (!resampled)
        return failed("unable to resample audio", std::move(resampled).error());

    // The start may be a video time: taken into this stream's timescale
    // first, so audio keeps its place beside the video.
    auto const start
        = avbind::rescale(m_config.start_time.value, { 1, m_config.start_time.timescale }, m_config.time_base);
    // With a start of 1500 at timescale 1000 and a 1/48000 time base, the start becomes 72000, so
    // a sample at 96000 gets 24000.
    std::int64_t pts = time.value - start;
    // Times must strictly increase. After 500, a sample at 480 is moved to 501 with a warning and
    // its sound is kept.
    if (pts <= m_last_pts) {
        ZV_WARN(audio_target, "PTS is not monotonic, fixing it {} -> {}", pts, m_last_pts + 1);
        pts = m_last_pts + 1;
    }
    m_last_pts = pts;
    converted.set_pts(pts);
    converted.raw()->time_base = m_config.time_base.raw();

    auto added = filter("in").add(converted);
    if (!added)
        return failed("unable to send audio frame to filter", std::move(added).error());
    return pull_frames(output).context("unable to process filter frames");
}

Result<void> AudioStream::pull_frames(avbind::format::Output& output)
{
    auto sink = filter("out");
    auto frame = avbind::frame::Audio::empty();
    // One input can complete no frame or several, so this runs until the sink has nothing more to
    // give.
    while (sink.frame(frame)) {
        if (frame.pts() == AV_NOPTS_VALUE)
            fatal("Could not get frame pts");
        frame.raw()->time_base = m_config.time_base.raw();
        ZV_TRY_VOID(m_context.send_frame(frame));
        frame.unref();
        // Packets are taken out after every frame, because an encoder whose output is not
        // collected stops accepting frames.
        ZV_TRY_VOID(write_packets(output));
    }
    return {};
}

Result<void> AudioStream::write_packets(avbind::format::Output& output)
{
    return write_ready_packets(m_context, m_config.stream_index, m_config.time_base, m_stream_time_base, output);
}

Result<void> AudioStream::flush(avbind::format::Output& output)
{
    // The order matters: ending the graph's input releases the last, possibly short, frame, which
    // must reach the encoder before its own end signal, since it takes no frames afterwards. The
    // final write collects the packets it was still holding.
    ZV_TRY_VOID(filter("in").flush());
    ZV_TRY_VOID(pull_frames(output));
    ZV_TRY_VOID(m_context.send_eof());
    return write_packets(output);
}

}
