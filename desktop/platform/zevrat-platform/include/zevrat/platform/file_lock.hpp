#pragma once

// An exclusive advisory lock on a lock file, taken without waiting. The lock
// is held as long as the object lives, and goes with the process however it
// ends. Two owners in one process on the same file exclude each other like
// two processes do.

#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::platform {

// Which step of taking a lock failed: opening (or creating) the lock file, or
// the lock call itself.
enum class LockStep {
    Open,
    Lock,
};

struct LockAttempt;

class FileLock {
public:
    // Creates `path` (0600) when missing and locks it. Nothing when someone
    // else holds the lock; an error when the file cannot be opened or locked,
    // and then `failed_step`, when given, tells which.
    static Result<std::optional<FileLock>> try_lock(std::filesystem::path path, LockStep* failed_step = nullptr);

    // The same on the file `name` of `folder`, for a folder other users or
    // machines may share (a project folder on a shared drive): the file is
    // never made through a link and is made 0600 whatever the umask (one of
    // this user's with another mode is narrowed), so only this user's
    // processes can hold the lock. A lock file of another user's is neither
    // trusted nor waited for: it is removed and this user's made in its
    // place, and only one that cannot be removed is `Forbidden`, with its
    // owner. A link, folder or special file of that name is an error, and so
    // is a name that is not one plain file name.
    static Result<LockAttempt> try_lock_in(Folder const& folder, std::string_view name);

    // Locks the file or folder `name` of `folder` itself, as its writer
    // does while it fills it and as a collector does to learn whether its
    // writer is gone: opened without following a link and without making
    // anything. Nothing when someone else holds it (or the file system keeps
    // no such locks); an error when there is no such file or folder.
    static Result<std::optional<FileLock>> try_lock_entry(Folder const& folder, std::string_view name);

    std::filesystem::path const& path() const { return m_path; }

private:
    FileLock(std::filesystem::path path, OwnedHandle handle)
        : m_path(std::move(path))
        , m_handle(std::move(handle))
    {
    }
    std::filesystem::path m_path;
    OwnedHandle m_handle; // closing it releases the lock
};

// What `FileLock::try_lock_in` found.
struct LockAttempt {
    enum class Found {
        Taken,
        // Another open file, of this process or another, holds it.
        HeldElsewhere,
        // No lock file is there and the folder refuses to have one made (a
        // read-only folder or mount): nobody can take this lock.
        Unwritable,
        // The file system keeps no such locks (some network shares).
        Unsupported,
        // The lock file is another user's, and this user may not remove it.
        Forbidden,
    };
    Found found = Found::Taken;
    std::optional<FileLock> lock; // set only when taken
    // For `Forbidden`: who owns the lock file, "user <name> (uid <n>)", or
    // "uid <n>" when the system knows no name for it.
    std::string owner;
};

// A shared or exclusive lock on the first byte of a lock file, for a lock
// many holders share and a prober asks for exclusively. Like FileLock it
// belongs to the open file, not the process: a second handle of the same
// process conflicts like another process. The lock file is created (0644,
// never truncated) when missing. Closing releases it; so does the process's end.
// The lock file is never a link: a link in its place is an error and nothing
// is created where it points; anything else but a regular file is refused
// without waiting.
class ByteLock {
public:
    // Waits while another handle holds the byte exclusively.
    static Result<ByteLock> lock_shared(std::filesystem::path const& path);
    // Fails at once, with the system's would-block error, while any other
    // handle holds the byte in either mode.
    static Result<ByteLock> try_lock_exclusive(std::filesystem::path const& path);
    // The same on the file `name` of `folder`, for a collector that opened
    // the folder without following links.
    static Result<ByteLock> try_lock_exclusive(Folder const& folder, std::string_view name);
    // `lock_shared` on the file `name` of `folder`, for a writer whose folder
    // was opened without following links.
    static Result<ByteLock> lock_shared(Folder const& folder, std::string_view name);
    // True only when `path` is a regular file on whose byte another open file
    // (of this process or another) holds a lock. Asks without locking and
    // without creating or changing anything: a missing file, a folder, a
    // device or a file that cannot be opened or asked is not held.
    static bool is_held_elsewhere(std::filesystem::path const& path);

    // Unlocks and closes; also done on destruction.
    void release();

private:
    static Result<ByteLock> lock_in(Folder const&, std::string_view name, short type, int command);
    explicit ByteLock(OwnedHandle handle)
        : m_handle(std::move(handle))
    {
    }
    OwnedHandle m_handle;
};

// A lock file kept open whose exclusive lock is taken without waiting and
// dropped without closing the file, for a lock taken and released many times.
// The lock belongs to the open file, not to a thread or the process: any
// thread may release it, and another open of the same file, in this process
// or another, conflicts. The process's end releases it however it ends.
class OpenLockFile {
public:
    // Opens `path`, creating it 0600 when missing.
    static Result<OpenLockFile> open(std::filesystem::path const& path);

    // True when taken, false when another open file holds it; an error when
    // the system refuses otherwise.
    Result<bool> try_lock();
    Result<void> unlock();

private:
    explicit OpenLockFile(OwnedHandle handle)
        : m_handle(std::move(handle))
    {
    }
    OwnedHandle m_handle;
};

}
