// Stalls a program's reads of a file for tests, loaded into it with
// LD_PRELOAD, as a disk or a mount gone bad holds its reader: while the file
// that ZEVRAT_STALLED_READ names (the gate) exists, each `read` of a regular
// file whose path ends as ZEVRAT_STALLED_READ_ENDING says (".wav") waits
// until the gate is removed, and the first read held makes the file
// "<gate>.held", so that a test knows a reader is held. The wait is a sleep,
// which a kill ends. Every other call is passed on as it is.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Read = ssize_t (*)(int, void*, size_t);

bool gate_open(char const* gate)
{
    struct stat st { };
    return ::stat(gate, &st) == 0;
}

// Whether `fd` reads a regular file of the ending.
bool of_ending(int fd, char const* ending)
{
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    auto length = ::readlink(link, path, sizeof path);
    auto wanted = static_cast<ssize_t>(std::strlen(ending));
    if (length < wanted || std::memcmp(path + length - wanted, ending, static_cast<std::size_t>(wanted)) != 0)
        return false;
    struct stat st { };
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    static auto const next = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    static char const* const gate = std::getenv("ZEVRAT_STALLED_READ");
    static char const* const ending = std::getenv("ZEVRAT_STALLED_READ_ENDING");
    if (gate && *gate && ending && *ending && gate_open(gate) && of_ending(fd, ending)) {
        auto const held = std::string(gate) + ".held";
        int mark = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (mark >= 0)
            ::close(mark);
        timespec tenth { 0, 100'000'000 };
        while (gate_open(gate))
            ::nanosleep(&tenth, nullptr);
    }
    return next(fd, buffer, size);
}
