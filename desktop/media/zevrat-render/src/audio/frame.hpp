#pragma once

// Blocks of interleaved f32 audio as the audio renderer builds them: a
// zero-filled buffer in ordinary memory or in a pool's shared memory, filled
// by copying segment buffers into layer buffers and adding layers into the
// output. The finished output is handed out as an `AudioSample`.

#include <zevrat/sample/samples.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace zevrat::render::audio {

class AudioFrame {
public:
    // frames x channels zeros in ordinary memory.
    AudioFrame(std::uint64_t frames, std::uint32_t channels);
    // The pool buffer's bytes read as f32 values, zeroed here; the buffer
    // must hold frames x channels values.
    AudioFrame(std::unique_ptr<shared_pool::SharedBuffer> buffer, std::uint64_t frames, std::uint32_t channels);

    std::uint64_t frames() const { return m_frames; }
    std::uint32_t channels() const { return m_channels; }
    std::span<float> values();
    std::span<float const> values() const;
    // The pool buffer the values lie in, when they do.
    shared_pool::SharedBuffer const* shared() const;

    // Replaces `count` frames at `offset` with the first `count` frames of
    // `source`. Refused, with nothing changed, for differing channel counts
    // or a range that leaves either frame.
    Result<void> copy_from(AudioFrame const& source, std::uint64_t offset, std::uint64_t count);
    // Adds `other` value by value, without clamping; both must have the same
    // shape.
    Result<void> add(AudioFrame const& other);

private:
    std::variant<std::vector<float>, std::unique_ptr<shared_pool::SharedBuffer>> m_storage;
    std::uint64_t m_frames;
    std::uint32_t m_channels;
};

// One rendered block: the output frame stamped with the sample index of its
// first frame at the renderer's rate.
class RenderedAudioFrame final : public sample::AudioSample {
public:
    RenderedAudioFrame(AudioFrame frame, time::Time time, std::uint32_t sample_rate)
        : m_frame(std::move(frame))
        , m_time(time)
        , m_sample_rate(sample_rate)
    {
    }

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    // Mono or stereo; a frame of another channel count is never made.
    sample::AudioSampleChannelLayout channel_layout() const override;
    time::Time time() const override { return m_time; }
    std::uint64_t samples() const override { return m_frame.frames(); }
    std::span<float const> values() const override { return m_frame.values(); }
    std::optional<sample::SharedBufferRef> shared_ref() const override;

private:
    AudioFrame m_frame;
    time::Time m_time;
    std::uint32_t m_sample_rate;
};

}
