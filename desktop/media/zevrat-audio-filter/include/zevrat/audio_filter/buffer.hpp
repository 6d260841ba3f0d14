#pragma once

// The links of an audio filter chain (decoder-backed source, noise
// cancelling, volume) are `AudioSource`s: the caller seeks to a sample
// position and pulls interleaved 32-bit float frames into its own buffer.
// A frame is one sample per channel; positions and starts are sample indices
// at the source's own rate.
//
// `AudioBlockBuffer` sits over a source that produces blocks of whatever size
// and delivers exactly the number of frames its owner asks for (480 for the
// noise filters' engines, 1024 when they pass audio through), keeping the
// rest of the last block for the next request.
//
// Sources and buffers are used by one thread at a time; no operation is
// entered again while it runs.

#include <zevrat/base/result.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

namespace zevrat::audio_filter {

// `frames` frames were written at the start of the destination; the first of
// them is sample `start` of the source.
struct Samples {
    std::int64_t start { 0 };
    std::uint64_t frames { 0 };
    bool operator==(Samples const&) const = default;
};

// The source has no more audio.
struct End {
    bool operator==(End const&) const = default;
};

using Read = std::variant<Samples, End>;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual Result<void> seek(std::int64_t position) = 0;
    // Writes at most `destination.size()` values, `channels` per frame.
    virtual Result<Read> read(std::uint64_t channels, std::span<float> destination) = 0;
};

class AudioBlockBuffer {
public:
    // Values one inner read may fill.
    static constexpr std::size_t chunk_capacity = 4096;

    explicit AudioBlockBuffer(std::shared_ptr<AudioSource> source)
        : m_source(std::move(source))
    {
    }

    // Seeks the source; on success the held block is dropped and an ended
    // buffer reads again. A failed seek changes nothing.
    Result<void> seek(std::int64_t position);

    // Exactly `frames` frames (at least one asked) of `channels` channels,
    // fewer only where the source ends; End once it has ended. A destination
    // smaller than frames x channels values is refused before anything is
    // read. A block whose start does not follow the previous one is used all
    // the same, with a warning; the result keeps the first block's start.
    Result<Read> read(std::uint64_t frames, std::uint64_t channels, std::span<float> destination);

private:
    struct Chunk {
        std::array<float, chunk_capacity> samples {};
        std::int64_t start { 0 };
        std::uint64_t frames { 0 };
        std::uint64_t consumed { 0 };
    };

    std::shared_ptr<AudioSource> m_source;
    Chunk m_chunk;
    bool m_has_chunk { false };
    bool m_ended { false };
};

}
