#pragma once

// The lock on a log session: a byte-range lock on byte 0 of the empty file
// `lock` in the session folder. Writers hold it shared for their whole life;
// the collector and the readers ask for it exclusively, without waiting, to
// learn whether anyone still writes the session.
//
// The lock belongs to the open file, not to the process: a lock asked through
// another handle of the same process conflicts exactly as one of another
// process would, so the main process's own shared lock makes its own
// exclusive test fail. The process's end releases everything it holds.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>

#include <filesystem>

namespace zevrat::log {

class SessionLock {
public:
    enum class Mode {
        Shared,
        Exclusive,
    };

    // Waits while another handle holds the lock exclusively.
    static Result<SessionLock> shared(std::filesystem::path const& session_dir);
    // The same in a session folder opened without following links.
    static Result<SessionLock> shared(platform::Folder const& session_dir);
    // Fails at once, with the system's would-block error, while any other
    // handle holds the lock in either mode. A missing folder or a lock file that
    // cannot be opened is an error too.
    static Result<SessionLock> try_exclusive(std::filesystem::path const& session_dir);
    // The same in a session folder opened without following links: the lock
    // file is never created through a link, and a link, FIFO or device in its
    // place is an error.
    static Result<SessionLock> try_exclusive(platform::Folder const& session_dir);
    // Whether anyone still writes the session: true only when `lock` is a
    // regular file that another handle holds locked. A missing lock file, a
    // folder in its place or one that cannot be asked means nobody does, so a
    // reader never follows a session forever on a lock nobody can hold.
    // Creates and locks nothing.
    static bool is_held(std::filesystem::path const& session_dir);

    Mode mode() const { return m_mode; }

    // Unlocks and closes; also done on destruction.
    void release() { m_lock.release(); }

private:
    SessionLock(platform::ByteLock lock, Mode mode)
        : m_lock(std::move(lock))
        , m_mode(mode)
    {
    }
    platform::ByteLock m_lock;
    Mode m_mode;
};

}
