#include <zevrat/tasks/replaced_file.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/random.hpp>

#include <fmt/format.h>

#include <system_error>

namespace zevrat::tasks {

namespace {
    constexpr char const* log_target = "zevrat::tasks::replaced_file";
}

Result<ReplacedFile> ReplacedFile::create(std::filesystem::path target)
{
    auto const name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        return Error("Not a file path: " + target.string());
    auto const folder = target.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The extension stays last: writers pick the file's format by it.
        auto candidate = folder
            / fmt::format(".{}.{:016x}.part{}", target.stem().string(), platform::random_source().next_u64(),
                target.extension().string());
        std::error_code error;
        if (std::filesystem::symlink_status(candidate, error).type() == std::filesystem::file_type::not_found)
            return ReplacedFile(std::move(target), std::move(candidate));
    }
    return Error("Failed to find a free temporary name beside " + target.string());
}

ReplacedFile::ReplacedFile(std::filesystem::path target, std::filesystem::path temporary)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
{
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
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
    // Only a plain file is ours: anything else put there meanwhile is left.
    if (std::filesystem::symlink_status(m_temporary, error).type() != std::filesystem::file_type::regular)
        return {};
    std::filesystem::remove(m_temporary, error);
    if (error)
        return Error(fmt::format("Failed to remove {}: {}", m_temporary.string(), error.message()));
    return {};
}

}
