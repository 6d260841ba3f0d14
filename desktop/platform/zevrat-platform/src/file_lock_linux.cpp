#include <zevrat/platform/file_lock.hpp>

#include "owner_name_linux.hpp"

#include <zevrat/base/text.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <vector>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    bool is_plain_name(std::string_view name)
    {
        return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
    }

    // The one way a lock file is opened: never through a link (O_NOFOLLOW:
    // nothing is created where one points) and never waiting on a FIFO or a
    // device. Read-write, made with `mode` (less the umask) when missing, or
    // as it is with `read_only`. Gives the handle, or the open's errno.
    int open_lock_entry(int folder, char const* name, bool read_only, OwnedHandle& file, mode_t mode = 0644)
    {
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        file = OwnedHandle(read_only ? ::openat(folder, name, O_RDONLY | flags)
                                     : ::openat(folder, name, O_RDWR | O_CREAT | flags, mode));
        return file.valid() ? 0 : errno;
    }

    // The lock file's status, once it is known to be a regular file; a
    // folder, FIFO or device is refused with `<what>: not a regular file`.
    Result<struct stat> regular_lock_file(OwnedHandle const& file, std::string const& what)
    {
        struct stat info { };
        if (::fstat(file.get(), &info) != 0)
            return Error::from_errno(what, errno);
        if (!S_ISREG(info.st_mode))
            return Error(what + ": not a regular file");
        return info;
    }

}

Result<std::optional<FileLock>> FileLock::try_lock(std::filesystem::path path, LockStep* failed_step)
{
    OwnedHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) {
        int error = errno;
        if (failed_step)
            *failed_step = LockStep::Open;
        return Error::from_errno(fmt::format("Failed to open the lock file {}", path.native()), error);
    }
    // flock locks belong to the open file, not the process: a second open of
    // the same file in this process is refused too.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK)
            return std::optional<FileLock>();
        if (failed_step)
            *failed_step = LockStep::Lock;
        return Error::from_errno(fmt::format("Failed to lock {}", path.native()), error);
    }
    return std::optional<FileLock>(FileLock(std::move(path), std::move(file)));
}

Result<LockAttempt> FileLock::try_lock_in(Folder const& folder, std::string_view name)
{
    auto path = folder.path() / name;
    auto const what = fmt::format("Failed to open the lock file {}", path.native());
    if (!is_plain_name(name))
        return Error(what + ": not a file name");
    std::string text(name);
    // Made 0600 without following a link, and made again when the one there
    // is another user's: only this user's processes take part in the lock,
    // so nobody else can hold it to keep this user out of their folder.
    for (int attempt = 0;; ++attempt) {
        OwnedHandle file;
        int error = open_lock_entry(folder.handle(), text.c_str(), false, file, 0600);
        if (error == EACCES || error == EPERM || error == EROFS) {
            // A lock file of this user's that is read-only to it still takes
            // part (flock needs no write access); one nobody may make cannot.
            error = open_lock_entry(folder.handle(), text.c_str(), true, file);
            if (error == ENOENT)
                return LockAttempt { LockAttempt::Found::Unwritable, std::nullopt, {} };
        }
        struct stat entry { };
        bool foreign = false;
        if (error == 0) {
            ZV_TRY(auto info, regular_lock_file(file, what));
            entry = info;
            foreign = info.st_uid != ::geteuid();
        } else if (error == EACCES || error == EPERM) {
            if (::fstatat(folder.handle(), text.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
                return Error::from_errno(what, error);
            foreign = entry.st_uid != ::geteuid();
            if (!foreign)
                return Error::from_errno(what, error);
        } else {
            return Error::from_errno(what, error);
        }
        if (foreign) {
            // Neither trusted nor waited for: it goes, and this user's own
            // lock file takes its place. One that cannot be removed (a
            // folder that keeps others' files, like a sticky one) leaves
            // nobody able to tell whether the folder is in use.
            file = OwnedHandle();
            if (attempt > 0 || ::unlinkat(folder.handle(), text.c_str(), 0) != 0)
                return LockAttempt { LockAttempt::Found::Forbidden, std::nullopt, owner_name(entry.st_uid) };
            continue;
        }
        // The mode the creation asked for went through the umask, and one
        // left by an earlier version was open to the folder's users.
        if ((entry.st_mode & 07777) != 0600)
            (void)::fchmod(file.get(), 0600);
        for (;;) {
            if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
                break;
            int error = errno;
            if (error == EWOULDBLOCK)
                return LockAttempt { LockAttempt::Found::HeldElsewhere, std::nullopt, {} };
            if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
                return LockAttempt { LockAttempt::Found::Unsupported, std::nullopt, {} };
            if (error != EINTR)
                return Error::from_errno(fmt::format("Failed to lock {}", path.native()), error);
        }
        return LockAttempt { LockAttempt::Found::Taken, FileLock(std::move(path), std::move(file)), {} };
    }
}

Result<std::optional<FileLock>> FileLock::try_lock_entry(Folder const& folder, std::string_view name)
{
    auto path = folder.path() / name;
    if (!is_plain_name(name))
        return Error(fmt::format("Failed to lock {}: not a file name", path.native()));
    std::string text(name);
    OwnedHandle entry(::openat(folder.handle(), text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!entry.valid())
        return Error::from_errno(fmt::format("Failed to open {}", path.native()), errno);
    struct stat info { };
    if (::fstat(entry.get(), &info) != 0)
        return Error::from_errno(fmt::format("Failed to open {}", path.native()), errno);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return Error(fmt::format("Failed to lock {}: neither a file nor a folder", path.native()));
    while (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
            return std::optional<FileLock>();
        if (error != EINTR)
            return Error::from_errno(fmt::format("Failed to lock {}", path.native()), error);
    }
    return std::optional<FileLock>(FileLock(std::move(path), std::move(entry)));
}

namespace {

    // Open-file-description locks on byte 0: unlike classic POSIX record
    // locks they belong to the open file, so two handles of one process
    // conflict with each other.
    Result<void> lock_byte_zero(int fd, short type, int command, std::filesystem::path const& path)
    {
        struct flock range { };
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        while (::fcntl(fd, command, &range) != 0) {
            int error = errno;
            if (error != EINTR)
                return Error::from_errno(fmt::format("Failed to lock {}", quoted_text(path.native())), error);
        }
        return {};
    }

    Result<OwnedHandle> open_byte_lock_file(int folder, char const* name, std::filesystem::path const& path)
    {
        auto const what = fmt::format("Failed to open {}", quoted_text(path.native()));
        OwnedHandle file;
        if (int error = open_lock_entry(folder, name, false, file))
            return Error::from_errno(what, error);
        ZV_TRY_VOID(regular_lock_file(file, what));
        return file;
    }

    Result<OwnedHandle> open_byte_lock_file(std::filesystem::path const& path)
    {
        return open_byte_lock_file(AT_FDCWD, path.c_str(), path);
    }

}

Result<ByteLock> ByteLock::lock_shared(std::filesystem::path const& path)
{
    ZV_TRY(auto file, open_byte_lock_file(path));
    ZV_TRY_VOID(lock_byte_zero(file.get(), F_RDLCK, F_OFD_SETLKW, path));
    return ByteLock(std::move(file));
}

Result<ByteLock> ByteLock::try_lock_exclusive(std::filesystem::path const& path)
{
    ZV_TRY(auto file, open_byte_lock_file(path));
    ZV_TRY_VOID(lock_byte_zero(file.get(), F_WRLCK, F_OFD_SETLK, path));
    return ByteLock(std::move(file));
}

Result<ByteLock> ByteLock::try_lock_exclusive(Folder const& folder, std::string_view name)
{
    return lock_in(folder, name, F_WRLCK, F_OFD_SETLK);
}

Result<ByteLock> ByteLock::lock_shared(Folder const& folder, std::string_view name)
{
    return lock_in(folder, name, F_RDLCK, F_OFD_SETLKW);
}

Result<ByteLock> ByteLock::lock_in(Folder const& folder, std::string_view name, short type, int command)
{
    auto path = folder.path() / name;
    if (!is_plain_name(name))
        return Error(fmt::format("Failed to open {}: not a file name", quoted_text(path.native())));
    std::string text(name);
    ZV_TRY(auto file, open_byte_lock_file(folder.handle(), text.c_str(), path));
    ZV_TRY_VOID(lock_byte_zero(file.get(), type, command, path));
    return ByteLock(std::move(file));
}

bool ByteLock::is_held_elsewhere(std::filesystem::path const& path)
{
    // Read-only, non-blocking and never through a link, so neither a FIFO
    // nor a missing file makes the question wait or leave anything behind.
    OwnedHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return false;
    struct stat info { };
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    struct flock range { };
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    if (::fcntl(file.get(), F_OFD_GETLK, &range) != 0)
        return false;
    return range.l_type != F_UNLCK;
}

void ByteLock::release()
{
    if (!m_handle.valid())
        return;
    // Closing the last descriptor of the open file releases its locks; the
    // explicit unlock keeps the release independent of duplicated handles.
    struct flock range { };
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    (void)::fcntl(m_handle.get(), F_OFD_SETLK, &range);
    m_handle.reset();
}

Result<OpenLockFile> OpenLockFile::open(std::filesystem::path const& path)
{
    OwnedHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) {
        int error = errno;
        return Error::from_errno(fmt::format("Failed to open {}", path.native()), error);
    }
    return OpenLockFile(std::move(file));
}

// flock rather than an open-file-description record lock: the same owner
// (the open file) and the same release with the process, on a shorter road
// through the kernel, which a lock taken and dropped for every frame feels.
Result<bool> OpenLockFile::try_lock()
{
    for (;;) {
        if (::flock(m_handle.get(), LOCK_EX | LOCK_NB) == 0)
            return true;
        int error = errno;
        if (error == EWOULDBLOCK)
            return false;
        if (error != EINTR)
            return Error::from_errno("Failed to lock", error);
    }
}

Result<void> OpenLockFile::unlock()
{
    for (;;) {
        if (::flock(m_handle.get(), LOCK_UN) == 0)
            return {};
        int error = errno;
        if (error != EINTR)
            return Error::from_errno("Failed to unlock", error);
    }
}

}
