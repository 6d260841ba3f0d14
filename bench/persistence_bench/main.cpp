// Save and load times of a large project database, and its size on disk.
// Goal on the reference machine: save under 300 ms, load under 200 ms.
//
// Usage: persistence_bench [folder] [rounds]; the folder defaults to a fresh
// one under the system's temporary folder.

#include "../common/bench_main.hpp"

#include <zevrat/store/generated/types.hpp>
#include <zevrat/store_persistence/project.hpp>
#include <zevrat/store_persistence/testing/sample_project.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace persistence_bench {

using namespace zevrat::store_persistence;

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

} // namespace persistence_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace persistence_bench;
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        auto pattern = (std::filesystem::temp_directory_path() / "zevrat-persistence-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            fmt::print(stderr, "cannot create a temporary folder\n");
            return 1;
        }
        folder = pattern;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    // 50 scenes, 500 takes, 1000 clips and medias, 5000 segments, and 500
    // transcriptions of 400 tokens: 200 000 tokens.
    auto project = testing::make_sample_project({ .scenes = 50,
        .takes_per_scene = 10,
        .clips_per_take = 2,
        .segments_per_scene = 100,
        .sources = 3,
        .tokens_per_transcription = 400 });
    auto file = folder / "project.zvproj";
    auto store = ProjectStore::open(file);
    if (!store) {
        fmt::print(stderr, "open failed: {}\n", store.error().to_string());
        return 1;
    }

    // The project actor's path: a store `Project` converted to rows and JSON
    // and written, read back and converted. The SQL work alone, on rows whose
    // JSON texts are ready, is timed beside it.
    auto value = from_records(std::move(project));
    if (!value) {
        fmt::print(stderr, "sample project does not convert: {}\n", value.error().to_string());
        return 1;
    }
    std::vector<double> saves, loads, sql_saves, sql_loads, conversions;
    for (int round = 0; round < rounds; ++round) {
        auto started = std::chrono::steady_clock::now();
        auto saved = store->save(*value);
        saves.push_back(milliseconds_since(started));
        if (!saved) {
            fmt::print(stderr, "save failed: {}\n", saved.error().to_string());
            return 1;
        }
        started = std::chrono::steady_clock::now();
        auto loaded = store->load();
        loads.push_back(milliseconds_since(started));
        if (!loaded || loaded->scenes.size() != value->scenes.size()) {
            fmt::print(stderr, "load failed\n");
            return 1;
        }

        started = std::chrono::steady_clock::now();
        auto converted = to_records(*value);
        conversions.push_back(milliseconds_since(started));
        started = std::chrono::steady_clock::now();
        saved = store->save_records(converted);
        sql_saves.push_back(milliseconds_since(started));
        started = std::chrono::steady_clock::now();
        auto rows = store->load_records();
        sql_loads.push_back(milliseconds_since(started));
        if (!saved || !rows) {
            fmt::print(stderr, "row save or load failed\n");
            return 1;
        }
    }

    auto size = std::filesystem::file_size(file);
    auto print = [&](char const* what, std::vector<double> const& times, int goal) {
        fmt::print("{}: median {:.1f} ms, best {:.1f} ms over {} rounds{}\n", what, median(times),
            *std::min_element(times.begin(), times.end()), rounds,
            goal ? fmt::format(" (goal < {} ms)", goal) : std::string());
    };
    fmt::print("project: 50 scenes, 500 takes, 1000 clips, 1000 medias, 5000 segments, 200000 tokens\n");
    print("save", saves, 300);
    print("load", loads, 200);
    print("save, rows only", sql_saves, 0);
    print("load, rows only", sql_loads, 0);
    print("project to rows (conversions and JSON)", conversions, 0);
    fmt::print("file size: {} bytes ({:.1f} MiB)\n", size, static_cast<double>(size) / (1024.0 * 1024.0));

    if (argc <= 1)
        std::filesystem::remove_all(folder);
    return 0;
}
