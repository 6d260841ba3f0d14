#pragma once

// A cross-process lock on a name, taken without waiting: a try-lock either
// takes it at once or reports `WouldBlock`. Every process of this user that
// uses the same name contends for one lock file in a private per-user folder;
// the lock belongs to the open file, so the system frees it when the holder
// ends in any way (a lock left by a killed holder is simply taken).
//
// At most one `NamedLock` object exists per name in a process; every create
// of the name returns it while it lives, and its in-process flag keeps two
// holders of this process apart. A guard may be released on any thread in
// either mode: the lock belongs to the open file, not to a thread, so the
// multithreaded mode needs no thread of its own and differs only in name.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/file_lock.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::named_lock {

enum class LockMode {
    // Taken and released on one thread (the single-instance lock, a producer's probe).
    Direct,
    // A guard released from whatever thread drops the last holder (a consumer's view).
    Multithreaded,
};

struct NamedLockError {
    enum class Kind {
        InvalidCharacter,
        EmptyName,
        CreateFailed,
        LockFailed,
        UnlockFailed,
        WouldBlock,
        AlreadyMarshalled,
        MarshallingError,
        MarshallingNotFound,
    };
    Kind kind;
    // The system's own text, carried by CreateFailed.
    std::string cause {};

    // The display text, such as "Named lock would block".
    std::string text() const;
    // The variant's name, with the carried cause for CreateFailed.
    std::string debug() const;
    bool operator==(NamedLockError const&) const = default;
};

class NamedLock;

// Holds the named lock; releasing it (destruction) unlocks. An unlock that
// fails breaks the lock's invariant and ends the process ("unable to unlock
// named lock").
class NamedLockGuard {
public:
    NamedLockGuard(NamedLockGuard&&) noexcept;
    NamedLockGuard& operator=(NamedLockGuard&&) noexcept;
    NamedLockGuard(NamedLockGuard const&) = delete;
    NamedLockGuard& operator=(NamedLockGuard const&) = delete;
    ~NamedLockGuard();

private:
    friend class NamedLock;
    explicit NamedLockGuard(std::shared_ptr<NamedLock> lock);
    void release();
    std::shared_ptr<NamedLock> m_lock;
};

template<typename T> using LockOutcome = std::variant<T, NamedLockError>;

class NamedLock : public std::enable_shared_from_this<NamedLock> {
public:
    // The lock of `name` (not empty; no NUL, slash or backslash). Returns the
    // live object of that name when this process has one, whatever `mode`
    // this call asks for. Thread-safe.
    static LockOutcome<std::shared_ptr<NamedLock>> create(std::string_view name, LockMode mode);

    // Removes the lock files of every name that begins with `prefix`, held
    // or not, for an owner of those names that is done with them (the
    // objects they guarded are gone), so that the folder keeps no file per
    // name ever used. A holder keeps its lock on the file it opened; the
    // next create of a name, in a process that holds no object of it, makes
    // the file again.
    static void remove_lock_files(std::string_view prefix);
    // Removes the lock file of the one name `name`, as above.
    static void remove_lock_file(std::string_view name);

    // Takes the lock without waiting: `WouldBlock` when this process or
    // another holds it, `LockFailed` when the system refuses otherwise.
    LockOutcome<NamedLockGuard> try_lock();

    std::string const& full_name() const { return m_full_name; }
    LockMode mode() const { return m_mode; }

    struct Private;
    NamedLock(Private, std::string full_name, LockMode mode, platform::OpenLockFile file);
    ~NamedLock();

private:
    friend class NamedLockGuard;
    Result<void> unlock();

    std::string m_full_name;
    LockMode m_mode;
    platform::OpenLockFile m_file;
    std::atomic<bool> m_held { false };
};

}
