#include <zevrat/shared_pool/shared_memory.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/local_socket.hpp>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zevrat::shared_pool {

namespace {

    constexpr char const* mapping_prefix = "zevrat-shared-pool-";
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

std::string session_identity_of(std::uint32_t uid, std::filesystem::path const& runtime_folder)
{
    std::error_code unresolved;
    auto folder = std::filesystem::weakly_canonical(runtime_folder, unresolved);
    if (unresolved)
        folder = runtime_folder.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    auto text = folder.native();
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
    std::string identity = std::to_string(uid) + "-";
    for (int i = 0; i < 8; ++i)
        identity += fmt::format("{:02x}", digest[i]);
    return identity;
}

std::string session_identity()
{
    // The runtime folder as the program's directories name it: `zevrat`
    // below the per-user data folder.
    auto data = platform::local_app_data_dir();
    auto folder = data ? *data / "zevrat" : std::filesystem::path();
    auto uid = platform::effective_user_id();
    static std::mutex mutex;
    static std::filesystem::path last_folder;
    static std::uint32_t last_uid = 0;
    static std::string last_identity;
    std::lock_guard lock(mutex);
    if (last_identity.empty() || folder != last_folder || uid != last_uid) {
        last_identity = session_identity_of(uid, folder);
        last_folder = folder;
        last_uid = uid;
    }
    return last_identity;
}

std::string mapping_name(std::string const& buffer_name, std::string const& session)
{
    return mapping_prefix + session + "-" + buffer_name;
}

std::string consumer_lock_name(std::string const& buffer_name, std::string const& session)
{
    return "zevrat-shm-" + session + "-" + buffer_name;
}

std::string SharedMemoryError::text() const
{
    switch (kind) {
    case Kind::AlreadyExists:
        return "Shared memory mapping already exists";
    case Kind::CreateFailed:
        return fmt::format("Failed to create shared memory mapping {}", code);
    case Kind::OpenFailed:
        return fmt::format("Failed to open shared memory mapping {}", code);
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
    auto created = create(name, size + header_size, session);
    if (auto const* error = std::get_if<SharedMemoryError>(&created)) {
        if (error->kind != SharedMemoryError::Kind::AlreadyExists)
            return Error(error->text());
        created = open(name, session);
        if (auto const* open_error = std::get_if<SharedMemoryError>(&created))
            return Error(open_error->text());
    }
    auto memory = std::move(std::get<SharedMemory>(created));
    memory.set_size(size);
    if (!memory.holds_payload())
        return Error(fmt::format("Shared memory {} is shorter than {} bytes", memory.name(), size + header_size));
    return memory;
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
    // is never the beginning of another's: the prefix names exactly this
    // session's pool `scope`.
    for (auto const& name : platform::SharedMapping::names_with_prefix(mapping_name(scope + "_", session)))
        platform::SharedMapping::unlink(name);
}

}
