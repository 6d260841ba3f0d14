#pragma once

// What both sides of the shared-memory pool share: the buffer reference and
// its names, the layout of one buffer (a 4-byte little-endian version header,
// then exactly `size` payload bytes), the mapping of one named object, and
// the consumer lock of a buffer.
//
// The protocol: a producer writes the slot's version into the header before
// handing the slot out (0 when new, +1 wrapping on reuse), fills the payload
// and sends the reference. A consumer maps the object by name, compares the
// header with the reference's version (different: the slot was reused, no
// view) and takes the consumer lock while it reads. The producer reuses an
// idle slot only once its delay since the last hand-out has passed and a
// probe of the consumer lock succeeds.

#include <zevrat/shared_pool/records.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/named_lock/named_lock.hpp>
#include <zevrat/platform/shared_memory.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace zevrat::shared_pool {

// The payload sits after the version header.
inline constexpr std::uint64_t header_size = 4;

// Fails with "Scope cannot contain ':'" or "Scope cannot contain '_'" (the
// colon checked first).
Result<SharedBufferRef> make_ref(std::string scope, std::uint64_t size, std::uint64_t index, std::uint32_t version);

// "<scope>_<size>_<index>", the slot's name without its version.
std::string buffer_name(SharedBufferRef const&);
std::string buffer_name(std::string const& scope, std::uint64_t size, std::uint64_t index);
// The shared-memory object of a buffer: "zevrat-shared-pool-" + buffer name.
std::string mapping_name(std::string const& buffer_name);
// The consumer lock of a buffer: "zevrat-shm-" + buffer name.
std::string consumer_lock_name(std::string const& buffer_name);

struct SharedMemoryError {
    enum class Kind { AlreadyExists, CreateFailed, OpenFailed, Other };
    Kind kind;
    std::uint32_t code {}; // the system's error number, for CreateFailed and OpenFailed
    std::string other {};  // the text of an Other error

    std::string text() const;
    std::string debug() const;
};

// One buffer mapped into this process. Owned by one pool entry, one producer
// buffer or one consumer view at a time; no locking of its own.
class SharedMemory {
public:
    using Outcome = std::variant<SharedMemory, SharedMemoryError>;

    // Creates the object of `name` (a buffer name) with `length` bytes:
    // AlreadyExists when it exists, CreateFailed(errno) otherwise.
    static Outcome create(std::string const& name, std::uint64_t length);
    // Opens the existing object of `name`; `length` is the object's own size.
    // OpenFailed(errno): 2 when it does not exist, 13 when another user owns it.
    static Outcome open(std::string const& name);
    // The producer's way in: "Size must be greater than 0" for size 0; else
    // creates the object for `size` payload bytes or, when it exists (left by
    // a producer that ended), adopts it. An adopted object shorter than size +
    // 4 is refused.
    static Result<SharedMemory> create_or_open(std::string const& name, std::uint64_t size);

    std::string const& name() const { return m_name; }
    std::uint64_t length() const { return m_mapping.length(); }
    std::uint64_t size() const { return m_size; }
    void set_size(std::uint64_t size) { m_size = size; }
    // Whether the mapping holds the header and `size` payload bytes; the
    // accessors below need it.
    bool holds_payload() const { return m_size <= m_mapping.length() && m_mapping.length() - m_size >= header_size; }

    std::uint32_t version() const;
    void set_version(std::uint32_t version);
    std::span<std::byte const> payload() const { return { m_mapping.data() + header_size, m_size }; }
    std::span<std::byte> payload_mut() { return { m_mapping.data() + header_size, m_size }; }

private:
    SharedMemory(std::string name, platform::SharedMapping mapping)
        : m_name(std::move(name))
        , m_mapping(std::move(mapping))
    {
    }
    std::string m_name; // the full mapping name
    platform::SharedMapping m_mapping;
    std::uint64_t m_size { 0 };
};

// The consumer lock of the buffer `reference` names; producers use the direct
// mode, consumers the multithreaded one.
Result<std::shared_ptr<named_lock::NamedLock>> consumer_lock(SharedBufferRef const& reference, named_lock::LockMode);

// Removes every shared-memory object of the pool `scope` (those a killed
// producer left behind); mappings already open stay valid. The main process
// runs it for its services' scopes at start and at exit.
void remove_scope_objects(std::string const& scope);

}
