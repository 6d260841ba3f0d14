#include <zevrat/shared_pool/shared_memory.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/local_socket.hpp>
#include <zevrat/platform/own_folder.hpp>
#include <zevrat/platform/environment.hpp>
#include <zevrat/platform/random.hpp>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <array>
#include <map>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zevrat::shared_pool {

namespace {

    constexpr char const* mapping_prefix = "zevrat-shared-pool-";
    constexpr char const* session_lock_prefix = "zevrat-session-";
    constexpr char const* shared_memory_target = "zevrat_shared_pool::shared_memory";

    SharedMemoryError system_failure(SharedMemoryError::Kind kind, int code)
    {
        return { kind, static_cast<std::uint32_t>(code) };
    }

}

Result<SharedBufferRef> make_ref(std::string scope, std::uint64_t size, std::uint64_t index, std::uint32_t version)
{
    if (scope.find(':') != std::string::npos)
        return Error("Scope cannot contain ':'");
    if (scope.find('_') != std::string::npos)
        return Error("Scope cannot contain '_'");
    return SharedBufferRef { std::move(scope), size, index, version };
}

std::string buffer_name(std::string const& scope, std::uint64_t size, std::uint64_t index)
{
    return fmt::format("{}_{}_{}", scope, size, index);
}

std::string buffer_name(SharedBufferRef const& reference)
{
    return buffer_name(reference.scope, reference.size, reference.index);
}

namespace {

    // The session's secret, random and drawn anew by the main process at
    // each start (`begin_session`), so the names of its objects can be
    // worked out neither from the folder's path nor from what an earlier run
    // showed in /dev/shm. Its services inherit it in the environment, which
    // only their user may read; it is also kept in the runtime folder (which
    // only its user may enter) for the processes of the session that are not
    // the main process's children, and for the next start to clear what this
    // one left. A process with neither takes the kept one, made by the
    // first that asks (written under a name of its own, then put in place
    // without replacing a key another process put there first), and with no
    // folder to keep one a key of its own.
    constexpr char const* session_key_file = "shared-pool-key";
    constexpr char const* session_key_variable = "ZEVRAT_SHARED_POOL_KEY";
    constexpr std::size_t session_key_length = 32;

    bool well_formed_key(std::string_view key)
    {
        return key.size() == session_key_length && key.find_first_not_of("0123456789abcdef") == std::string::npos;
    }

    std::string random_key()
    {
        std::array<std::byte, session_key_length / 2> bytes;
        platform::SystemRandom().fill(bytes);
        std::string key;
        for (auto byte : bytes)
            key += fmt::format("{:02x}", static_cast<unsigned>(byte));
        return key;
    }

    std::string inherited_key()
    {
        char const* value = std::getenv(session_key_variable);
        return value && well_formed_key(value) ? std::string(value) : std::string();
    }

    // The key of a process that has no other: drawn once, never kept.
    std::string const& own_key()
    {
        static std::string const key = random_key();
        return key;
    }

    std::string kept_key(platform::Folder const& folder)
    {
        auto kept = folder.read_file(session_key_file);
        return kept && well_formed_key(*kept) ? *kept : std::string();
    }

    // The runtime folder, when it may keep the key: the user's own, and
    // private.
    std::optional<platform::Folder> key_folder(std::filesystem::path const& runtime_folder)
    {
        if (runtime_folder.empty() || platform::check_own_folder(runtime_folder, platform::Narrowing::Private).is_error())
            return std::nullopt;
        auto folder = platform::Folder::open(runtime_folder);
        if (!folder)
            return std::nullopt;
        return std::move(folder).value();
    }

    std::string session_key(std::filesystem::path const& runtime_folder)
    {
        auto folder = key_folder(runtime_folder);
        if (!folder)
            return {};
        if (auto kept = kept_key(*folder); !kept.empty())
            return kept;
        auto key = random_key();
        auto draft = fmt::format("{}.{}", session_key_file, key);
        if (!folder->write_file(draft, key))
            return {};
        if (!folder->rename_new(draft, session_key_file)) {
            (void)folder->remove(draft);
            // Another process of the session was first, or a broken key sits
            // there: the one in place is the session's when it is whole.
            auto kept = folder->read_file(session_key_file);
            if (!kept)
                return {};
            if (!well_formed_key(*kept)) {
                (void)folder->remove(session_key_file);
                return {};
            }
            return *kept;
        }
        return key;
    }

    std::string identity_text(std::uint32_t uid, std::string const& folder, std::string const& key)
    {
        auto text = key.empty() ? folder : folder + "\n" + key;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        ::SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
        std::string identity = std::to_string(uid) + "-";
        for (int i = 0; i < 8; ++i)
            identity += fmt::format("{:02x}", digest[i]);
        return identity;
    }

    std::string canonical_text(std::filesystem::path const& runtime_folder)
    {
        std::error_code unresolved;
        auto folder = std::filesystem::weakly_canonical(runtime_folder, unresolved);
        if (unresolved)
            folder = runtime_folder.lexically_normal();
        // "/a/b/" and "/a/b" are one folder.
        auto text = folder.native();
        while (text.size() > 1 && text.ends_with('/'))
            text.pop_back();
        return text;
    }

    // The runtime folder as the program's directories name it: `zevrat`
    // below the per-user data folder.
    std::filesystem::path runtime_folder()
    {
        auto data = platform::local_app_data_dir();
        return data ? *data / "zevrat" : std::filesystem::path();
    }

}

std::string session_identity_of(std::uint32_t uid, std::filesystem::path const& runtime_folder)
{
    return identity_text(uid, canonical_text(runtime_folder), session_key(runtime_folder));
}

std::string folder_identity_of(std::uint32_t uid, std::filesystem::path const& runtime_folder)
{
    return identity_text(uid, canonical_text(runtime_folder), {});
}

std::string session_identity()
{
    auto folder = runtime_folder();
    auto uid = platform::effective_user_id();
    auto inherited = inherited_key();
    static std::mutex mutex;
    static std::filesystem::path last_folder;
    static std::uint32_t last_uid = 0;
    static std::string last_inherited;
    static std::string last_identity;
    std::lock_guard lock(mutex);
    if (!last_identity.empty() && folder == last_folder && uid == last_uid && inherited == last_inherited)
        return last_identity;
    auto key = inherited;
    if (key.empty())
        key = session_key(folder);
    if (key.empty()) {
        // Not kept: a folder made later gets a key, and the identity of
        // this process then follows it.
        last_identity.clear();
        return identity_text(uid, canonical_text(folder), own_key());
    }
    last_identity = identity_text(uid, canonical_text(folder), key);
    last_folder = folder;
    last_uid = uid;
    last_inherited = inherited;
    return last_identity;
}

SessionStart begin_session()
{
    auto folder_path = runtime_folder();
    auto uid = platform::effective_user_id();
    auto const canonical = canonical_text(folder_path);
    auto key = random_key();
    SessionStart start;
    if (auto folder = key_folder(folder_path)) {
        if (auto previous = kept_key(*folder); !previous.empty())
            start.previous = identity_text(uid, canonical, previous);
        // Put in place whole: written under a name of its own first.
        auto draft = fmt::format("{}.{}", session_key_file, key);
        if (folder->write_file(draft, key)) {
            (void)folder->remove(session_key_file);
            if (!folder->rename_new(draft, session_key_file)) {
                ZV_WARN(shared_memory_target, "The session's key cannot be kept in {}", folder_path.native());
                (void)folder->remove(draft);
            }
        }
    }
    if (auto set = platform::set_environment_variable(session_key_variable, key); set.is_error())
        ZV_WARN(shared_memory_target, "The session's key cannot be handed to the services: {}",
            set.error().to_string());
    start.identity = identity_text(uid, canonical, key);
    start.hold = hold_session(start.identity);
    return start;
}

std::string session_lock_name(std::string const& session) { return session_lock_prefix + session; }

std::optional<SessionHold> hold_session(std::string const& session)
{
    auto held = platform::SessionLock::hold(session_lock_name(session));
    if (held.is_error()) {
        ZV_WARN(shared_memory_target, "The session's shared memory cannot be marked as in use: {}",
            held.error().to_string());
        return std::nullopt;
    }
    return SessionHold(std::move(held).value());
}

SessionHold::~SessionHold()
{
    if (!m_lock)
        return;
    // Released first: the lock is the open file's, and this one's own shared
    // hold would keep the exclusive one below from being taken.
    auto name = m_lock->name();
    m_lock.reset();
    if (auto ended = platform::SessionLock::take_ended(name))
        ended->remove();
}

std::string mapping_name(std::string const& buffer_name, std::string const& session)
{
    return mapping_prefix + session + "-" + buffer_name;
}

std::string consumer_lock_name(std::string const& buffer_name, std::string const& session)
{
    return "zevrat-shm-" + session + "-" + buffer_name;
}

namespace {

    std::string amount(std::uint64_t bytes)
    {
        if (bytes < 1024 * 1024)
            return fmt::format("{} KiB", (bytes + 1023) / 1024);
        return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }

}

std::string full_text(std::uint64_t needed)
{
    auto free = platform::SharedMapping::free_bytes();
    return fmt::format("{}: {} free, {} needed for one more buffer", shared_memory_full,
        free ? amount(*free) : std::string("how much is free is not known"), amount(needed));
}

namespace {

    // What the system's error number `code` means for a buffer made
    // (`creating`) or opened, in words.
    std::string failure_words(int code, bool creating)
    {
        std::string const memory = shared_memory_problem;
        switch (code) {
        case ENOSPC:
            return shared_memory_full;
        case EROFS:
            return memory + "is read-only";
        case ENOENT:
            return creating ? memory + "is missing" : std::string("the buffer no longer exists");
        case EACCES:
        case EPERM:
            return creating ? memory + "may not be written by this user"
                            : std::string("the buffer belongs to another user");
        case EMFILE:
        case ENFILE:
            return "too many files are open";
        case ENOMEM:
            return "the system is out of memory";
        default:
            return std::strerror(code);
        }
    }

}

std::string SharedMemoryError::text() const
{
    switch (kind) {
    case Kind::AlreadyExists:
        return "Shared memory mapping already exists";
    case Kind::CreateFailed:
        return fmt::format("Failed to create shared memory mapping {}: {}", code, failure_words(int(code), true));
    case Kind::OpenFailed:
        return fmt::format("Failed to open shared memory mapping {}: {}", code, failure_words(int(code), false));
    case Kind::Other:
        return other;
    }
    return {};
}

std::string SharedMemoryError::debug() const
{
    switch (kind) {
    case Kind::AlreadyExists:
        return "AlreadyExists";
    case Kind::CreateFailed:
        return fmt::format("CreateFailed({})", code);
    case Kind::OpenFailed:
        return fmt::format("OpenFailed({})", code);
    case Kind::Other:
        return fmt::format("Other({})", other);
    }
    return {};
}

SharedMemory::Outcome SharedMemory::create(std::string const& name, std::uint64_t length, std::string const& session)
{
    auto full_name = mapping_name(name, session);
    ZV_TRACE(shared_memory_target, "Creating shared memory {} of {} bytes", full_name, length);
    auto mapped = platform::SharedMapping::create(full_name, length);
    if (auto const* error = std::get_if<int>(&mapped)) {
        if (*error == EEXIST)
            return SharedMemoryError { SharedMemoryError::Kind::AlreadyExists };
        return system_failure(SharedMemoryError::Kind::CreateFailed, *error);
    }
    return SharedMemory(std::move(full_name), std::move(std::get<0>(mapped)));
}

SharedMemory::Outcome SharedMemory::open(std::string const& name, std::string const& session)
{
    auto full_name = mapping_name(name, session);
    ZV_TRACE(shared_memory_target, "Opening shared memory {}", full_name);
    auto mapped = platform::SharedMapping::open(full_name);
    if (auto const* error = std::get_if<int>(&mapped))
        return system_failure(SharedMemoryError::Kind::OpenFailed, *error);
    return SharedMemory(std::move(full_name), std::move(std::get<0>(mapped)));
}

Result<SharedMemory> SharedMemory::create_or_open(std::string const& name, std::uint64_t size, std::string const& session)
{
    if (size == 0)
        return Error("Size must be greater than 0");
    // A name made anew again and again by someone else in between is given
    // up after a few rounds.
    for (int round = 0;; ++round) {
        auto created = create(name, size + header_size, session);
        if (auto* memory = std::get_if<SharedMemory>(&created)) {
            memory->set_size(size);
            return std::move(*memory);
        }
        auto const& error = std::get<SharedMemoryError>(created);
        if (error.kind == SharedMemoryError::Kind::CreateFailed && error.code == ENOSPC)
            return Error(full_text(size + header_size));
        if (error.kind != SharedMemoryError::Kind::AlreadyExists)
            return Error(error.text());
        if (taken_by_another(name, session)) {
            auto opened = open(name, session);
            if (auto const* open_error = std::get_if<SharedMemoryError>(&opened))
                return Error(open_error->text());
            return Error(error.text());
        }
        if (round == 2)
            return Error(error.text());
        ZV_DEBUG(shared_memory_target, "Making shared memory {} anew", mapping_name(name, session));
        // A name left where nothing can be removed (a read-only /dev/shm
        // answers a name that exists before it answers that it is read-only)
        // is told by why it cannot be made anew.
        if (int const removed = platform::SharedMapping::unlink(mapping_name(name, session));
            removed != 0 && removed != ENOENT)
            return Error(system_failure(SharedMemoryError::Kind::CreateFailed, removed).text());
    }
}

std::uint32_t SharedMemory::version() const
{
    unsigned char bytes[4];
    std::memcpy(bytes, m_mapping.data(), 4);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void SharedMemory::set_version(std::uint32_t version)
{
    unsigned char bytes[4] = {
        static_cast<unsigned char>(version),
        static_cast<unsigned char>(version >> 8),
        static_cast<unsigned char>(version >> 16),
        static_cast<unsigned char>(version >> 24),
    };
    std::memcpy(m_mapping.data(), bytes, 4);
}

Result<std::shared_ptr<named_lock::NamedLock>> consumer_lock(
    SharedBufferRef const& reference, named_lock::LockMode mode, std::string const& session)
{
    auto created = named_lock::NamedLock::create(consumer_lock_name(buffer_name(reference), session), mode);
    if (auto const* error = std::get_if<named_lock::NamedLockError>(&created))
        return Error(error->text());
    return std::get<0>(std::move(created));
}

void remove_scope_objects(std::string const& scope, std::string const& session)
{
    // Neither the scope nor the session holds a '_', and a session's text
    // is never the beginning of another's: the prefixes name exactly this
    // session's pool `scope`, in its own scope and in those it drew at
    // random ("<scope>.<digits>").
    for (auto const* separator : { "_", "." }) {
        for (auto const& name : platform::SharedMapping::names_with_prefix(mapping_name(scope + separator, session)))
            platform::SharedMapping::unlink(name);
        named_lock::NamedLock::remove_lock_files(consumer_lock_name(scope + separator, session));
    }
}

std::size_t remove_sessions_left_behind(std::string const& current)
{
    // "<prefix><uid>-<16 hex digits>-<buffer name>": the session is the part
    // between the prefix and the third '-'.
    auto const uid = std::to_string(platform::effective_user_id());
    auto const session_length = uid.size() + 1 + 16;
    auto well_formed_session = [&](std::string_view session) {
        return session.size() == session_length && session.starts_with(uid + "-")
            && session.find_first_not_of("0123456789abcdef", uid.size() + 1) == std::string::npos;
    };
    auto session_of = [&](std::string const& name) -> std::optional<std::string> {
        auto const from = std::string_view(mapping_prefix).size();
        if (name.size() <= from + session_length || name[from + session_length] != '-')
            return std::nullopt;
        auto session = name.substr(from, session_length);
        if (!well_formed_session(session))
            return std::nullopt;
        return session;
    };
    std::map<std::string, std::vector<std::string>> sessions;
    for (auto& name : platform::SharedMapping::names_with_prefix(mapping_prefix + uid + "-"))
        if (auto session = session_of(name); session && *session != current && !platform::SharedMapping::taken_by_another(name))
            sessions[*session].push_back(std::move(name));
    // The locks of ended sessions that left no buffer go too.
    auto const locks = session_lock_prefix + uid + "-";
    for (auto const& name : platform::SharedMapping::names_with_prefix(locks))
        if (auto session = name.substr(std::string_view(session_lock_prefix).size());
            well_formed_session(session) && session != current)
            sessions[session];
    std::size_t removed = 0;
    for (auto const& [session, names] : sessions) {
        // Held while its objects go: a process of the session that comes
        // meanwhile waits, and finds its lock made anew.
        auto ended = platform::SessionLock::take_ended(session_lock_name(session));
        if (!ended)
            continue;
        for (auto const& name : names)
            platform::SharedMapping::unlink(name);
        named_lock::NamedLock::remove_lock_files(consumer_lock_name("", session));
        ended->remove();
        removed += names.size();
    }
    return removed;
}

}
