#include <zevrat/platform/folder.hpp>

#include <zevrat/base/text.hpp>
#include <zevrat/platform/random.hpp>

#include "move_aside_linux.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zevrat::platform {

namespace {

    // "<system text> (os error <n>): <path>", the form the collectors log, the
    // path quoted with its control characters escaped: entry names are
    // anyone's, and a line feed in one must not split a log record in two.
    Error error_at(std::filesystem::path const& path, int error)
    {
        return Error(fmt::format("{} (os error {}): {}", std::strerror(error), error, quoted_text(path.native())));
    }

    Error error_at(std::string_view what, std::filesystem::path const& path)
    {
        return Error(fmt::format("{}: {}", what, quoted_text(path.native())));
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
            return error_at("Is a link, not a folder", path);
        return error_at(path, error);
    }
    return Folder(std::move(path), std::move(handle));
}

Result<Folder> Folder::create_folder(std::string_view name, bool owner_only) const
{
    if (!plain_name(name))
        return error_at(m_path / name, EINVAL);
    std::string text(name);
    if (::mkdirat(m_handle.get(), text.c_str(), owner_only ? 0700 : 0777) != 0 && errno != EEXIST)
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
    OwnedHandle handle(::openat(m_handle.get(), text.c_str(), flags, 0600));
    if (!handle.valid()) {
        int error = errno;
        if (error == ELOOP)
            return error_at("Is a link, not a file", path);
        return error_at(path, error);
    }
    struct stat status { };
    if (::fstat(handle.get(), &status) != 0)
        return error_at(path, errno);
    if (!S_ISREG(status.st_mode))
        return error_at("Not a regular file", path);
    // Emptied only now that it is known to be a regular file of this folder.
    if (access == FileAccess::Replace && ::ftruncate(handle.get(), 0) != 0)
        return error_at(path, errno);
    // Back to blocking reads and writes: a regular file never waits anyway,
    // and the flag would stay visible to whoever gets the handle.
    (void)::fcntl(handle.get(), F_SETFL, ::fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
    return handle;
}

Result<std::optional<OwnedHandle>> Folder::create_new_file(std::string_view name, bool owner_only) const
{
    auto path = m_path / name;
    if (!plain_name(name))
        return error_at(path, EINVAL);
    std::string text(name);
    OwnedHandle handle(::openat(m_handle.get(), text.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, owner_only ? 0600 : 0666));
    if (handle.valid())
        return std::optional<OwnedHandle>(std::move(handle));
    if (errno == EEXIST)
        return std::optional<OwnedHandle>();
    return error_at(path, errno);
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

Result<void> Folder::replace_file(std::string_view name, std::string_view bytes) const
{
    auto path = m_path / name;
    if (!plain_name(name))
        return error_at(path, EINVAL);
    std::array<std::byte, 8> random;
    SystemRandom().fill(random);
    std::string draft = fmt::format(".{}.", name);
    for (auto byte : random)
        draft += fmt::format("{:02x}", static_cast<unsigned>(byte));
    OwnedHandle handle(::openat(m_handle.get(), draft.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (!handle.valid())
        return error_at(m_path / draft, errno);
    auto fail = [&](int error) {
        (void)::unlinkat(m_handle.get(), draft.c_str(), 0);
        return error_at(path, error);
    };
    struct stat status { };
    if (::fstat(handle.get(), &status) != 0)
        return fail(errno);
    if (::fchmod(handle.get(), status.st_mode & 0644) != 0)
        return fail(errno);
    while (!bytes.empty()) {
        ssize_t put = ::write(handle.get(), bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        bytes.remove_prefix(std::size_t(put));
    }
    if (::fsync(handle.get()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(errno);
    std::string const target(name);
    if (::renameat(m_handle.get(), draft.c_str(), m_handle.get(), target.c_str()) != 0)
        return fail(errno);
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

    // Walked with a stack of its own, not by recursion: a tree of any depth
    // (a stale cache folder someone nested 20 000 levels deep) costs memory,
    // never the thread's stack. Only the folder being emptied is open. Going
    // back up opens its parent through "..", which is taken only when it is
    // the very folder the walk came down from (same device and inode), so a
    // folder moved meanwhile stops the walk instead of sending it elsewhere.
    struct Level {
        std::string name; // in the folder above
        dev_t device = 0;
        ino_t inode = 0;
        // Entries that could not be removed: skipped when the folder is
        // listed again, and the folder itself then stays.
        std::vector<std::string> kept;
    };
    std::vector<Level> levels;
    auto path_of = [&](std::string_view entry) {
        auto path = m_path;
        for (auto const& level : levels)
            path /= level.name;
        if (!entry.empty())
            path /= entry;
        return path;
    };
    std::optional<Error> first;
    auto failed = [&](Error error) {
        if (!first)
            first = std::move(error);
    };
    // Opens `entry` of `parent` as the next level down; false when it cannot
    // be (it became a link, or went away).
    auto descend = [&](int parent, std::string const& entry, OwnedHandle& current) {
        OwnedHandle child(::openat(parent, entry.c_str(), folder_flags));
        struct stat status { };
        if (!child.valid() || ::fstat(child.get(), &status) != 0) {
            int error = errno;
            if (error != ENOENT)
                failed(error == ELOOP || error == ENOTDIR ? error_at("Is a link, not a folder", path_of(entry))
                                                          : error_at(path_of(entry), error));
            return false;
        }
        levels.push_back({ entry, status.st_dev, status.st_ino, {} });
        current = std::move(child);
        return true;
    };

    OwnedHandle current;
    if (!descend(m_handle.get(), std::string(name), current))
        return first ? std::move(*first) : error_at(m_path / name, ENOENT);
    for (;;) {
        // Everything but folders goes as it is met; the first folder is
        // walked into, and this one is listed again once it is gone.
        std::optional<std::string> next;
        int listing = ::openat(current.get(), ".", folder_flags);
        DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!stream) {
            failed(error_at(path_of({}), errno));
            if (listing >= 0)
                ::close(listing);
        }
        auto& kept = levels.back().kept;
        while (stream) {
            errno = 0;
            dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0)
                    failed(error_at(path_of({}), errno));
                break;
            }
            std::string entry_name = entry->d_name;
            if (entry_name == "." || entry_name == ".."
                || std::find(kept.begin(), kept.end(), entry_name) != kept.end())
                continue;
            struct stat status { };
            if (::fstatat(current.get(), entry_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    failed(error_at(path_of(entry_name), errno));
                    kept.push_back(std::move(entry_name));
                }
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                next = std::move(entry_name);
                break;
            }
            if (::unlinkat(current.get(), entry_name.c_str(), 0) != 0 && errno != ENOENT) {
                failed(error_at(path_of(entry_name), errno));
                kept.push_back(std::move(entry_name));
            }
        }
        if (stream)
            ::closedir(stream);
        if (next) {
            int parent = current.get();
            OwnedHandle keep_open = std::move(current);
            if (!descend(parent, *next, current)) {
                current = std::move(keep_open);
                levels.back().kept.push_back(std::move(*next));
            }
            continue;
        }

        // Emptied as far as it goes: up one level, and removed from there.
        auto done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            current = OwnedHandle();
            if (done.kept.empty() && ::unlinkat(m_handle.get(), done.name.c_str(), AT_REMOVEDIR) != 0)
                failed(error_at(m_path / done.name, errno));
            break;
        }
        OwnedHandle parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status { };
        if (!parent.valid() || ::fstat(parent.get(), &status) != 0 || status.st_dev != levels.back().device
            || status.st_ino != levels.back().inode) {
            failed(error_at("Folder moved while it was being removed", path_of({})));
            break;
        }
        current = std::move(parent);
        if (!done.kept.empty()) {
            levels.back().kept.push_back(std::move(done.name));
        } else if (::unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            failed(error_at(path_of(done.name), errno));
            levels.back().kept.push_back(std::move(done.name));
        }
    }
    if (first)
        return std::move(*first);
    return {};
}

Result<std::string> Folder::move_aside(std::string_view name, std::string_view why) const
{
    if (!plain_name(name))
        return error_at(m_path / name, EINVAL);
    return detail::move_aside(m_handle.get(), name, why);
}

Result<void> Folder::rename_new(std::string_view from, std::string_view to) const
{
    if (!plain_name(from))
        return error_at(m_path / from, EINVAL);
    if (!plain_name(to))
        return error_at(m_path / to, EINVAL);
    std::string const source(from);
    std::string const target(to);
    if (::renameat2(m_handle.get(), source.c_str(), m_handle.get(), target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    return error_at(m_path / to, errno);
}

namespace {

    // Flushes `handle`; a file system that keeps no such flush for it (some
    // network shares and FUSE file systems answer EINVAL) is no failure:
    // nothing more can be done there. EROFS is one: it is how ext4 answers
    // once it has given up after a write error and holds nothing more.
    int flush(int handle)
    {
        while (::fsync(handle) != 0) {
            if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP)
                return 0;
            if (errno != EINTR)
                return errno;
        }
        return 0;
    }

}

Result<void> Folder::sync() const
{
    if (int error = flush(m_handle.get()))
        return error_at(m_path, error);
    return {};
}

namespace {

    Result<void> flush_file(Folder const& folder, std::string_view name)
    {
        ZV_TRY(auto file, folder.open_file(name, FileAccess::Read));
        if (int error = flush(file.get()))
            return error_at(folder.path() / name, error);
        return {};
    }

}

Result<void> Folder::sync_tree(std::string_view name) const
{
    ZV_TRY(auto info, this->info(name));
    if (info.kind == EntryKind::File)
        return flush_file(*this, name);
    if (info.kind != EntryKind::Folder)
        return {};
    // The folders still to flush, each open below the one it was found in:
    // a tree of any depth costs memory, never the thread's stack.
    std::vector<Folder> pending;
    ZV_TRY(auto top, open_folder(name));
    pending.push_back(std::move(top));
    while (!pending.empty()) {
        auto folder = std::move(pending.back());
        pending.pop_back();
        ZV_TRY(auto names, folder.names());
        for (auto const& entry : names) {
            ZV_TRY(auto kind, folder.info(entry));
            if (kind.kind == EntryKind::File) {
                ZV_TRY_VOID(flush_file(folder, entry));
            } else if (kind.kind == EntryKind::Folder) {
                ZV_TRY(auto inner, folder.open_folder(entry));
                pending.push_back(std::move(inner));
            }
        }
        ZV_TRY_VOID(folder.sync());
    }
    return {};
}

Result<std::filesystem::path> Folder::current_path() const
{
    struct stat status { };
    if (::fstat(m_handle.get(), &status) != 0)
        return error_at(m_path, errno);
    // A removed folder keeps no name: the kernel shows its last one marked
    // "(deleted)", which could also be a real folder's name.
    if (status.st_nlink == 0)
        return error_at("The folder was removed", m_path);
    std::error_code code;
    auto link = "/proc/self/fd/" + std::to_string(m_handle.get());
    auto now = std::filesystem::read_symlink(link, code);
    if (code)
        return error_at(m_path, code.value());
    if (!now.is_absolute())
        return error_at("The folder's place cannot be told", m_path);
    return now;
}

Result<void> copy_file_contents(
    std::filesystem::path const& from, std::filesystem::path const& to, bool owner_only, std::atomic<bool> const* stop)
{
    auto failed = [](std::filesystem::path const& path, int error) {
        return Error(fmt::format("{}: {}", std::strerror(error), quoted_text(path.native())));
    };
    OwnedHandle source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid())
        return failed(from, errno);
    OwnedHandle destination(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666));
    if (!destination.valid())
        return failed(to, errno);
    if (owner_only && ::fchmod(destination.get(), 0600) != 0)
        return failed(to, errno);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (stop && stop->load())
            return Error(fmt::format("The copy was stopped: {}", quoted_text(to.native())));
        auto got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(from, errno);
        if (got == 0)
            break;
        for (std::size_t done = 0; done < std::size_t(got);) {
            auto put = ::write(destination.get(), buffer.data() + done, std::size_t(got) - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return failed(to, errno);
            done += std::size_t(put);
        }
    }
    if (::fsync(destination.get()) != 0)
        return failed(to, errno);
    return {};
}

bool may_write(std::filesystem::path const& path)
{
    // The real ids, which are this program's own: unlike the effective-id
    // form, the kernel answers it with the privileges the process holds.
    return ::access(path.c_str(), W_OK) == 0;
}

namespace {

    // A failed call on the caller's own file, with the caller's path in its
    // own form: not quoted.
    Error file_error(int error, std::filesystem::path const& path)
    {
        return Error(fmt::format("{} (os error {}): {}", std::strerror(error), error, path.native()));
    }

}

namespace {

    // The caller's entry opened for reading without ever waiting (a FIFO or a
    // device answers at once), links followed, with its status.
    struct OpenedEntry {
        OwnedHandle handle;
        struct stat status;
    };
    Result<OpenedEntry> open_entry(std::filesystem::path const& path)
    {
        OpenedEntry entry { OwnedHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), {} };
        if (!entry.handle.valid() || ::fstat(entry.handle.get(), &entry.status) != 0)
            return file_error(errno, path);
        return entry;
    }

}

Result<OwnedHandle> open_regular_file(std::filesystem::path const& path, std::string_view not_regular)
{
    ZV_TRY(auto entry, open_entry(path));
    if (!S_ISREG(entry.status.st_mode))
        return Error(std::string(not_regular));
    int fd = entry.handle.get();
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::move(entry.handle);
}

Result<FileStart> read_file_start(std::filesystem::path const& path, std::size_t count, std::string_view not_regular)
{
    ZV_TRY(auto handle, open_regular_file(path, not_regular));
    auto failed = [&](int error) { return file_error(error, path); };
    struct stat status { };
    if (::fstat(handle.get(), &status) != 0)
        return failed(errno);
    FileStart start { static_cast<std::uint64_t>(status.st_size), std::string(count, '\0') };
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(handle.get(), start.bytes.data() + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    start.bytes.resize(got);
    return start;
}

bool create_private_file(std::filesystem::path const& path)
{
    OwnedHandle handle(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    return handle.valid();
}

Result<void> make_private(std::filesystem::path const& path)
{
    ZV_TRY(auto entry, open_entry(path));
    auto const& status = entry.status;
    mode_t mode = S_ISDIR(status.st_mode) ? 0700 : S_ISREG(status.st_mode) ? 0600 : 0;
    if (mode == 0)
        return Error("Not a folder or a regular file: " + path.native());
    if ((status.st_mode & 07777) != mode && ::fchmod(entry.handle.get(), mode) != 0)
        return file_error(errno, path);
    return {};
}

Result<void> check_room(std::filesystem::path const& folder, std::uint64_t bytes)
{
    auto failed = [&](int error) { return file_error(error, folder); };
    // A file without a name: nothing is left behind, whatever happens next.
    OwnedHandle handle(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!handle.valid())
        return failed(errno);
    if (int error = ::posix_fallocate(handle.get(), 0, static_cast<off_t>(bytes)); error != 0)
        return failed(error);
    return {};
}

std::optional<std::string> folder_identity(std::filesystem::path const& path)
{
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return fmt::format("{} {}", std::uint64_t(status.st_dev), std::uint64_t(status.st_ino));
}

std::optional<std::string> file_identity(std::filesystem::path const& path)
{
    struct ::stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return fmt::format("{} {} {:o} {} {}.{:09}", std::uint64_t(status.st_dev), std::uint64_t(status.st_ino),
        unsigned(status.st_mode & S_IFMT), std::int64_t(status.st_size), std::int64_t(status.st_mtim.tv_sec),
        std::int64_t(status.st_mtim.tv_nsec));
}

namespace {

    char const* special_kind(mode_t mode)
    {
        if (S_ISFIFO(mode))
            return "a FIFO";
        if (S_ISSOCK(mode))
            return "a socket";
        if (S_ISCHR(mode))
            return "a character device";
        if (S_ISBLK(mode))
            return "a block device";
        return "not a file";
    }

    std::string not_regular(std::string_view path, mode_t mode)
    {
        return fmt::format("Not a regular file, so not opened: {} ({})", quoted_text(path), special_kind(mode));
    }

    std::string a_link(std::string_view path) { return fmt::format("A link, not a file, so not opened: {}", quoted_text(path)); }

}

std::optional<std::string> refusal_to_open(std::filesystem::path const& path, bool follow_links)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    if (S_ISLNK(status.st_mode)) {
        if (!follow_links)
            return a_link(path.native());
        if (::stat(path.c_str(), &status) != 0)
            return std::nullopt;
    }
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return std::nullopt;
    return not_regular(path.native(), status.st_mode);
}

int open_never_blocking(char const* path, int flags, int mode, bool follow_links, std::string* refused)
{
    int extra = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!follow_links)
        extra |= O_NOFOLLOW;
    int fd = ::open(path, flags | extra, mode);
    if (fd < 0) {
        int const error = errno;
        // O_NOFOLLOW gives ELOOP for a link at the last name; so may a loop
        // of links, which is refused all the same.
        if (error == ELOOP && !follow_links && refused) {
            struct stat status { };
            if (::lstat(path, &status) == 0 && S_ISLNK(status.st_mode))
                *refused = a_link(path);
        }
        errno = error;
        return -1;
    }
    struct stat status { };
    if (::fstat(fd, &status) != 0) {
        int const error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        ::close(fd);
        if (refused)
            *refused = not_regular(path, status.st_mode);
        errno = EINVAL;
        return -1;
    }
    // Back to blocking reads and writes, as the caller asked: a file never
    // waits anyway.
    if (!(flags & O_NONBLOCK))
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}
