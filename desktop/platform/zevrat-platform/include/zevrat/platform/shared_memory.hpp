#pragma once

// Named shared-memory objects mapped read-write into this process (POSIX shm
// here). Failures carry only the system's error number, because callers map
// particular numbers (an object that exists, one that does not) to their own
// errors.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/handle.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::platform {

class SharedMapping {
public:
    // Either the mapping or the error number of the step that failed.
    using Outcome = std::variant<SharedMapping, int>;

    // Creates the object `name` (a leading "/" is added) exclusively, 0600,
    // sizes it to `length` bytes, takes all its pages from the system (so a
    // write to it never faults for want of memory: ENOSPC when the shared
    // memory cannot hold them) and maps all of it. EEXIST when it exists; a
    // half-made object is unlinked again.
    static Outcome create(std::string const& name, std::uint64_t length);

    // Opens and maps an existing object whole; its length is the object's
    // size. ENOENT when it does not exist; EACCES when another user owns it;
    // EINVAL when it is empty.
    static Outcome open(std::string const& name);

    // A handle of the existing object `name`, for a peer that maps it itself
    // (the X server), after the checks of `open`; else their error number.
    static std::variant<OwnedHandle, int> open_handle(std::string const& name);

    // Whether an object `name` exists that is not this user's own (or not a
    // plain object at all): a name someone else took first.
    static bool taken_by_another(std::string const& name);

    // Removes the name; mappings that exist stay valid. 0, or the error
    // number where the name could not be removed (ENOENT where there was
    // none).
    static int unlink(std::string const& name);

    // Removes the name only while it still leads to the object `object` (a
    // mapping's `object()`), and says whether it did: a name someone made
    // anew since is left to them.
    static bool unlink_if_same(std::string const& name, std::uint64_t object);

    // How many bytes the shared memory (/dev/shm) can still give; nullopt
    // when the system cannot tell.
    static std::optional<std::uint64_t> free_bytes();

    // The names of existing objects that begin with `prefix`.
    static std::vector<std::string> names_with_prefix(std::string const& prefix);

    SharedMapping(SharedMapping&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_length(std::exchange(other.m_length, 0))
        , m_object(std::exchange(other.m_object, 0))
    {
    }
    SharedMapping& operator=(SharedMapping&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_data = std::exchange(other.m_data, nullptr);
            m_length = std::exchange(other.m_length, 0);
            m_object = std::exchange(other.m_object, 0);
        }
        return *this;
    }
    SharedMapping(SharedMapping const&) = delete;
    SharedMapping& operator=(SharedMapping const&) = delete;
    ~SharedMapping() { reset(); }

    std::byte* data() const { return m_data; }
    std::uint64_t length() const { return m_length; }
    // Which object is mapped, whatever name leads to it now.
    std::uint64_t object() const { return m_object; }

private:
    SharedMapping(std::byte* data, std::uint64_t length, std::uint64_t object)
        : m_data(data)
        , m_length(length)
        , m_object(object)
    {
    }
    void reset();

    std::byte* m_data { nullptr };
    std::uint64_t m_length { 0 };
    std::uint64_t m_object { 0 };
};

// A lock the processes of one session hold on an empty object of their
// session's name in the shared memory (/dev/shm) for as long as they run, and
// that a sweep of what ended sessions left takes to learn that the session
// has ended. A lock on an object is the same in every PID and mount namespace
// that sees the object, so whoever sees the session's buffers sees their
// lock; it belongs to the open file and goes with the last process that held
// it however that process ends.
class SessionLock {
public:
    // Takes the lock shared on this user's object `name`, made (0600 whatever
    // the umask) when missing, waiting while a sweep holds it, and made anew
    // when the sweep removed it meanwhile. An error when the object is
    // another user's or not a plain object, or when it cannot be made or the
    // lock not taken.
    static Result<SessionLock> hold(std::string const& name);

    // The lock taken exclusively, without waiting, on this user's existing
    // object `name`: set only when no process holds it, that is when every
    // process that held it has ended. Nothing when one holds it, when there
    // is no such object, when it is another user's or a link, or when the
    // lock cannot be asked: then nobody can tell, and what it guards is kept.
    static std::optional<SessionLock> take_ended(std::string const& name);

    // Removes the object of a lock this handle holds, while its name still
    // leads to it, then releases the lock.
    void remove();

    std::string const& name() const { return m_name; }

    SessionLock(SessionLock&&) noexcept = default;
    SessionLock& operator=(SessionLock&&) noexcept = default;
    ~SessionLock() = default; // closing the handle releases the lock

private:
    SessionLock(std::string name, OwnedHandle handle)
        : m_name(std::move(name))
        , m_handle(std::move(handle))
    {
    }
    std::string m_name;
    OwnedHandle m_handle;
};

}
