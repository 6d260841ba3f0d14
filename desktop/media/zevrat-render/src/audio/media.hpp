#pragma once

// One media file's sound as the audio renderer reads it: its filter chain,
// the filters last set on it and a short cache of decoded blocks, so that
// consecutive ranges continue reading where the last one stopped and only a
// range the cache cannot start re-seeks the chain.

#include "audio/frame.hpp"
#include "audio/graph.hpp"

#include <zevrat/render/timeline.hpp>

#include <deque>

namespace zevrat::render::audio {

// A decoded block with the filters in force when it was decoded.
struct AudioChunk {
    static constexpr std::size_t capacity = 8192;
    std::int64_t start { 0 };
    std::vector<float> samples;
    std::uint64_t frames { 0 };
    AudioFilters filters;
};

class MediaAudioState {
public:
    MediaAudioState(AudioGraph graph, bool auto_prefers_speed)
        : m_graph(std::move(graph))
        , m_auto_prefers_speed(auto_prefers_speed)
    {
    }

    // The media's frames [media_start, media_end) at 48 kHz, mono, decoded
    // with `filters`, as a buffer of `count` frames; what the media lacks
    // stays silent.
    Result<AudioFrame> fetch(AudioFilters const& filters, std::int64_t media_start, std::int64_t media_end, std::uint64_t count);

    // Blocks held, oldest first.
    std::deque<std::shared_ptr<AudioChunk const>> const& cache() const { return m_cache; }
    AudioGraph const& graph() const { return m_graph; }

private:
    static constexpr std::size_t max_cached = 11;
    static constexpr std::uint64_t channels = 1;

    void apply(AudioFilters const& filters);

    AudioGraph m_graph;
    std::deque<std::shared_ptr<AudioChunk const>> m_cache;
    std::optional<AudioFilters> m_applied;
    bool m_auto_prefers_speed;
    bool m_ended { false };
};

}
