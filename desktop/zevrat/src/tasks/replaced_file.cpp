#include <zevrat/tasks/replaced_file.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/random.hpp>

#include <fmt/format.h>

#include <system_error>

namespace zevrat::tasks {

namespace {
    constexpr char const* log_target = "zevrat::tasks::replaced_file";
}

Result<ReplacedFile> ReplacedFile::create(std::filesystem::path target)
{
    return pick(std::move(target), false);
}

Result<ReplacedFile> ReplacedFile::create_folder(std::filesystem::path target)
{
    ZV_TRY(auto made, pick(std::move(target), true));
    std::error_code error;
    if (!std::filesystem::create_directory(made.m_temporary, error) || error) {
        made.m_done = true;
        return Error(fmt::format("Failed to create the folder {}: {}", made.m_temporary.string(),
            error ? error.message() : std::string("it is already there")));
    }
    return made;
}

Result<ReplacedFile> ReplacedFile::pick(std::filesystem::path target, bool folder)
{
    auto const name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        return Error("Not a file path: " + target.string());
    auto const parent = target.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto const random = platform::random_source().next_u64();
        // A file's extension stays last: writers pick the file's format by it.
        auto candidate = parent
            / (folder ? fmt::format(".{}.{:016x}.part", name, random)
                      : fmt::format(".{}.{:016x}.part{}", target.stem().string(), random, target.extension().string()));
        std::error_code error;
        if (std::filesystem::symlink_status(candidate, error).type() == std::filesystem::file_type::not_found)
            return ReplacedFile(std::move(target), std::move(candidate), folder);
    }
    return Error("Failed to find a free temporary name beside " + target.string());
}

ReplacedFile::ReplacedFile(std::filesystem::path target, std::filesystem::path temporary, bool folder)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_folder(folder)
{
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_folder(other.m_folder)
    , m_done(other.m_done)
{
    other.m_done = true;
}

ReplacedFile::~ReplacedFile()
{
    if (m_done)
        return;
    if (auto removed = discard(); removed.is_error())
        ZV_WARN(log_target, "{}", removed.error().to_string());
}

Result<void> ReplacedFile::commit()
{
    if (m_folder) {
        auto moved = [&]() -> Result<void> {
            ZV_TRY(auto parent, platform::Folder::open(m_temporary.parent_path()));
            return parent.rename_new(m_temporary.filename().string(), m_target.filename().string());
        }();
        if (moved.is_error())
            return Error(fmt::format("Failed to move the finished folder to {}: {}", m_target.string(),
                moved.error().to_string()));
        m_done = true;
        return {};
    }
    std::error_code error;
    std::filesystem::rename(m_temporary, m_target, error);
    if (error)
        return Error(fmt::format("Failed to move the finished file to {}: {}", m_target.string(), error.message()));
    m_done = true;
    return {};
}

Result<void> ReplacedFile::discard()
{
    m_done = true;
    std::error_code error;
    auto const type = std::filesystem::symlink_status(m_temporary, error).type();
    if (m_folder && type == std::filesystem::file_type::directory) {
        // Each entry as itself: a link put inside is removed, never followed.
        auto removed = [&]() -> Result<void> {
            ZV_TRY(auto parent, platform::Folder::open(m_temporary.parent_path()));
            return parent.remove_tree(m_temporary.filename().string());
        }();
        if (removed.is_error())
            return Error(fmt::format("Failed to remove {}: {}", m_temporary.string(), removed.error().to_string()));
        return {};
    }
    // Only a plain file is ours: anything else put there meanwhile is left.
    if (m_folder || type != std::filesystem::file_type::regular)
        return {};
    std::filesystem::remove(m_temporary, error);
    if (error)
        return Error(fmt::format("Failed to remove {}: {}", m_temporary.string(), error.message()));
    return {};
}

}
