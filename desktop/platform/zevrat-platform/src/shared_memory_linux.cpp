#include <zevrat/platform/shared_memory.hpp>

#include <zevrat/platform/handle.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    std::string object_name(std::string const& name) { return name.starts_with('/') ? name : "/" + name; }

    SharedMapping::Outcome failure(int error) { return SharedMapping::Outcome(std::in_place_index<1>, error); }

}

SharedMapping::Outcome SharedMapping::create(std::string const& name, std::uint64_t length)
{
    auto path = object_name(name);
    OwnedHandle fd(::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return failure(errno);
    auto fail_and_unlink = [&](int error) {
        ::shm_unlink(path.c_str());
        return failure(error);
    };
    if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return fail_and_unlink(EINVAL);
    // Sized with its pages taken now: a full /dev/shm is this call's ENOSPC,
    // never a SIGBUS at the first write of a page the mapping could not be
    // given.
    int reserved = 0;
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

bool SharedMapping::taken_by_another(std::string const& name)
{
    auto path = "/dev/shm" + object_name(name);
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return st.st_uid != ::geteuid() || !S_ISREG(st.st_mode);
}

void SharedMapping::unlink(std::string const& name)
{
    ::shm_unlink(object_name(name).c_str());
}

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
        if (entry_name.starts_with(prefix))
            names.push_back(std::move(entry_name));
    }
    ::closedir(dir);
    return names;
}

namespace {

    // The object (device, inode) of each open file and mapping of the
    // process whose /proc folder is `process`, passed to `seen`.
    template<typename Seen> void objects_of(std::string const& process, Seen const& seen)
    {
        if (FILE* maps = std::fopen((process + "/maps").c_str(), "re")) {
            char line[4096];
            while (std::fgets(line, sizeof line, maps)) {
                unsigned major = 0;
                unsigned minor = 0;
                unsigned long long inode = 0;
                // "<from>-<to> <perms> <offset> <major>:<minor> <inode> <path>"
                if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 && inode != 0)
                    seen(makedev(major, minor), static_cast<std::uint64_t>(inode));
                // A line longer than the buffer goes on in the next read.
                while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, maps)) { }
            }
            std::fclose(maps);
        }
        auto const fds = process + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir)
            return;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat st { };
            if (::stat((fds + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                seen(st.st_dev, static_cast<std::uint64_t>(st.st_ino));
        }
        ::closedir(dir);
    }

}

std::vector<std::string> SharedMapping::names_in_use(std::string const& prefix)
{
    // This user's objects of the prefix, by what they are.
    std::map<std::pair<dev_t, std::uint64_t>, std::string> ours;
    for (auto const& name : names_with_prefix(prefix)) {
        struct stat st { };
        if (::lstat(("/dev/shm/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ours.emplace(std::pair { st.st_dev, static_cast<std::uint64_t>(st.st_ino) }, name);
    }
    std::vector<std::string> in_use;
    if (ours.empty())
        return in_use;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return in_use;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        objects_of(std::string("/proc/") + entry->d_name, [&](dev_t device, std::uint64_t inode) {
            auto found = ours.find({ device, inode });
            if (found == ours.end())
                return;
            in_use.push_back(std::move(found->second));
            ours.erase(found);
        });
        if (ours.empty())
            break;
    }
    ::closedir(proc);
    return in_use;
}

void SharedMapping::reset()
{
    if (m_data)
        ::munmap(m_data, m_length);
    m_data = nullptr;
    m_length = 0;
}

}
