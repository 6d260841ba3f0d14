// Times the timeline edits on a large scene: 20 lanes of 500 one-second clips,
// the clips of one take linked across lanes by their group. A command runs one
// of these per scene it edits, so each should stay well under a millisecond.

#include "../common/bench_main.hpp"

#include <zevrat/timeline_ops/ops.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <deque>
#include <string>

namespace timeline_bench {

using namespace zevrat::timeline_ops;

namespace {

constexpr int lanes = 20;
constexpr int per_lane = 500;
constexpr std::int64_t second = 10000;

struct Scene {
    std::deque<std::string> strings;
    std::vector<SegmentFacts> facts;
    LaneNumbers lane_numbers;
    TickSegments segments;

    Scene()
    {
        for (int lane = 0; lane < lanes; ++lane) {
            for (int i = 0; i < per_lane; ++i) {
                // Ids and groups are UUID texts in the store: 36 characters.
                auto const& id = strings.emplace_back(fmt::format("{:08x}-0000-4000-8000-{:012x}", lane, i));
                auto const& group = strings.emplace_back(fmt::format("{:08x}-1111-4000-8000-{:012x}", 0, i));
                facts.push_back({ .id = id,
                    .start = static_cast<double>(i),
                    .duration = 1.0,
                    .kind = lane % 2 ? SegmentKind::AudioClip : SegmentKind::VideoClip,
                    .group = group,
                    .clip_start = 2.0,
                    .clip_duration = 10.0 });
                lane_numbers.emplace(id, static_cast<std::uint32_t>(lane + 1));
            }
        }
        segments = build_tick_segments(facts, lane_numbers);
    }
};

Scene const& scene()
{
    static Scene const instance;
    return instance;
}

void cut_range_collapse(benchmark::State& state)
{
    auto const& segments = scene().segments;
    // Cuts through two clips of every lane and moves the 250 after them.
    Ticks const start(250 * second + second / 2);
    for (auto _ : state) {
        auto changes = cut_range(
            { .selection = {}, .segments = segments, .start = start, .end = start + Ticks(second), .collapse = true });
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(cut_range_collapse)->Unit(benchmark::kMicrosecond);

void cut_range_no_collapse(benchmark::State& state)
{
    auto const& segments = scene().segments;
    Ticks const start(250 * second + second / 2);
    for (auto _ : state) {
        auto changes = cut_range(
            { .selection = {}, .segments = segments, .start = start, .end = start + Ticks(second), .collapse = false });
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(cut_range_no_collapse)->Unit(benchmark::kMicrosecond);

void split_all_lanes(benchmark::State& state)
{
    auto const& segments = scene().segments;
    for (auto _ : state) {
        auto changes = split({ .selection = {}, .segments = segments, .position = Ticks(250 * second + second / 2) });
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(split_all_lanes)->Unit(benchmark::kMicrosecond);

void extend_range_shift(benchmark::State& state)
{
    auto const& segments = scene().segments;
    std::string const selected_id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0, 249);
    std::string_view const selected[] = { selected_id };
    for (auto _ : state) {
        auto changes = extend_range({ .selection = selected,
            .segments = segments,
            .start = Ticks(250 * second),
            .end = Ticks(251 * second),
            .left = false,
            .shift = true });
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(extend_range_shift)->Unit(benchmark::kMicrosecond);

void build_scene_records(benchmark::State& state)
{
    auto const& input = scene();
    for (auto _ : state) {
        auto records = build_tick_segments(input.facts, input.lane_numbers);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(build_scene_records)->Unit(benchmark::kMicrosecond);

}

} // namespace timeline_bench

// BENCHMARK_MAIN() written out: the macro names its function `main`, where a
// benchmark's entry point has to be ZEVRAT_BENCH_MAIN.
int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
