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
//
// /dev/shm is one namespace for the whole machine, so every object name of
// the pool (the mappings and the consumer locks) carries this session's
// identity, and the objects of two sessions never meet.

#include <zevrat/shared_pool/records.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/named_lock/named_lock.hpp>
#include <zevrat/platform/shared_memory.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace zevrat::shared_pool {

// The payload sits after the version header.
inline constexpr std::uint64_t header_size = 4;

// Fails with "Scope cannot contain ':'" or "Scope cannot contain '_'" (the
// colon checked first).
Result<SharedBufferRef> make_ref(std::string scope, std::uint64_t size, std::uint64_t index, std::uint32_t version);

// The session a process belongs to, as its object names carry it:
// "<uid>-<digest>", the effective user id and 16 hex digits of SHA-256 of the
// runtime folder's canonical path (`zevrat` below $XDG_DATA_HOME, else below
// ~/.local/share) and of the session's random key. The main process draws
// the key anew at each start (`begin_session`) and hands it to its services
// in the environment (ZEVRAT_SHARED_POOL_KEY); a process that inherited none
// takes the one kept in the runtime folder (`shared-pool-key`, readable only
// by its user, made by the first process that asks), and one with no folder
// to keep it a random key of its own. So no other user can work a name out
// before a run makes it, nor from what an earlier run showed. The user id
// keeps users apart even where their folders share a path. Looked up again
// on each call (cheap: kept for the last folder and key seen), so it follows
// a process whose HOME changes, as tests do.
std::string session_identity();
// The identity of user `uid` with the runtime folder `runtime_folder` and the
// key kept there; the folder's existing part is resolved, so two spellings of
// one folder agree. Makes the folder's key when it has none yet.
std::string session_identity_of(std::uint32_t uid, std::filesystem::path const& runtime_folder);
// The same digest of the folder's path alone, with no key: for what every
// start must find again (the private folder of the IPC sockets when the
// runtime folder cannot hold them), never for shared-memory names.
std::string folder_identity_of(std::uint32_t uid, std::filesystem::path const& runtime_folder);

// The session's lock, held while this object lives by each process of the
// session that makes or reads its buffers: the empty object
// "zevrat-session-<session>" in /dev/shm, beside the buffers, so whoever sees
// them sees the lock too, in any PID namespace. At its end, the lock's object
// is removed when no other process of the session holds it any more.
class SessionHold {
public:
    explicit SessionHold(platform::SessionLock lock)
        : m_lock(std::move(lock))
    {
    }
    SessionHold(SessionHold&&) noexcept = default;
    SessionHold& operator=(SessionHold&&) noexcept = default;
    ~SessionHold();

private:
    std::optional<platform::SessionLock> m_lock;
};

// The session's lock object's name: "zevrat-session-<session>".
std::string session_lock_name(std::string const& session);

// Takes the lock of `session` for this process; nothing, with a warning,
// when the shared memory cannot keep one (its buffers then are never taken
// for left behind, nor swept after the session).
std::optional<SessionHold> hold_session(std::string const& session = session_identity());

struct SessionStart {
    std::string identity; // the session's from now on
    // The session of the start before in this runtime folder, whose objects
    // a killed run may have left.
    std::optional<std::string> previous;
    // The session's lock, taken before any of its buffers is made.
    std::optional<SessionHold> hold;
};
// Begins the session of a main process that holds the runtime folder's
// single-instance lock: draws a new random key, keeps it in the runtime
// folder in place of the last start's, takes the new session's lock and puts
// the key in the environment for the services started from now on. Call it
// before other threads read the environment.
SessionStart begin_session();

// "<scope>_<size>_<index>", the slot's name without its version.
std::string buffer_name(SharedBufferRef const&);
std::string buffer_name(std::string const& scope, std::uint64_t size, std::uint64_t index);
// The shared-memory object of a buffer in `session`:
// "zevrat-shared-pool-<session>-<buffer name>", for example
// "zevrat-shared-pool-1000-3fa2c4d5e6f70819-capture-prod_100_3" (at most 19 +
// 27 + 1 + the buffer name, far below the 255 bytes a name may hold).
std::string mapping_name(std::string const& buffer_name, std::string const& session = session_identity());
// The consumer lock of a buffer in `session`: "zevrat-shm-<session>-<buffer name>".
std::string consumer_lock_name(std::string const& buffer_name, std::string const& session = session_identity());

// What the error of a buffer that the shared memory cannot hold begins
// with; `full_text` adds how much is free and how much the buffer needed:
// "the shared memory (/dev/shm) is full: 412 KiB free, 3.5 MiB needed for
// one more buffer".
inline constexpr char const* shared_memory_full = "the shared memory (/dev/shm) is full";
// What every error of a shared memory that cannot hold buffers at all says,
// after the failure's own words: "... is full", "... is read-only", "... is
// missing", "... may not be written by this user".
inline constexpr char const* shared_memory_problem = "the shared memory (/dev/shm) ";
std::string full_text(std::uint64_t needed);

struct SharedMemoryError {
    enum class Kind { AlreadyExists, CreateFailed, OpenFailed, Other };
    Kind kind;
    std::uint32_t code {}; // the system's error number, for CreateFailed and OpenFailed
    std::string other {};  // the text of an Other error

    // The failure and the code, then what is wrong in words: "Failed to
    // create shared memory mapping 30: the shared memory (/dev/shm) is
    // read-only".
    std::string text() const;
    std::string debug() const;
};

// One buffer mapped into this process. Owned by one pool entry, one producer
// buffer or one consumer view at a time; no locking of its own.
class SharedMemory {
public:
    using Outcome = std::variant<SharedMemory, SharedMemoryError>;

    // Creates the object of `name` (a buffer name) in `session` with `length`
    // bytes: AlreadyExists when it exists, CreateFailed(errno) otherwise.
    static Outcome create(std::string const& name, std::uint64_t length, std::string const& session = session_identity());
    // Opens the existing object of `name` in `session`; `length` is the
    // object's own size. OpenFailed(errno): 2 when it does not exist, 13 when
    // another user owns it.
    static Outcome open(std::string const& name, std::string const& session = session_identity());
    // The producer's way in: "Size must be greater than 0" for size 0; else
    // creates the object for `size` payload bytes, its pages taken at once
    // (`full_text` when the shared memory cannot hold them). An object of this user
    // that exists under the name is another producer's of this session: one
    // that ended and left it (whole, or empty when it ended while making
    // it), or one still ending beside this one. The name is made anew rather
    // than shared, so two producers never write into one object; the other
    // keeps what it maps. Another user's object is refused as `open` refuses
    // it.
    static Result<SharedMemory> create_or_open(
        std::string const& name, std::uint64_t size, std::string const& session = session_identity());

    // Whether the object of `name` in `session` exists and belongs to
    // another user, who made it first.
    static bool taken_by_another(std::string const& name, std::string const& session = session_identity())
    {
        return platform::SharedMapping::taken_by_another(mapping_name(name, session));
    }

    std::string const& name() const { return m_name; }
    std::uint64_t length() const { return m_mapping.length(); }
    // Which object is mapped (see `platform::SharedMapping::object`).
    std::uint64_t object() const { return m_mapping.object(); }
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

// The consumer lock of the buffer `reference` names in `session`; producers
// use the direct mode, consumers the multithreaded one.
Result<std::shared_ptr<named_lock::NamedLock>> consumer_lock(
    SharedBufferRef const& reference, named_lock::LockMode, std::string const& session = session_identity());

// Removes every shared-memory object of the pool `scope` in `session` (those
// a killed producer left behind) and the files of their consumer locks;
// mappings and locks already open stay valid, and the objects of other
// sessions are left alone. The main process runs it for its
// services' scopes at start and at exit.
void remove_scope_objects(std::string const& scope, std::string const& session = session_identity());

// Removes the shared-memory objects, and the files of their consumer locks,
// of every other session of this user that has certainly ended: of each
// session but `current`, all of its objects once the session's lock can be
// taken (no process of it runs, in whatever PID namespace), none while it is
// held, and none when the session has no lock object (nobody can tell).
// Other users' objects are never looked at. Gives how many objects it
// removed. The main process runs it at start, so what killed sessions left
// does not fill the shared memory for good.
std::size_t remove_sessions_left_behind(std::string const& current);

}
