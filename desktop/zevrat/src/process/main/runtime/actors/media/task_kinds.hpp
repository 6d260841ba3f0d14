#pragma once

// The two task kinds the media resources run, "compute_waveform" and
// "compute_thumbnail", as typed tasks of the task framework: their
// arguments, results and (empty) updates with the JSON forms the task
// worker and the result cache read and write. Their bodies run in task
// worker processes; here only the values live, and `results_registry` reads
// the two results back from the cache.

#include <zevrat/task/registry.hpp>
#include <zevrat/task/typed.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::media {

struct ComputeWaveformTaskArgs final : task::TaskArgs {
    std::string path;

    explicit ComputeWaveformTaskArgs(std::string path)
        : path(std::move(path))
    {
    }
    std::string_view type_name() const override { return "ComputeWaveformTaskArgs"; }
    void write(json::TextSink&) const override;
    void write(json::ValueSink&) const override;
    task::TaskAffinity affinity() const override { return task::TaskAffinity::from_pairs({ { "compute_waveform", "true" } }); }
};

struct ComputeWaveformTaskResult final : task::TaskResult {
    std::vector<std::uint8_t> waveform;

    ComputeWaveformTaskResult() = default;
    explicit ComputeWaveformTaskResult(std::vector<std::uint8_t> waveform)
        : waveform(std::move(waveform))
    {
    }
    std::string_view type_name() const override { return "ComputeWaveformTaskResult"; }
    void write(json::TextSink&) const override;
    void write(json::ValueSink&) const override;
};

struct ComputeThumbnailTaskArgs final : task::TaskArgs {
    std::string path;
    double time = 0;

    ComputeThumbnailTaskArgs(std::string path, double time)
        : path(std::move(path))
        , time(time)
    {
    }
    std::string_view type_name() const override { return "ComputeThumbnailTaskArgs"; }
    void write(json::TextSink&) const override;
    void write(json::ValueSink&) const override;
    task::TaskAffinity affinity() const override { return task::TaskAffinity::from_pairs({ { "compute_thumbnail", "true" } }); }
};

// A still image; the only format is JPEG.
struct Thumbnail {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(Thumbnail const&) const = default;
};

struct ComputeThumbnailTaskResult final : task::TaskResult {
    Thumbnail thumbnail;

    ComputeThumbnailTaskResult() = default;
    explicit ComputeThumbnailTaskResult(Thumbnail thumbnail)
        : thumbnail(std::move(thumbnail))
    {
    }
    std::string_view type_name() const override { return "ComputeThumbnailTaskResult"; }
    void write(json::TextSink&) const override;
    void write(json::ValueSink&) const override;
};

// Neither kind reports progress.
struct NoTaskUpdate final : task::TaskUpdate {
    std::string_view type_name() const override { return "NoTaskUpdate"; }
    void write(json::TextSink& sink) const override { sink.null(); }
    void write(json::ValueSink& sink) const override { sink.null(); }
};

struct ComputeWaveformTask {
    static constexpr std::string_view kind = "compute_waveform";
    static constexpr std::string_view type_name = "zevrat::tasks::compute_waveform::ComputeWaveformTask";
    static constexpr std::uint64_t max_concurrency = 2;
    static constexpr bool poisonous = false;
    static constexpr bool cacheable = true;
    using Args = ComputeWaveformTaskArgs;
    using Result = ComputeWaveformTaskResult;
    using Update = NoTaskUpdate;
};

struct ComputeThumbnailTask {
    static constexpr std::string_view kind = "compute_thumbnail";
    static constexpr std::string_view type_name = "zevrat::tasks::compute_thumbnail::ComputeThumbnailTask";
    static constexpr std::uint64_t max_concurrency = 2;
    static constexpr bool poisonous = false;
    static constexpr bool cacheable = true;
    using Args = ComputeThumbnailTaskArgs;
    using Result = ComputeThumbnailTaskResult;
    using Update = NoTaskUpdate;
};

// Reads "ComputeWaveformTaskResult" and "ComputeThumbnailTaskResult".
task::TaskValueRegistry<task::TaskResult> const& results_registry();

}
