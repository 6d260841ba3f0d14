#pragma once

// The file names one export has written into its folder. Two outputs of one
// export may come to the same name (two sources called "Mic" in one take,
// two medias of the same scenes and source): the later one gets "_2", "_3"…
// before its extension instead of replacing the earlier file.

#include <zevrat/base/result.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace zevrat::tasks {

// Makes `folder` with its missing parents unless it is a directory already,
// each synced into its parent; the system's text on failure.
Result<void> make_export_dir(std::filesystem::path const& folder);

// The new folder an export fills inside `output_dir` (made with its missing
// parents), named after `name` as `create_unique_dir` picks a free name: it
// is written under a temporary name beside that one and takes it on
// `commit`, once whole; dropped before, it goes with all it holds.
Result<ReplacedFile> start_export_dir(std::filesystem::path const& output_dir, std::string_view name);

class ExportNames {
public:
    // `name` when this export has not written it yet, else the first free
    // "<stem>_<n><extension>" from n = 2; logs the change under `log_target`.
    std::string claim(std::string const& name, char const* log_target);

private:
    std::set<std::string, std::less<>> m_taken;
};

}
