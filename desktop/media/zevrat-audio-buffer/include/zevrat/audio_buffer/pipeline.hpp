#pragma once

// The FFmpeg part of the audio buffer: a resampler from the pushed audio's
// rate and channel count to the device's, and an abuffer -> anull ->
// abuffersink graph that queues the result and re-cuts it into frames of
// exactly 1024 samples per channel. All values are interleaved 32-bit floats.
// Used only under the buffer's lock.

#include <zevrat/avbind/filter.hpp>
#include <zevrat/avbind/software.hpp>
#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zevrat::audio_buffer {

// Samples per channel of every frame the graph gives out.
inline constexpr unsigned pipeline_frame_size = 1024;

struct PipelineConfig {
    std::uint32_t input_sample_rate { 0 };
    std::uint32_t input_channels { 0 };
    std::uint32_t output_sample_rate { 0 };
    std::uint32_t output_channels { 0 };
    bool operator==(PipelineConfig const&) const = default;
};

// One frame taken out of the graph, with its own copy of the values.
struct PipelineSample {
    std::vector<float> values;
    std::uint32_t channels { 0 };
    std::uint64_t sample_count { 0 };
    std::uint32_t sample_rate { 0 };

    // The largest absolute value, 0.0 without values.
    float peak() const;
};

class Pipeline {
public:
    static Result<Pipeline> create(PipelineConfig const&);

    PipelineConfig const& config() const { return m_config; }
    // The argument string of the graph's source: it describes the
    // resampler's output ("time_base=1/48000:sample_rate=48000:...").
    std::string const& source_arguments() const { return m_source_arguments; }

    // Resamples `values` (interleaved, `channels` per frame, at `rate`) and
    // queues them in the graph. Audio of another rate or channel count than
    // the pipeline was made for is refused by the resampler.
    Result<void> send(std::span<float const> values, std::uint32_t channels, std::uint32_t rate);
    // The next whole frame, none while the graph holds less than one.
    Result<std::optional<PipelineSample>> receive();

private:
    Pipeline(PipelineConfig config, avbind::resampling::Context resampler, avbind::filter::Graph graph,
        std::string source_arguments)
        : m_config(config)
        , m_resampler(std::move(resampler))
        , m_graph(std::move(graph))
        , m_source_arguments(std::move(source_arguments))
    {
    }

    PipelineConfig m_config;
    avbind::resampling::Context m_resampler;
    avbind::filter::Graph m_graph;
    std::string m_source_arguments;
};

}
