/*
 * Prepares where an export is written: missing folders are created and synced through their
 * parents, then the folder from create_unique_dir goes to a ReplacedFile. Within one ExportNames,
 * a repeated file name gets a numbered suffix.
 */
#include <zevrat/tasks/export_names.hpp>

#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>

#include <filesystem>
#include <vector>

namespace zevrat::tasks {

Result<void> make_export_dir(std::filesystem::path const& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return {};
    auto normal = folder.lexically_normal();
    // A trailing slash leaves an empty last part: "out/a/" becomes "out/a", so the walk below does
    // not list that folder twice.
    if (!normal.has_filename())
        normal = normal.parent_path();
    // The folders made here, innermost first.
    std::vector<std::filesystem::path> made;
    // Must run before create_directories, while missing folders can still be told apart;
    // symlink_status counts a dangling link as present.
    for (auto at = normal; !at.empty() && !std::filesystem::exists(std::filesystem::symlink_status(at, error));
         at = at.parent_path()) {
        made.push_back(at);
        if (at == at.parent_path())
            break;
    }
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error(error.message());
    // Each named in its parent on the disk, so that an export reported done
    // in them is found after a power cut.
    for (auto const& at : made) {
        // A one-part relative path such as "out" has an empty parent.
        ZV_TRY(auto parent, platform::Folder::open(at.parent_path().empty() ? "." : at.parent_path()));
        ZV_TRY_VOID(parent.sync());
    }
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
    // A second "a.mp4" becomes "a_2.mp4", which is claimed too, so a later "a_2.mp4" becomes
    // "a_2_2.mp4".
    for (int n = 2;; ++n) {
        auto candidate = stem + "_" + std::to_string(n) + extension;
        if (m_taken.insert(candidate).second) {
            ZV_WARN(log_target, "File name {} is already used in this export, writing {} instead", name, candidate);
            return candidate;
        }
    }
}

}
