#pragma once

// Queues samples until every enabled kind has delivered one, then makes the
// streams from those first samples, writes the header and replays the queue
// in order; from then on samples go straight to their stream. A failure
// before the header leaves the queue in place for a retry with the next
// sample.

#include "audio.hpp"
#include "video.hpp"

#include <zevrat/encode/encoder.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace zevrat::encode::ffmpeg {

// The longest stretch of media a fragmented file holds in memory before it is
// written out: what a killed recording loses at most, beside the packets the
// encoder has not handed out yet.
inline constexpr std::chrono::microseconds fragment_duration { 500'000 };

class Router {
public:
    explicit Router(EncoderOptions options)
        : m_options(std::move(options))
    {
    }

    Result<void> encode_video(sample::VideoSamplePtr, avbind::format::Output&);
    Result<void> encode_audio(sample::AudioSamplePtr, avbind::format::Output&);
    Result<void> finalize(avbind::format::Output&);

private:
    Result<void> try_initialize(avbind::format::Output&);

    EncoderOptions m_options;
    std::vector<sample::VideoSamplePtr> m_pending_video;
    std::vector<sample::AudioSamplePtr> m_pending_audio;
    std::optional<VideoStream> m_video;
    std::optional<AudioStream> m_audio;
};

}
