#pragma once

// The decoder reads one media file and hands its content out as one stream
// of timed samples in the order the container stores its packets: video
// scaled and converted to RGBA, audio resampled to packed float at the
// requested rate and layout. It is pulled: nothing is decoded outside `read`
// and nothing is read ahead. A decoder is created, used and dropped on one
// thread; its samples are shared and may go anywhere, and outlive it.
//
// After a seek every frame before the target is decoded and dropped inside
// `read`, so the first sample of each stream is the first at or after it;
// frames before 0 are never returned. At the end of the file the remaining
// video frames come out before the remaining audio frames, then `End` on
// every further read until a seek. A read error leaves the decoder usable.

#include <zevrat/sample/samples.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

namespace zevrat::decode {

struct VideoDecoderOptions {
    // The output is always RGBA; a list without RGBA is refused for a file
    // with video.
    std::vector<sample::VideoSampleFormat> formats { sample::video_format::NV12 {}, sample::video_format::BGRA {},
        sample::video_format::RGBA {} };
    // Divides the output width and height.
    float scale { 1.0f };
};

struct AudioDecoderOptions {
    sample::AudioSampleChannelLayout channel_layout { sample::channel_layout::Mono {} };
    std::uint32_t sample_rate { 44100 };
    // Off: a frame that would start one tick before the previous one's end
    // starts at that end.
    bool keep_source_timestamps { false };
};

struct DecoderOptions {
    std::filesystem::path path;
    VideoDecoderOptions video;
    AudioDecoderOptions audio;
    // When given, every video sample is moved into a buffer of this pool.
    std::shared_ptr<shared_pool::ProducerPool const> pool;
};

namespace output {
    struct Video {
        sample::VideoSamplePtr sample;
    };
    struct Audio {
        sample::AudioSamplePtr sample;
    };
    // Both streams are drained.
    struct End { };
}
using DecoderOutput = std::variant<output::Video, output::Audio, output::End>;

class Decoder {
public:
    virtual ~Decoder() = default;
    // Moves to the keyframe at or before `seconds` (a negative time is taken
    // as 0 with a warning); reads then skip what lies before it.
    virtual Result<void> seek(double seconds) = 0;
    virtual Result<DecoderOutput> read() = 0;
    // Seconds; 0.0 when the container does not know.
    virtual double duration() const = 0;
    // Logs the input, its duration and the streams used.
    virtual void diagnostics() const = 0;
};

// Fails with "Input file does not exist" without touching FFmpeg when the
// path cannot be looked at, and with "Input file is not a regular file:
// <path>" for a FIFO, a device or a folder there, which is never opened in a
// way that waits.
Result<std::unique_ptr<Decoder>> create_decoder(DecoderOptions options);

}
