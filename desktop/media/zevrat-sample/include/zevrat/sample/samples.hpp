#pragma once

// Samples: one video frame with its pixel planes, or one chunk of interleaved
// 32-bit float audio, each stamped with a media `Time`. A sample is immutable
// once made and is passed around as a shared handle, so one captured frame
// can go to the preview, the recorder and a packet at once without a copy;
// any thread may read it. A sample whose bytes lie in a shared-memory buffer
// says so (`shared`, `shared_ref`) and keeps that buffer while it lives, so it
// can cross processes as a reference. Giving a sample a new time wraps it
// (`with_time`) and never copies its data.

#include <zevrat/sample/sample.hpp>

#include <zevrat/time/time.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zevrat::sample {

using shared_pool::SharedBufferRef;
using time::Time;

// "BGRA", "RGBA" or "NV12".
char const* format_name(VideoSampleFormat const&);
// How many planes a frame of the format has: 1, or 2 for NV12 (luma, then
// the interleaved chroma plane of half the height).
std::size_t plane_count(VideoSampleFormat const&);
// 1 for Mono, 2 for Stereo, n for Custom(n).
std::uint32_t channel_count(AudioSampleChannelLayout const&);

// One plane, borrowed from the sample; `bytes_per_row` may exceed the
// pixels' own width.
struct VideoSamplePlane {
    std::span<std::byte const> data;
    std::uint32_t bytes_per_row;
};

struct VideoSampleView {
    VideoSampleFormat format;
    std::vector<VideoSamplePlane> planes; // luma first for NV12
};

// A frame whose planes all lie in one shared-memory buffer: offsets count
// from the start of the buffer's payload.
struct VideoSampleSharedData {
    SharedBufferRef shared_ref;
    std::vector<VideoSamplePacketSharedDataPlane> planes;
    VideoSampleFormat format;
};

class VideoSample {
public:
    virtual ~VideoSample() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual Time time() const = 0;
    // Borrows the sample: valid while the sample lives.
    virtual VideoSampleView view() const = 0;
    // The buffer the planes lie in, when they all lie in one.
    virtual std::optional<VideoSampleSharedData> shared() const = 0;

    // One line: "VideoSample: width=.., height=.., time=Time { .. },
    // format=.., planes=[VideoSamplePlane { data.len(): .., bytes_per_row: .. }]".
    std::string description() const;
    // Writes the description and a line end to standard output.
    void print() const;
};

class AudioSample {
public:
    virtual ~AudioSample() = default;
    AudioSampleFormat format() const { return PackedF32 {}; }
    virtual std::uint32_t sample_rate() const = 0;
    virtual AudioSampleChannelLayout channel_layout() const = 0;
    // The time of the first frame.
    virtual Time time() const = 0;
    // Frames in the chunk (values per channel).
    virtual std::uint64_t samples() const = 0;
    // The interleaved values, normally samples() x channel count of them.
    virtual std::span<float const> values() const = 0;
    // The shared buffer that holds the values, when they lie in one.
    virtual std::optional<SharedBufferRef> shared_ref() const = 0;

    // The largest absolute value; 0 for an empty chunk; NaN values are skipped.
    float peak() const;
};

using VideoSamplePtr = std::shared_ptr<VideoSample const>;
using AudioSamplePtr = std::shared_ptr<AudioSample const>;

// A frame held in ordinary memory (screenshots, tests, decoders' copies).
class OwnedVideoSample final : public VideoSample {
public:
    struct Plane {
        std::vector<std::byte> data;
        std::uint32_t bytes_per_row;
    };
    OwnedVideoSample(std::uint32_t width, std::uint32_t height, Time time, VideoSampleFormat format,
        std::vector<Plane> planes);

    std::uint32_t width() const override { return m_width; }
    std::uint32_t height() const override { return m_height; }
    Time time() const override { return m_time; }
    VideoSampleView view() const override;
    std::optional<VideoSampleSharedData> shared() const override { return std::nullopt; }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    Time m_time;
    VideoSampleFormat m_format;
    std::vector<Plane> m_planes;
};

// A chunk held in ordinary memory, such as a resampled one.
class OwnedAudioSample final : public AudioSample {
public:
    OwnedAudioSample(std::uint32_t sample_rate, AudioSampleChannelLayout layout, Time time, std::vector<float> values);

    std::uint32_t sample_rate() const override { return m_sample_rate; }
    AudioSampleChannelLayout channel_layout() const override { return m_layout; }
    Time time() const override { return m_time; }
    std::uint64_t samples() const override;
    std::span<float const> values() const override { return m_values; }
    std::optional<SharedBufferRef> shared_ref() const override { return std::nullopt; }

private:
    std::uint32_t m_sample_rate;
    AudioSampleChannelLayout m_layout;
    Time m_time;
    std::vector<float> m_values;
};

namespace video {
    // The same frame at `time`: every other answer comes from `sample`,
    // which the wrapper keeps alive.
    VideoSamplePtr with_time(VideoSamplePtr sample, Time time);
}

namespace audio {
    AudioSamplePtr with_time(AudioSamplePtr sample, Time time);
}

}
