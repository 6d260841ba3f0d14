#pragma once

// The video stream of an encoder's file: H.264 at a fixed time base of
// 1/120 s, set for real time when asked (no frame delay: no B-frames or
// look-ahead, threads within a frame; the software encoder's fast preset)
// and otherwise the encoder's own settings, a
// nearest-neighbour converter in front when the samples' format or size is
// not one the encoder takes (outside real time, the same bytes sent again
// are converted once), and the packet writer behind. Sample
// times are read in the first sample's timescale and measured from the start
// time; a time that does not move forward is moved one tick past the last.
//
// Every packet carries its frame's duration: the next frame's time minus its
// own, and for the last frame the one before it (a lone frame lasts one tick
// of the samples' timescale, at least one encoder tick). A packet whose
// frame's successor has not arrived yet is held back, and the packets behind
// it with it, so the file still gets them in the encoder's order.

#include <zevrat/sample/samples.hpp>

#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format_context.hpp>
#include <zevrat/avbind/software.hpp>
#include <zevrat/base/result.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace zevrat::encode::ffmpeg {

inline constexpr avbind::Rational video_time_base { 1, 120 };

struct VideoStreamConfig {
    sample::Time start_time;
    avbind::Rational time_base;
    std::uint64_t stream_index { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    sample::VideoSampleFormat pixel_format;
    std::uint8_t quality { 2 };
    bool global_header { false };
    // A capture: each frame's packet as soon as the frame is encoded, fast
    // enough to keep up with the source (see create).
    bool real_time { false };
    // The frames a second a real-time stream expects (see EncoderOptions).
    std::uint32_t frame_rate { 0 };
};

class VideoStream {
public:
    // Opens the encoder and adds the stream to `output`.
    static Result<VideoStream> create(VideoStreamConfig config, avbind::format::Output& output);

    Result<void> encode(sample::VideoSamplePtr sample, avbind::format::Output& output);
    // Writes every packet the encoder has ready.
    Result<void> write_packets(avbind::format::Output& output);
    Result<void> flush(avbind::format::Output& output);

    // The container stream's time base once the header is written; packets
    // produced before it is set are an error.
    void set_output_time_base(avbind::Rational time_base) { m_output_time_base = time_base; }
    std::uint64_t stream_index() const { return m_config.stream_index; }

private:
    // Gives the held-back packets at the front whose durations are known,
    // all of them when `ending`, to the output.
    Result<void> write_held_packets(avbind::format::Output& output, bool ending);

    VideoStream(
        VideoStreamConfig config, avbind::codec::encoder::Video context, std::optional<avbind::scaling::Context> scaler)
        : m_config(std::move(config))
        , m_context(std::move(context))
        , m_scaler(std::move(scaler))
    {
        if (m_scaler)
            m_pictures.emplace(m_scaler->output().format, m_scaler->output().width, m_scaler->output().height);
    }

    VideoStreamConfig m_config;
    avbind::codec::encoder::Video m_context;
    std::optional<avbind::scaling::Context> m_scaler;
    // The converted pictures' buffers, taken again once the encoder has let
    // go of them.
    std::optional<avbind::frame::VideoPool> m_pictures;
    std::int64_t m_last_pts { -1 };
    // The duration of each sent frame whose packet is not written yet, by
    // its time; the last sent frame is not in it until its successor comes.
    std::map<std::int64_t, std::int64_t> m_durations;
    std::optional<std::int64_t> m_last_duration;
    std::deque<avbind::codec::Packet> m_held;
    std::optional<avbind::Rational> m_output_time_base;
    // Outside real time, the last converted picture and the sample it was
    // converted from (held, so that its bytes stay as they were): a sample
    // with the same bytes, as a renderer sends for a frame that did not
    // change, is not converted again.
    struct Converted {
        sample::VideoSamplePtr from;
        avbind::frame::Video frame;
    };
    std::optional<Converted> m_converted;
};

}
