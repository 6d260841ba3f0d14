#include <zevrat/tasks/replaced_file.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/random.hpp>

#include <fmt/format.h>

#include <system_error>

namespace zevrat::tasks {

namespace {
    constexpr char const* log_target = "zevrat::tasks::replaced_file";

    constexpr std::string_view part_word = ".part";
    constexpr std::size_t random_digits = 16;

    bool lowercase_hex(std::string_view text)
    {
        for (char c : text) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }

    // Locks what was made at `path`; nothing where the file system keeps no
    // such locks (the part is then only never collected while in use).
    Result<std::optional<platform::FileLock>> hold(std::filesystem::path const& path)
    {
        ZV_TRY(auto parent, platform::Folder::open(path.parent_path()));
        return platform::FileLock::try_lock_entry(parent, path.filename().string());
    }
}

Result<ReplacedFile> ReplacedFile::create(std::filesystem::path target)
{
    return make(std::move(target), false);
}

Result<ReplacedFile> ReplacedFile::create_folder(std::filesystem::path target)
{
    return make(std::move(target), true);
}

Result<ReplacedFile> ReplacedFile::make(std::filesystem::path target, bool folder)
{
    ZV_TRY(auto made, pick(std::move(target), folder));
    // Made here, so that it is locked before anything is in it.
    auto created = [&]() -> Result<void> {
        std::error_code error;
        if (folder) {
            if (!std::filesystem::create_directory(made.m_temporary, error) || error)
                return Error(error ? error.message() : std::string("it is already there"));
            return {};
        }
        ZV_TRY(auto parent, platform::Folder::open(made.m_temporary.parent_path()));
        // Readable by whom the umask lets read what the user makes: the
        // user's own file, moved over the chosen name with this mode.
        ZV_TRY(auto file, parent.create_new_file(made.m_temporary.filename().string(), false));
        if (!file)
            return Error("it is already there");
        return {};
    }();
    if (created.is_error()) {
        made.m_done = true;
        return Error(fmt::format("Failed to create the {} {}: {}", folder ? "folder" : "file",
            made.m_temporary.string(), created.error().to_string()));
    }
    ZV_TRY(made.m_hold, hold(made.m_temporary));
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
            return ReplacedFile(std::move(target), std::move(candidate), folder, std::nullopt);
    }
    return Error("Failed to find a free temporary name beside " + target.string());
}

ReplacedFile::ReplacedFile(
    std::filesystem::path target, std::filesystem::path temporary, bool folder, std::optional<platform::FileLock> hold)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_folder(folder)
    , m_hold(std::move(hold))
{
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_folder(other.m_folder)
    , m_done(other.m_done)
    , m_hold(std::move(other.m_hold))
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
    auto const what = m_folder ? "folder" : "file";
    auto opened = platform::Folder::open(m_temporary.parent_path());
    if (opened.is_error())
        return Error(fmt::format("Failed to move the finished {} to {}: {}", what, m_target.string(),
            opened.error().to_string()));
    auto const& parent = opened.value();
    // What was written reaches the disk before its name does: a rename that
    // the disk records first would leave the chosen name over an empty or
    // half-written file after a power cut.
    if (auto flushed = parent.sync_tree(m_temporary.filename().string()); flushed.is_error())
        return Error(fmt::format("Failed to write the finished {} {} to the disk: {}", what, m_target.string(),
            flushed.error().to_string()));
    Result<void> moved;
    if (m_folder) {
        moved = parent.rename_new(m_temporary.filename().string(), m_target.filename().string());
    } else {
        std::error_code error;
        std::filesystem::rename(m_temporary, m_target, error);
        if (error)
            moved = Error(error.message());
    }
    if (moved.is_error())
        return Error(fmt::format("Failed to move the finished {} to {}: {}", what, m_target.string(),
            moved.error().to_string()));
    m_done = true;
    m_hold.reset();
    // The new name itself.
    if (auto flushed = parent.sync(); flushed.is_error())
        return Error(fmt::format("Failed to write the name of {} to the disk: {}", m_target.string(),
            flushed.error().to_string()));
    return {};
}

Result<void> ReplacedFile::discard()
{
    m_done = true;
    std::error_code error;
    auto const type = std::filesystem::symlink_status(m_temporary, error).type();
    Result<void> removed;
    if (m_folder && type == std::filesystem::file_type::directory) {
        // Each entry as itself: a link put inside is removed, never followed.
        removed = [&]() -> Result<void> {
            ZV_TRY(auto parent, platform::Folder::open(m_temporary.parent_path()));
            return parent.remove_tree(m_temporary.filename().string());
        }();
        if (removed.is_error())
            removed = Error(fmt::format("Failed to remove {}: {}", m_temporary.string(), removed.error().to_string()));
    } else if (!m_folder && type == std::filesystem::file_type::regular) {
        // Only a plain file is ours: anything else put there meanwhile is left.
        std::filesystem::remove(m_temporary, error);
        if (error)
            removed = Error(fmt::format("Failed to remove {}: {}", m_temporary.string(), error.message()));
    }
    m_hold.reset();
    return removed;
}

bool ReplacedFile::is_temporary_name(std::string_view name)
{
    if (name.empty() || name.front() != '.')
        return false;
    // ".<stem>.<digits>.part" and any extension after it; the stem itself may
    // hold ".part", so each place it appears is tried.
    for (auto at = name.find(part_word); at != std::string_view::npos; at = name.find(part_word, at + 1)) {
        auto const rest = name.substr(at + part_word.size());
        if (!rest.empty() && (rest.front() != '.' || rest.find('.', 1) != std::string_view::npos))
            continue;
        // At least one character of stem between the leading dot and the dot before the digits.
        if (at < random_digits + 3 || name[at - random_digits - 1] != '.')
            continue;
        if (lowercase_hex(name.substr(at - random_digits, random_digits)))
            return true;
    }
    return false;
}

Result<ReplacedFile::LeftBehind> ReplacedFile::remove_left_behind(std::filesystem::path const& folder)
{
    ZV_TRY(auto parent, platform::Folder::open(folder));
    ZV_TRY(auto names, parent.names());
    LeftBehind found;
    Result<void> first_failure;
    auto note = [&](Error error) {
        if (!first_failure.is_error())
            first_failure = std::move(error);
    };
    for (auto const& name : names) {
        if (!is_temporary_name(name))
            continue;
        auto info = parent.info(name);
        if (info.is_error() || (info.value().kind != platform::EntryKind::File && info.value().kind != platform::EntryKind::Folder))
            continue;
        // Held while it is removed: a writer cannot be one that starts now,
        // as a new one picks a name nobody holds.
        auto lock = platform::FileLock::try_lock_entry(parent, name);
        if (lock.is_error()) {
            note(std::move(lock).error());
            continue;
        }
        if (!lock.value()) {
            ++found.in_use;
            continue;
        }
        if (auto gone = parent.remove_tree(name); gone.is_error()) {
            note(std::move(gone).error());
            continue;
        }
        ZV_INFO(log_target, "Removed {}, left behind by an export that did not end", (folder / name).string());
        ++found.removed;
    }
    if (found.removed > 0) {
        if (auto flushed = parent.sync(); flushed.is_error())
            note(std::move(flushed).error());
    }
    if (first_failure.is_error())
        return std::move(first_failure).error();
    return found;
}

}
