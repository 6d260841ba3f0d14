// The default file layer with room for long paths. SQLite's own layer keeps
// a path in buffers of 512 bytes: a longer one is refused, or would overrun
// them. Here a file whose path is that long is named to the default layer
// through its folder's descriptor ("/proc/self/fd/<folder>/<name>", a short
// path the system resolves to that very folder), which stays open as long as
// the file does; every file is still opened, locked, synced and removed by
// the default layer itself. A path short enough goes through unchanged.

#include "long_paths.hpp"

#include <zevrat/platform/folder.hpp>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zevrat::sqlite_manager {

namespace {

    constexpr char const* vfs_name = "zevrat-long-paths";

    sqlite3_vfs* system_vfs = nullptr;
    sqlite3_vfs long_vfs;

    thread_local std::optional<std::string> open_refusal;

    // The files SQLite names after a database: never links.
    bool is_side_file(std::string_view name)
    {
        return name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm");
    }

    // In place of the system's open in SQLite's file layer. SQLite's own
    // randomness reads the system's random device, which is let through.
    int checked_open(char const* name, int flags, int mode)
    {
        if (std::strcmp(name, "/dev/urandom") == 0)
            return ::open(name, flags | O_CLOEXEC, mode);
        std::string refused;
        int fd = platform::open_never_blocking(name, flags, mode, !is_side_file(name), &refused);
        if (fd < 0 && !refused.empty())
            open_refusal = std::move(refused);
        return fd;
    }

    // A file of this layer: the default layer's file follows it in memory.
    struct LongFile {
        sqlite3_file base;
        // The folder the file is named through, or -1.
        int folder;
        // The name the default layer knows the file by; it must last as long
        // as the file.
        char alias[NAME_MAX + 64];
    };

    sqlite3_file* inner(sqlite3_file* file)
    {
        return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(LongFile));
    }

    bool is_long(char const* name) { return name && std::strlen(name) >= std::size_t(system_vfs->mxPathname); }

    // A short name for the long absolute path `name`, through a descriptor
    // of its folder put in `folder`; false when there is none (the error is
    // left in errno for the caller's result).
    bool alias_of(char const* name, int& folder, char* alias, std::size_t size)
    {
        std::string path(name);
        auto slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 >= path.size() || path.size() - slash - 1 > NAME_MAX)
            return false;
        auto parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        folder = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return false;
        int written = std::snprintf(alias, size, "/proc/self/fd/%d/%s", folder, path.c_str() + slash + 1);
        if (written < 0 || std::size_t(written) >= size) {
            ::close(folder);
            folder = -1;
            return false;
        }
        return true;
    }

    // Runs `job` with a name the default layer takes for `name`.
    template<typename Job> int with_short_name(char const* name, Job job)
    {
        if (!is_long(name))
            return job(name);
        int folder = -1;
        char alias[NAME_MAX + 64];
        if (!alias_of(name, folder, alias, sizeof alias))
            return SQLITE_CANTOPEN;
        int code = job(alias);
        ::close(folder);
        return code;
    }

    int file_close(sqlite3_file* file)
    {
        auto* self = reinterpret_cast<LongFile*>(file);
        auto* wrapped = inner(file);
        int code = wrapped->pMethods ? wrapped->pMethods->xClose(wrapped) : SQLITE_OK;
        if (self->folder >= 0)
            ::close(self->folder);
        self->folder = -1;
        return code;
    }

    int file_read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
    {
        return inner(f)->pMethods->xRead(inner(f), data, amount, offset);
    }
    int file_write(sqlite3_file* f, void const* data, int amount, sqlite3_int64 offset)
    {
        return inner(f)->pMethods->xWrite(inner(f), data, amount, offset);
    }
    int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return inner(f)->pMethods->xTruncate(inner(f), size); }
    int file_sync(sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); }
    int file_size(sqlite3_file* f, sqlite3_int64* size) { return inner(f)->pMethods->xFileSize(inner(f), size); }
    int file_lock(sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); }
    int file_unlock(sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); }
    int file_reserved(sqlite3_file* f, int* out) { return inner(f)->pMethods->xCheckReservedLock(inner(f), out); }
    int file_control(sqlite3_file* f, int op, void* arg) { return inner(f)->pMethods->xFileControl(inner(f), op, arg); }
    int file_sector_size(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
    int file_device(sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); }
    int file_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out)
    {
        auto const* methods = inner(f)->pMethods;
        return methods->iVersion >= 2 && methods->xShmMap ? methods->xShmMap(inner(f), region, size, extend, out) : SQLITE_IOERR;
    }
    int file_shm_lock(sqlite3_file* f, int offset, int n, int flags)
    {
        auto const* methods = inner(f)->pMethods;
        return methods->iVersion >= 2 && methods->xShmLock ? methods->xShmLock(inner(f), offset, n, flags) : SQLITE_IOERR;
    }
    void file_shm_barrier(sqlite3_file* f)
    {
        auto const* methods = inner(f)->pMethods;
        if (methods->iVersion >= 2 && methods->xShmBarrier)
            methods->xShmBarrier(inner(f));
    }
    int file_shm_unmap(sqlite3_file* f, int remove)
    {
        auto const* methods = inner(f)->pMethods;
        return methods->iVersion >= 2 && methods->xShmUnmap ? methods->xShmUnmap(inner(f), remove) : SQLITE_OK;
    }
    int file_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
    {
        auto const* methods = inner(f)->pMethods;
        if (methods->iVersion >= 3 && methods->xFetch)
            return methods->xFetch(inner(f), offset, amount, out);
        *out = nullptr;
        return SQLITE_OK;
    }
    int file_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
    {
        auto const* methods = inner(f)->pMethods;
        return methods->iVersion >= 3 && methods->xUnfetch ? methods->xUnfetch(inner(f), offset, page) : SQLITE_OK;
    }

    sqlite3_io_methods const file_methods = {
        3,
        file_close,
        file_read,
        file_write,
        file_truncate,
        file_sync,
        file_size,
        file_lock,
        file_unlock,
        file_reserved,
        file_control,
        file_sector_size,
        file_device,
        file_shm_map,
        file_shm_lock,
        file_shm_barrier,
        file_shm_unmap,
        file_fetch,
        file_unfetch,
    };

    int open_file(sqlite3_vfs*, char const* name, sqlite3_file* file, int flags, int* out_flags)
    {
        auto* self = reinterpret_cast<LongFile*>(file);
        self->base.pMethods = nullptr;
        self->folder = -1;
        self->alias[0] = '\0';
        auto* wrapped = inner(file);
        wrapped->pMethods = nullptr;
        char const* given = name;
        if (is_long(name)) {
            if (!alias_of(name, self->folder, self->alias, sizeof self->alias))
                return SQLITE_CANTOPEN;
            given = self->alias;
        }
        int code = system_vfs->xOpen(system_vfs, given, wrapped, flags, out_flags);
        if (code != SQLITE_OK) {
            if (wrapped->pMethods)
                wrapped->pMethods->xClose(wrapped);
            wrapped->pMethods = nullptr;
            if (self->folder >= 0)
                ::close(self->folder);
            self->folder = -1;
            return code;
        }
        self->base.pMethods = &file_methods;
        return SQLITE_OK;
    }

    int delete_file(sqlite3_vfs*, char const* name, int sync_dir)
    {
        return with_short_name(name, [sync_dir](char const* given) { return system_vfs->xDelete(system_vfs, given, sync_dir); });
    }

    int access_file(sqlite3_vfs*, char const* name, int flags, int* result)
    {
        *result = 0;
        return with_short_name(name, [flags, result](char const* given) { return system_vfs->xAccess(system_vfs, given, flags, result); });
    }

    int full_pathname(sqlite3_vfs*, char const* name, int size, char* out)
    {
        auto length = std::strlen(name);
        if (!is_long(name) || name[0] != '/')
            return system_vfs->xFullPathname(system_vfs, name, size, out);
        // Already absolute: taken as it is.
        if (length + 1 > std::size_t(size))
            return SQLITE_CANTOPEN;
        std::memcpy(out, name, length + 1);
        return SQLITE_OK;
    }

}

std::optional<std::string> take_open_refusal()
{
    return std::exchange(open_refusal, std::nullopt);
}

char const* long_paths_vfs()
{
    static std::once_flag registered;
    static bool usable = false;
    std::call_once(registered, [] {
        system_vfs = sqlite3_vfs_find(nullptr);
        if (!system_vfs)
            return;
        long_vfs = *system_vfs;
        long_vfs.zName = vfs_name;
        long_vfs.pNext = nullptr;
        long_vfs.szOsFile = int(sizeof(LongFile)) + system_vfs->szOsFile;
        long_vfs.mxPathname = PATH_MAX;
        long_vfs.xOpen = open_file;
        long_vfs.xDelete = delete_file;
        long_vfs.xAccess = access_file;
        long_vfs.xFullPathname = full_pathname;
        // The default layer's open, for this layer and the default one alike
        // (they share their system calls).
        if (system_vfs->iVersion >= 3 && system_vfs->xSetSystemCall)
            (void)system_vfs->xSetSystemCall(system_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(checked_open));
        usable = sqlite3_vfs_register(&long_vfs, 0) == SQLITE_OK;
    });
    // Without it, the default layer, with its limit.
    return usable ? vfs_name : nullptr;
}

}
