#pragma once

// The two stream parts of the FFmpeg decoder. Receiving a frame gives a
// sample, `Skipped` for a frame before the seek target or when the codec
// wants more input, or `Drained` once the codec has given everything.

#include <zevrat/decode/decoder.hpp>

#include <zevrat/avbind/codec.hpp>
#include <zevrat/avbind/format_context.hpp>
#include <zevrat/avbind/software.hpp>

#include <cstdint>
#include <optional>
#include <variant>

namespace zevrat::decode::ffmpeg {

struct Skipped { };
struct Drained { };
using Received = std::variant<DecoderOutput, Skipped, Drained>;

struct VideoPart {
    int stream_index;
    // The stream's, which the packets and frames are stamped in.
    avbind::Rational time_base;
    avbind::codec::decoder::Video codec;
    std::shared_ptr<shared_pool::ProducerPool const> pool;
    avbind::scaling::Context scaler;
    // The buffers of the converted pictures, reused once their samples have
    // gone (not used with a `pool`).
    avbind::frame::VideoPool pictures;

    static Result<std::optional<VideoPart>> open(
        avbind::format::Input const&, VideoDecoderOptions const&, std::shared_ptr<shared_pool::ProducerPool const>);
    Result<Received> receive(double seek_target);

private:
    Result<sample::VideoSamplePtr> convert_into_pool(avbind::frame::Video const& decoded, sample::Time time);
};

struct AudioPart {
    avbind::resampling::Context resampler;
    int stream_index;
    avbind::Rational time_base;
    avbind::codec::decoder::Audio codec;
    std::int64_t next_pts { 0 };
    bool snap_timestamps { true };

    static Result<std::optional<AudioPart>> open(avbind::format::Input const&, AudioDecoderOptions const&);
    Result<Received> receive(double seek_target);
    // After a seek: the codec and the resampler forget the sound before it.
    // The resampler holds back the end of what it was last given, which would
    // otherwise come out first, under the time of the new place.
    Result<void> restart();
};

// Room, in samples per channel, for what the resampler makes of `samples`:
// the same count when the rate goes down, else ratio x samples + 10
// (truncated, saturating).
int output_capacity(int samples, std::uint32_t input_rate, std::uint32_t output_rate);

// A stream's time base; 0/0 reads as 0/1.
inline avbind::Rational stream_time_base(avbind::format::Stream const& stream)
{
    auto const time_base = stream.time_base();
    return time_base.numerator == 0 ? avbind::Rational { 0, 1 } : time_base;
}

// Receives one frame of `codec` into `frame`. A result to hand back at once
// (Drained, or Skipped when the codec wants more input or the frame lies
// before the seek target, its time being pts times the time base), or none
// when the frame is to be used. A frame without pts
// or a time base of numerator 0 is an error naming the medium.
Result<std::optional<Received>> take_frame(avbind::codec::decoder::Opened& codec, avbind::frame::Frame& frame,
    avbind::Rational time_base, char const* medium, double seek_target);

// A video frame's time: pts times the time base, counted in 1/denominator
// (a time base of 1001/30000 makes frame 3 {3003, 30000}). A product beyond
// 64 bits is refused.
Result<sample::Time> frame_time(std::int64_t pts, avbind::Rational time_base);

}
