#include <zevrat/tasks/export_names.hpp>

#include "util/directory.hpp"

#include <zevrat/base/log.hpp>

#include <filesystem>

namespace zevrat::tasks {

Result<void> make_export_dir(std::filesystem::path const& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return {};
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error(error.message());
    return {};
}

Result<ReplacedFile> start_export_dir(std::filesystem::path const& output_dir, std::string_view name)
{
    ZV_TRY_VOID(make_export_dir(output_dir));
    ZV_TRY(auto export_dir, util::directory::create_unique_dir(output_dir, name));
    return ReplacedFile::create_folder(std::move(export_dir));
}

std::string ExportNames::claim(std::string const& name, char const* log_target)
{
    if (m_taken.insert(name).second)
        return name;
    std::filesystem::path const path(name);
    auto const stem = path.stem().string();
    auto const extension = path.extension().string();
    for (int n = 2;; ++n) {
        auto candidate = stem + "_" + std::to_string(n) + extension;
        if (m_taken.insert(candidate).second) {
            ZV_WARN(log_target, "File name {} is already used in this export, writing {} instead", name, candidate);
            return candidate;
        }
    }
}

}
