#pragma once

// The large project the store benchmarks save and open: 50 scenes, 500
// takes, 1000 clips and medias, 5000 segments, 200 000 transcript tokens; and
// the fresh folder under the system's temporary folder they work in.
// Header-only; a bench includes it by its path relative to its own folder.

#include <zevrat/store_persistence/project.hpp>
#include <zevrat/store_persistence/testing/sample_project.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::bench {

// A new folder named `name` and six random characters under the system's
// temporary folder; nothing, after saying so, when it cannot be made.
inline std::optional<std::filesystem::path> make_temp_folder(std::string const& name)
{
    auto pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        fmt::print(stderr, "cannot create a temporary folder\n");
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

// The large project as the store holds it; nothing, after saying so, when
// its records do not convert.
inline std::optional<store::Project> large_sample_project()
{
    auto value = store_persistence::from_records(store_persistence::testing::make_sample_project({ .scenes = 50,
        .takes_per_scene = 10,
        .clips_per_take = 2,
        .segments_per_scene = 100,
        .sources = 3,
        .tokens_per_transcription = 400 }));
    if (!value) {
        fmt::print(stderr, "sample project does not convert: {}\n", value.error().to_string());
        return std::nullopt;
    }
    return std::move(value).value();
}

}
