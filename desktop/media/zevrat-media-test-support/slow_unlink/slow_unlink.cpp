// Slows a program's file removals for tests, loaded into it with LD_PRELOAD:
// while ZEVRAT_SLOW_UNLINK is set to a path ending ("/medias"), each
// `unlinkat` of an entry of a folder whose path ends so waits a second before
// the entry goes, so that a test can act between one removal and the next.
// Every other call is passed on as it is.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Unlinkat = int (*)(int, char const*, int);

bool in_slow_folder(int folder)
{
    char const* ending = std::getenv("ZEVRAT_SLOW_UNLINK");
    if (!ending || !*ending || folder == AT_FDCWD)
        return false;
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    auto length = ::readlink(link, path, sizeof path);
    auto wanted = static_cast<ssize_t>(std::strlen(ending));
    return length >= wanted && std::memcmp(path + length - wanted, ending, static_cast<std::size_t>(wanted)) == 0;
}

}

extern "C" int unlinkat(int folder, char const* name, int flags)
{
    static auto const next = reinterpret_cast<Unlinkat>(::dlsym(RTLD_NEXT, "unlinkat"));
    if (in_slow_folder(folder)) {
        timespec second { 1, 0 };
        ::nanosleep(&second, nullptr);
    }
    return next(folder, name, flags);
}
