// Time and bytes of the store's JSON forms: writing and reading a snapshot of
// a large store and a batch of 10 000 small patch records, beside the JSON
// runtime's generic value tree built from the same text. Goal: the typed
// reader is faster than building the generic tree.
//
// Usage: storejson_bench [--quick]   (--quick shrinks the store for a smoke run)

#include "../common/large_store.hpp"
#include "../common/timing.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/store/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

using namespace zevrat::store;

using zevrat::bench::best_ms;

namespace {

// The store benchmark's large store, with its transcripts.
struct Shape : zevrat::bench::LargeStoreShape {
    int runs = 5;
};

PatchRecords small_records(int count)
{
    PatchRecords records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ClipPatch patch;
        patch.duration.emplace(1.5 + i);
        ClipScope scope { fmt::format("clip-{}", i % 97), "project-0", "scene-1", "take-2" };
        records.push_back({ static_cast<std::uint32_t>(i + 1),
            std::make_shared<GenericPatch const>(PatchKind(std::move(patch)), Scope(std::move(scope))) });
    }
    return records;
}

template<typename T> void compare(char const* name, T const& value, int runs)
{
    std::string text;
    double write = best_ms(runs, [&] { text = store_to_text(value); });
    bool ok = true;
    double typed = best_ms(runs, [&] { ok = ok && store_from_text<T>(text).has_value(); });
    double tree = best_ms(runs, [&] { ok = ok && zevrat::json::parse(text).has_value(); });
    double buffered = best_ms(runs, [&] { ok = ok && zevrat::json::parse_buffered(text).has_value(); });
    double value_write = best_ms(runs, [&] { (void)store_to_value(value); });
    fmt::print("{}: {} bytes ({:.2f} MiB)\n", name, text.size(), static_cast<double>(text.size()) / (1024.0 * 1024.0));
    fmt::print("  write text           {:10.3f} ms  {:8.1f} MiB/s\n", write,
        static_cast<double>(text.size()) / (1024.0 * 1024.0) / (write / 1000.0));
    fmt::print("  write value tree     {:10.3f} ms\n", value_write);
    fmt::print("  typed read of text   {:10.3f} ms  {:8.1f} MiB/s\n", typed,
        static_cast<double>(text.size()) / (1024.0 * 1024.0) / (typed / 1000.0));
    fmt::print("  generic parsed tree  {:10.3f} ms\n", tree);
    fmt::print("  generic buffered     {:10.3f} ms\n", buffered);
    fmt::print("  typed / generic      {:10.2f}  ({})\n", typed / tree,
        typed < tree ? "goal met: typed reader faster" : "goal missed");
    if (!ok)
        fmt::print("  ERROR: a reader failed\n");
}

}

int main(int argc, char** argv)
{
    Shape shape;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0)
        shape = { { 1, 5, 20, 1, 1000 }, 2 };
    Store store = zevrat::bench::build_large_store(shape, true);
    compare(fmt::format("snapshot ({} projects x {} scenes x {} segments, {} medias x {} tokens)", shape.projects,
                shape.scenes, shape.segments, shape.medias, shape.tokens)
                .c_str(),
        store, shape.runs);
    compare("10000 small patch records", small_records(10000), shape.runs * 4);
    return 0;
}
