#pragma once

// Samples handed to FFmpeg without a copy. `to_frame` makes an owned AVFrame
// whose data pointers point into the sample's own memory (often a shared
// buffer): the frame holds no buffer reference, so freeing it never frees the
// sample's bytes, and it is valid only while the caller keeps the sample
// alive. Timestamps are left as av_frame_alloc sets them; the caller stamps
// what it needs. Nothing here keeps state; any thread may call it.

#include <zevrat/sample/samples.hpp>

#include <zevrat/avbind/channel_layout.hpp>
#include <zevrat/avbind/format.hpp>
#include <zevrat/avbind/frame.hpp>
#include <zevrat/base/result.hpp>

namespace zevrat::sample_avbind {

namespace audio {
    // A packed float frame of values ÷ channels samples (a trailing partial
    // frame is dropped) with the default layout for the channel count. A
    // layout of 0 channels gives a frame of 0 samples.
    avbind::frame::Audio to_frame(sample::AudioSample const&);

    avbind::ChannelLayout default_channel_layout(int channels);

    // Packed 32-bit float only; anything else is "Unsupported format".
    Result<sample::AudioSampleFormat> format_from_avbind(avbind::Sample);
    // By channel count alone: Mono, Stereo, Custom(n); a count of 0 or less
    // is "Unsupported channel layout: <count>".
    Result<sample::AudioSampleChannelLayout> channel_layout_from_avbind(avbind::ChannelLayout const&);
}

namespace video {
    // The sample's planes in plane order (at most eight are used), its size,
    // and its format as FFmpeg's BGRA, RGBA or NV12.
    avbind::frame::Video to_frame(sample::VideoSample const&);

    avbind::Pixel pixel_from(sample::VideoSampleFormat const&);
}

}
