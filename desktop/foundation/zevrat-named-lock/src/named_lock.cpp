#include <zevrat/named_lock/named_lock.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/known_folders.hpp>

#include <mutex>
#include <unordered_map>

namespace zevrat::named_lock {

namespace {

    // The folder every lock file of this user lives in.
    constexpr char const* lock_folder_name = "zevrat-named-locks";

    // Names to weak objects: an entry whose object is gone is replaced by the
    // next create of its name; entries are never removed.
    struct Registry {
        std::mutex mutex;
        std::unordered_map<std::string, std::weak_ptr<NamedLock>> locks;
    };
    Registry& registry()
    {
        static Registry* instance = new Registry; // lives for the process, used from any thread
        return *instance;
    }

    // When another user has taken the shared temporary name, the locks go to
    // the program's own data folder, where only this user may make entries;
    // when that cannot hold them either (a file in its place, a folder of
    // another user), to the cache folder, where the IPC's folder goes then.
    Result<std::filesystem::path> lock_folder()
    {
        auto data = platform::local_app_data_dir();
        auto found
            = platform::private_runtime_dir(lock_folder_name, data ? std::optional(*data / "zevrat") : std::nullopt);
        auto cache = platform::user_cache_dir();
        if (found.has_value() || !cache)
            return found;
        // The first error is the one that tells why: a session folder that
        // refuses the name refuses it for the second look too.
        auto cached = platform::private_runtime_dir(lock_folder_name, *cache / "zevrat");
        if (cached.has_value())
            return cached;
        return found;
    }

}

struct NamedLock::Private { };

void NamedLock::remove_lock_files(std::string_view prefix)
{
    if (prefix.empty())
        return;
    auto path = lock_folder();
    if (!path)
        return;
    auto folder = platform::Folder::open(*path);
    if (!folder)
        return;
    auto names = folder->names();
    if (!names)
        return;
    for (auto const& name : *names)
        if (std::string_view(name).starts_with(prefix))
            (void)folder->remove(name);
}

void NamedLock::remove_lock_file(std::string_view name)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return;
    auto path = lock_folder();
    if (!path)
        return;
    if (auto folder = platform::Folder::open(*path))
        (void)folder->remove(std::string(name));
}

std::string NamedLockError::text() const
{
    switch (kind) {
    case Kind::InvalidCharacter:
        return "Invalid character in name";
    case Kind::EmptyName:
        return "Name must not be empty";
    case Kind::CreateFailed:
        return "Failed to create named lock: " + cause;
    case Kind::LockFailed:
        return "Failed to lock named lock";
    case Kind::UnlockFailed:
        return "Failed to unlock named lock";
    case Kind::WouldBlock:
        return "Named lock would block";
    case Kind::AlreadyMarshalled:
        return "Lock has been marshalled already";
    case Kind::MarshallingError:
        return "Marshalling error with multithreaded lock";
    case Kind::MarshallingNotFound:
        return "Marshelled lock not found";
    }
    return {};
}

std::string NamedLockError::debug() const
{
    switch (kind) {
    case Kind::InvalidCharacter:
        return "InvalidCharacter";
    case Kind::EmptyName:
        return "EmptyName";
    case Kind::CreateFailed:
        return "CreateFailed(" + cause + ")";
    case Kind::LockFailed:
        return "LockFailed";
    case Kind::UnlockFailed:
        return "UnlockFailed";
    case Kind::WouldBlock:
        return "WouldBlock";
    case Kind::AlreadyMarshalled:
        return "AlreadyMarshalled";
    case Kind::MarshallingError:
        return "MarshallingError";
    case Kind::MarshallingNotFound:
        return "MarshallingNotFound";
    }
    return {};
}

NamedLock::NamedLock(Private, std::string full_name, LockMode mode, platform::OpenLockFile file)
    : m_full_name(std::move(full_name))
    , m_mode(mode)
    , m_file(std::move(file))
{
}

NamedLock::~NamedLock() = default;

LockOutcome<std::shared_ptr<NamedLock>> NamedLock::create(std::string_view name, LockMode mode)
{
    using Kind = NamedLockError::Kind;
    if (name.empty())
        return NamedLockError { Kind::EmptyName };
    if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
        return NamedLockError { Kind::InvalidCharacter };
    // "." and ".." name folders, not lock files.
    if (name == "." || name == "..")
        return NamedLockError { Kind::InvalidCharacter };
    std::string full_name(name);

    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.locks.find(full_name); it != reg.locks.end())
        if (auto live = it->second.lock())
            return live;

    auto folder = lock_folder();
    if (!folder)
        return NamedLockError { Kind::CreateFailed, folder.error().to_string() };
    auto file = platform::OpenLockFile::open(*folder / full_name);
    if (!file)
        return NamedLockError { Kind::CreateFailed, file.error().to_string() };
    auto object = std::make_shared<NamedLock>(
        Private {}, full_name, mode, std::move(*file));
    reg.locks[full_name] = object;
    return object;
}

LockOutcome<NamedLockGuard> NamedLock::try_lock()
{
    using Kind = NamedLockError::Kind;
    // The in-process flag first: the lock file is shared by every holder in
    // this process, and the system would not tell them apart.
    if (m_held.exchange(true, std::memory_order_acquire))
        return NamedLockError { Kind::WouldBlock };
    auto taken = m_file.try_lock();
    if (!taken || !*taken) {
        m_held.store(false, std::memory_order_release);
        return NamedLockError { taken ? Kind::WouldBlock : Kind::LockFailed };
    }
    return NamedLockGuard(shared_from_this());
}

Result<void> NamedLock::unlock()
{
    auto result = m_file.unlock();
    if (!result)
        return Error(NamedLockError { NamedLockError::Kind::UnlockFailed }.text()).context("unable to unlock named lock");
    m_held.store(false, std::memory_order_release);
    return {};
}

NamedLockGuard::NamedLockGuard(std::shared_ptr<NamedLock> lock)
    : m_lock(std::move(lock))
{
}

NamedLockGuard::NamedLockGuard(NamedLockGuard&& other) noexcept = default;

NamedLockGuard& NamedLockGuard::operator=(NamedLockGuard&& other) noexcept
{
    if (this != &other) {
        release();
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

NamedLockGuard::~NamedLockGuard()
{
    release();
}

void NamedLockGuard::release()
{
    if (!m_lock)
        return;
    auto lock = std::move(m_lock);
    if (auto result = lock->unlock(); !result)
        fatal(result.error().to_string());
}

}
