/*
 * Creates, opens, lists and removes named shared memory objects, and keeps session locks on files
 * in the same /dev/shm folder. Mappings report failures as errno values, and the inode number
 * tells an object from a later one of the same name. A session holds a shared lock on its object
 * for as long as it lives; a sweep that gets the exclusive lock thereby knows the session has
 * ended and may remove the object. Both sides compare the locked file with the one now under the
 * name, since a name can be removed while a lock is awaited.
 */
#include <zevrat/platform/shared_memory.hpp>

#include <zevrat/platform/handle.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    std::string object_name(std::string const& name) { return name.starts_with('/') ? name : "/" + name; }

    SharedMapping::Outcome failure(int error) { return SharedMapping::Outcome(std::in_place_index<1>, error); }

}

SharedMapping::Outcome SharedMapping::create(std::string const& name, std::uint64_t length)
{
    auto path = object_name(name);
    // With O_EXCL an existing name fails with EEXIST, so the clean-up below only concerns an
    // object made by this call.
    OwnedHandle fd(::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return failure(errno);
    // The error arrives as an argument, so errno has been read before shm_unlink can change it.
    auto fail_and_unlink = [&](int error) {
        ::shm_unlink(path.c_str());
        return failure(error);
    };
    // The upper limit keeps the cast to off_t below from turning negative.
    if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return fail_and_unlink(EINVAL);
    // Sized with its pages taken now: a full /dev/shm is this call's ENOSPC,
    // never a SIGBUS at the first write of a page the mapping could not be
    // given.
    int reserved = 0;
    // posix_fallocate returns its error and does not set errno, hence the separate variable.
    do
        reserved = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(length));
    while (reserved == EINTR);
    if (reserved != 0)
        return fail_and_unlink(reserved);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return fail_and_unlink(errno);
    void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED)
        return fail_and_unlink(errno);
    // The mapping stays valid after the descriptor is closed. The inode number is the value
    // unlink_if_same compares.
    return SharedMapping(static_cast<std::byte*>(data), length, static_cast<std::uint64_t>(st.st_ino));
}

std::variant<OwnedHandle, int> SharedMapping::open_handle(std::string const& name)
{
    auto path = object_name(name);
    OwnedHandle fd(::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (!fd.valid())
        return errno;
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    // Objects of another user could be planted to feed us bytes or to watch
    // ours; only our own are used.
    if (st.st_uid != ::geteuid())
        return EACCES;
    // An object that create has opened but not yet sized shows a length of 0 here, and an empty
    // range cannot be mapped.
    if (st.st_size <= 0)
        return EINVAL;
    return fd;
}

SharedMapping::Outcome SharedMapping::open(std::string const& name)
{
    auto opened = open_handle(name);
    if (auto const* error = std::get_if<int>(&opened))
        return failure(*error);
    auto const& fd = std::get<0>(opened);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return failure(errno);
    auto length = static_cast<std::uint64_t>(st.st_size);
    void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED)
        return failure(errno);
    return SharedMapping(static_cast<std::byte*>(data), length, static_cast<std::uint64_t>(st.st_ino));
}

// Looks at the entry itself without following a link, so a link counts as taken even when this
// user owns it. A missing name, or one that cannot be examined, gives false.
bool SharedMapping::taken_by_another(std::string const& name)
{
    auto path = "/dev/shm" + object_name(name);
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return st.st_uid != ::geteuid() || !S_ISREG(st.st_mode);
}

int SharedMapping::unlink(std::string const& name)
{
    return ::shm_unlink(object_name(name).c_str()) == 0 ? 0 : errno;
}

// Leaves the name alone when it now belongs to another object, such as one created again after the
// caller's was removed.
bool SharedMapping::unlink_if_same(std::string const& name, std::uint64_t object)
{
    auto path = "/dev/shm" + object_name(name);
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != object)
        return false;
    return ::shm_unlink(object_name(name).c_str()) == 0;
}

std::optional<std::uint64_t> SharedMapping::free_bytes()
{
    struct statvfs st { };
    if (::statvfs("/dev/shm", &st) != 0)
        return std::nullopt;
    // Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::vector<std::string> SharedMapping::names_with_prefix(std::string const& prefix)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir("/dev/shm");
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string entry_name = entry->d_name;
        // Entries read from the folder carry no leading slash, so the prefix must not have one
        // either.
        if (entry_name.starts_with(prefix))
            names.push_back(std::move(entry_name));
    }
    ::closedir(dir);
    return names;
}

void SharedMapping::reset()
{
    // Clearing both fields afterwards makes a second reset do nothing.
    if (m_data)
        ::munmap(m_data, m_length);
    m_data = nullptr;
    m_length = 0;
}

namespace {

    // The session lock's object, opened read-write (a shared lock needs the
    // one, an exclusive the other) and never through a link, nor waiting on
    // something that is not a plain file.
    int open_session_object(std::string const& path, bool make, OwnedHandle& file)
    {
        int const flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (make) {
            file = OwnedHandle(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
            // The umask may have taken bits from the mode given to open, so it is set again. When
            // the name already exists, control goes on to open that object and check its owner and
            // type.
            if (file.valid())
                return ::fchmod(file.get(), 0600) == 0 ? 0 : errno;
            if (errno != EEXIST)
                return errno;
        }
        file = OwnedHandle(::open(path.c_str(), flags));
        // O_NOFOLLOW reports a link as ELOOP; it becomes EACCES, the same answer as for another
        // user's object.
        if (!file.valid())
            return errno == ELOOP ? EACCES : errno;
        struct stat st { };
        if (::fstat(file.get(), &st) != 0)
            return errno;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return EACCES;
        return 0;
    }

    int lock_session_object(int file, short type, int command)
    {
        // The braces also zero l_pid, which the F_OFD commands require. Only byte 0 is locked,
        // which works on an empty file too.
        struct flock range { };
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        for (;;) {
            if (::fcntl(file, command, &range) == 0)
                return 0;
            if (errno != EINTR)
                return errno;
        }
    }

}

Result<SessionLock> SessionLock::hold(std::string const& name)
{
    auto path = "/dev/shm" + object_name(name);
    // At most five rounds, 0 to 4, so repeated removals end in an error and not in an endless
    // loop.
    for (int round = 0;; ++round) {
        OwnedHandle file;
        if (int error = open_session_object(path, true, file))
            return Error::from_errno(fmt::format("Failed to open {}", path), error);
        if (int error = lock_session_object(file.get(), F_RDLCK, F_OFD_SETLKW))
            return Error::from_errno(fmt::format("Failed to lock {}", path), error);
        // A sweep that held the lock while this waited removed the object
        // after it: a lock on an object nobody can find is none.
        struct stat held { };
        struct stat named { };
        if (::fstat(file.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            return SessionLock(name, std::move(file));
        if (round == 4)
            return Error(fmt::format("Failed to lock {}: removed again and again", path));
    }
}

// Neither creates the object nor waits. The exclusive lock is refused while any holder has its
// shared one, so a result means that no session was holding the object.
std::optional<SessionLock> SessionLock::take_ended(std::string const& name)
{
    auto path = "/dev/shm" + object_name(name);
    OwnedHandle file;
    if (open_session_object(path, false, file) != 0)
        return std::nullopt;
    if (lock_session_object(file.get(), F_WRLCK, F_OFD_SETLK) != 0)
        return std::nullopt;
    return SessionLock(name, std::move(file));
}

void SessionLock::remove()
{
    if (!m_handle.valid())
        return;
    struct stat held { };
    if (::fstat(m_handle.get(), &held) == 0) {
        auto path = "/dev/shm" + object_name(m_name);
        struct stat named { };
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.c_str());
    }
    // The handle goes last: the name is removed while the lock is still held, so a hold that was
    // waiting wakes to find its file no longer under the name and starts another round.
    m_handle.reset();
}

}
