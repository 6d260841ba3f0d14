#include <zevrat/platform/folder.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    // "<system text> (os error <n>): <path>", the form the collectors log.
    Error error_at(std::filesystem::path const& path, int error)
    {
        return Error(fmt::format("{} (os error {}): {}", std::strerror(error), error, path.native()));
    }

    bool plain_name(std::string_view name)
    {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
            && name.find('\0') == std::string_view::npos;
    }

    EntryKind kind_of(mode_t mode)
    {
        if (S_ISREG(mode))
            return EntryKind::File;
        if (S_ISDIR(mode))
            return EntryKind::Folder;
        if (S_ISLNK(mode))
            return EntryKind::Link;
        return EntryKind::Special;
    }

    // Folder descriptors: read-only, never a link, never a terminal, closed
    // in children.
    constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}

Result<Folder> Folder::open(std::filesystem::path const& path)
{
    OwnedHandle handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid())
        return error_at(path, errno);
    return Folder(path, std::move(handle));
}

Result<Folder> Folder::open_folder(std::string_view name) const
{
    auto path = m_path / name;
    if (!plain_name(name))
        return error_at(path, EINVAL);
    std::string text(name);
    OwnedHandle handle(::openat(m_handle.get(), text.c_str(), folder_flags));
    if (!handle.valid()) {
        int error = errno;
        // O_NOFOLLOW on a link gives ENOTDIR or ELOOP, which read as something
        // else; say what it is.
        struct stat status { };
        if ((error == ENOTDIR || error == ELOOP) && ::fstatat(m_handle.get(), text.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode))
            return Error("Is a link, not a folder: " + path.string());
        return error_at(path, error);
    }
    return Folder(std::move(path), std::move(handle));
}

Result<Folder> Folder::create_folder(std::string_view name) const
{
    if (!plain_name(name))
        return error_at(m_path / name, EINVAL);
    std::string text(name);
    if (::mkdirat(m_handle.get(), text.c_str(), 0755) != 0 && errno != EEXIST)
        return error_at(m_path / name, errno);
    // mkdirat never follows a link, and an existing entry is then opened
    // without following one either.
    return open_folder(name);
}

Result<std::vector<std::string>> Folder::names() const
{
    // A fresh open of the folder, so the listing has a position of its own.
    int listing = ::openat(m_handle.get(), ".", folder_flags);
    if (listing < 0)
        return error_at(m_path, errno);
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        int error = errno;
        ::close(listing);
        return error_at(m_path, error);
    }
    std::vector<std::string> names;
    int error = 0;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) {
            error = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(stream);
    if (error)
        return error_at(m_path, error);
    return names;
}

Result<EntryInfo> Folder::info(std::string_view name) const
{
    if (!plain_name(name))
        return error_at(m_path / name, EINVAL);
    std::string text(name);
    struct stat status { };
    if (::fstatat(m_handle.get(), text.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return error_at(m_path / name, errno);
    EntryInfo info;
    info.kind = kind_of(status.st_mode);
    info.size = status.st_size > 0 ? std::uint64_t(status.st_size) : 0;
    info.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return info;
}

Result<OwnedHandle> Folder::open_file(std::string_view name, FileAccess access) const
{
    auto path = m_path / name;
    if (!plain_name(name))
        return error_at(path, EINVAL);
    std::string text(name);
    // O_NONBLOCK: a FIFO or a device opens at once and is then refused below.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= access == FileAccess::Read ? O_RDONLY : O_WRONLY | O_CREAT;
    OwnedHandle handle(::openat(m_handle.get(), text.c_str(), flags, 0644));
    if (!handle.valid()) {
        int error = errno;
        if (error == ELOOP)
            return Error("Is a link, not a file: " + path.string());
        return error_at(path, error);
    }
    struct stat status { };
    if (::fstat(handle.get(), &status) != 0)
        return error_at(path, errno);
    if (!S_ISREG(status.st_mode))
        return Error("Not a regular file: " + path.string());
    // Emptied only now that it is known to be a regular file of this folder.
    if (access == FileAccess::Replace && ::ftruncate(handle.get(), 0) != 0)
        return error_at(path, errno);
    // Back to blocking reads and writes: a regular file never waits anyway,
    // and the flag would stay visible to whoever gets the handle.
    (void)::fcntl(handle.get(), F_SETFL, ::fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
    return handle;
}

Result<std::string> Folder::read_file(std::string_view name) const
{
    ZV_TRY(auto handle, open_file(name, FileAccess::Read));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(handle.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return error_at(m_path / name, errno);
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, std::size_t(got));
    }
}

Result<void> Folder::write_file(std::string_view name, std::string_view bytes) const
{
    ZV_TRY(auto handle, open_file(name, FileAccess::Replace));
    while (!bytes.empty()) {
        ssize_t put = ::write(handle.get(), bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return error_at(m_path / name, errno);
        }
        bytes.remove_prefix(std::size_t(put));
    }
    return {};
}

Result<void> Folder::remove(std::string_view name) const
{
    if (!plain_name(name))
        return error_at(m_path / name, EINVAL);
    std::string text(name);
    if (::unlinkat(m_handle.get(), text.c_str(), 0) == 0)
        return {};
    int error = errno;
    // unlinkat says EISDIR for a folder; only then is it asked as a folder.
    if (error == EISDIR && ::unlinkat(m_handle.get(), text.c_str(), AT_REMOVEDIR) == 0)
        return {};
    if (error == EISDIR)
        error = errno;
    return error_at(m_path / name, error);
}

Result<void> Folder::remove_tree(std::string_view name) const
{
    ZV_TRY(auto info, this->info(name));
    if (info.kind != EntryKind::Folder)
        return remove(name);
    // Swapped for a link since `info`: opening refuses it, and nothing below
    // the link's target is touched.
    ZV_TRY(auto inner, open_folder(name));
    std::optional<Error> first;
    auto names = inner.names();
    if (names.is_error()) {
        first = std::move(names).error();
    } else {
        for (auto const& entry : names.value()) {
            auto removed = inner.remove_tree(entry);
            if (removed.is_error() && !first)
                first = std::move(removed).error();
        }
    }
    auto removed = remove(name);
    if (first)
        return std::move(*first);
    return removed;
}

bool may_write(std::filesystem::path const& path)
{
    // The real ids, which are this program's own: unlike the effective-id
    // form, the kernel answers it with the privileges the process holds.
    return ::access(path.c_str(), W_OK) == 0;
}

Result<OwnedHandle> open_regular_file(std::filesystem::path const& path, std::string_view not_regular)
{
    OwnedHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!handle.valid())
        return error_at(path, errno);
    struct stat status { };
    if (::fstat(handle.get(), &status) != 0)
        return error_at(path, errno);
    if (!S_ISREG(status.st_mode))
        return Error(std::string(not_regular));
    (void)::fcntl(handle.get(), F_SETFL, ::fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
    return handle;
}

}
