// Figures of the store model: how fast small patch records apply, what a
// whole-timeline replacement and its inverse cost, and what a snapshot (a
// deep copy of the whole store) costs in time and memory.
//
// Usage: store_bench [--quick]   (--quick shrinks the store for a smoke run)

#include "../common/bench_main.hpp"
#include "../common/large_store.hpp"

#include <zevrat/store/store.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <random>
#include <sys/resource.h>

namespace store_bench {

using namespace zevrat::store;
using Clock = std::chrono::steady_clock;

namespace {

using zevrat::bench::build_large_store;
using zevrat::bench::clip_segment;

// The extra field sizes the single timeline of the replacement run; the sizes of the large store
// come from the base.
struct Shape : zevrat::bench::LargeStoreShape {
    int big_timeline = 2000;
};

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident set of the process so far, in MiB.
double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss counts KiB, so 524288 gives 512 MiB. It is a high-water mark that never
    // falls, so the difference of two readings is growth of the peak, not memory in use.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Builds all batches before the clock starts, so that formatting ids, drawing random numbers and
// numbering the patches stay out of the figure.
void small_field_patches(Shape const& shape)
{
    auto store = build_large_store(shape, false);
    // The seed is fixed and the braced scope below evaluates its draws from left to right, so runs
    // of the same shape patch the same segments in the same order. A segment can be drawn more
    // than once, even within one command.
    std::mt19937 random(7);
    constexpr int per_command = 20;
    int const commands = 5000;
    std::vector<std::vector<GenericPatchRecord>> batches;
    std::uint32_t sequence = 0;
    for (int c = 0; c < commands; ++c) {
        PatchList patches;
        for (int i = 0; i < per_command; ++i) {
            SceneTimelineSegmentPatch patch;
            patch.start = static_cast<double>(random() % 1000);
            patch.edited = true;
            patches.emplace_back(patch,
                SceneTimelineSegmentScope { fmt::format("scene-{}", random() % shape.scenes),
                    fmt::format("segment-{}", random() % shape.segments),
                    fmt::format("project-{}", random() % shape.projects) });
        }
        auto records = number_patches(sequence, share_patches(std::move(patches)));
        // Each command uses up 20 numbers, so the next batch is numbered on from this one.
        sequence += per_command;
        batches.push_back(std::move(records.value()));
    }
    auto start = Clock::now();
    std::size_t inverses = 0;
    for (auto const& batch : batches)
        inverses += store.apply_records(batch).value().size();
    double elapsed = seconds_since(start);
    // 5000 commands of 20 make 100000 records; if they took 0.5 s, the line would show 200000
    // records/s and 100 us per command.
    double records = static_cast<double>(commands) * per_command;
    fmt::print("small field patches: {:.0f} records/s ({} records, {} inverses, {:.1f} us per command of {} "
               "records)\n",
        records / elapsed, static_cast<std::size_t>(records), inverses, elapsed / commands * 1e6, per_command);
}

// Swaps the timeline of a one-scene store for another of the same length under different ids, then
// swaps it back, round after round.
void whole_timeline_replacement(Shape const& shape)
{
    Scene scene;
    scene.id = "scene";
    for (int g = 0; g < shape.big_timeline; ++g) {
        auto id = fmt::format("segment-{}", g);
        scene.timeline.segments.emplace(id, clip_segment(id, g));
    }
    Store store;
    Project project;
    project.id = "p";
    project.scenes.emplace("scene", std::move(scene));
    store.root.projects.emplace("p", std::move(project));

    SceneTimelinePatch patch;
    // The field must hold a map, even an empty one, before the loop can insert through the arrow.
    patch.segments = zevrat::store_core::IdMap<SceneTimelineSegment> {};
    for (int g = 0; g < shape.big_timeline; ++g) {
        auto id = fmt::format("new-{}", g);
        patch.segments->emplace(id, clip_segment(id, g * 0.5));
    }
    GenericPatch generic(patch, SceneTimelineScope { "scene", "p" });
    int const rounds = 50;
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // The inverse is applied at once, so that the next round replaces the original segments
        // again. Producing the inverse is part of the timed work.
        auto inverse = Store::apply_patch(store.root, generic);
        (void)Store::apply_patch(store.root, *inverse);
    }
    fmt::print("whole timeline of {} segments: {:.3f} ms per apply + inverse apply\n", shape.big_timeline,
        seconds_since(start) / rounds * 1e3);
}

void snapshot(Shape const& shape)
{
    double const before_build = peak_rss_mib();
    auto store = build_large_store(shape, true);
    // Read before the copy, so that the store's own size can be told apart from the peak with both
    // stores alive.
    double const after_build = peak_rss_mib();
    auto start = Clock::now();
    Store copy = store;
    double elapsed = seconds_since(start);
    double const after_copy = peak_rss_mib();
    fmt::print("snapshot of {} projects x {} scenes x {} segments, {} medias x {} tokens each: {:.1f} ms; "
               "store {:.0f} MiB, peak RSS {:.0f} MiB after the copy\n",
        shape.projects, shape.scenes, shape.segments, shape.projects * shape.medias, shape.tokens, elapsed * 1e3,
        after_build - before_build, after_copy);
    // Compared after the clock and the last memory reading, so that the comparison adds to
    // neither.
    if (!(copy == store))
        fmt::print("snapshot differs from the store\n");
}

}

} // namespace store_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace store_bench;
    Shape shape;
    // The inner braces fill the base's fields and the 200 is big_timeline. Any other argument is
    // ignored and leaves the full sizes.
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0)
        shape = { { 2, 5, 20, 1, 1000 }, 200 };
    // The snapshot runs first, so that its memory figures are not hidden under
    // the peak of the other runs.
    snapshot(shape);
    small_field_patches(shape);
    whole_timeline_replacement(shape);
    return 0;
}
