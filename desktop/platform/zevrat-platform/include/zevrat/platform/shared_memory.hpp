#pragma once

// Named shared-memory objects mapped read-write into this process (POSIX shm
// here). Failures carry only the system's error number, because callers map
// particular numbers (an object that exists, one that does not) to their own
// errors.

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

    // Removes the name; mappings that exist stay valid. Whether it existed is
    // not reported.
    static void unlink(std::string const& name);

    // Removes the name only while it still leads to the object `object` (a
    // mapping's `object()`), and says whether it did: a name someone made
    // anew since is left to them.
    static bool unlink_if_same(std::string const& name, std::uint64_t object);

    // How many bytes the shared memory (/dev/shm) can still give; nullopt
    // when the system cannot tell.
    static std::optional<std::uint64_t> free_bytes();

    // The names of existing objects that begin with `prefix`.
    static std::vector<std::string> names_with_prefix(std::string const& prefix);

    // Of the objects of this user whose names begin with `prefix`, those some
    // process has mapped or open now, as far as this process may look into
    // the others (/proc): a process of this user always lets it. An object
    // named here is in use; one not named was left by processes that are
    // gone, or is between two uses of a process that keeps none mapped.
    static std::vector<std::string> names_in_use(std::string const& prefix);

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

}
