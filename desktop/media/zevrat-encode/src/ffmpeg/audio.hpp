#pragma once

// The audio stream of an encoder's file: AAC (planar float) or 32-bit float
// PCM. A resampler turns the samples' interleaved floats into the encoder's
// format, and an "in" -> anull -> "out" filter graph re-cuts them into the
// encoder's frame size when it has a fixed one. Sample times are read in the
// first audio sample's timescale, measured from the file's start time (taken
// into that timescale first, since it may be a video time), and repaired to
// one tick past the last when they do not move forward.

#include <zevrat/encode/encoder.hpp>

#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/filter.hpp>
#include <zevrat/avbind/format_context.hpp>
#include <zevrat/avbind/software.hpp>
#include <zevrat/base/result.hpp>

#include <cstdint>

namespace zevrat::encode::ffmpeg {

struct AudioStreamConfig {
    sample::Time start_time;
    avbind::Rational time_base;
    std::uint64_t stream_index { 0 };
    std::uint32_t input_sample_rate { 0 };
    std::uint32_t output_sample_rate { 0 };
    avbind::Sample input_sample_format;
    std::uint8_t quality { 2 };
    bool input_stereo { false };
    bool output_stereo { false };
    EncoderAudioFormat format { EncoderAudioFormat::Aac };
    bool global_header { false };
};

class AudioStream {
public:
    static Result<AudioStream> create(AudioStreamConfig config, avbind::format::Output& output);

    // Takes the container stream's time base, chosen by the header.
    Result<void> read_stream_time_base(avbind::format::Output& output);
    Result<void> encode(sample::AudioSamplePtr sample, avbind::format::Output& output);
    Result<void> flush(avbind::format::Output& output);

private:
    AudioStream(AudioStreamConfig config, avbind::filter::Graph graph, avbind::codec::encoder::Audio context,
        avbind::resampling::Context resampler)
        : m_graph(std::move(graph))
        , m_context(std::move(context))
        , m_resampler(std::move(resampler))
        , m_config(std::move(config))
    {
    }
    Result<void> pull_frames(avbind::format::Output& output);
    Result<void> write_packets(avbind::format::Output& output);
    avbind::filter::Context filter(char const* name) const;

    avbind::Rational m_stream_time_base { 1, 1 };
    avbind::filter::Graph m_graph;
    avbind::codec::encoder::Audio m_context;
    std::int64_t m_last_pts { -1 };
    avbind::resampling::Context m_resampler;
    AudioStreamConfig m_config;
};

}
