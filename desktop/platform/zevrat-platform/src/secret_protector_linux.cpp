#include <zevrat/platform/handle.hpp>
#include <zevrat/platform/random.hpp>
#include <zevrat/platform/secret_protector.hpp>

#include "move_aside_linux.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    bool is_private(struct stat const& st)
    {
        return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    }

    // The keys folder, opened without following a link in its last part.
    Result<OwnedHandle> open_keys_folder(std::filesystem::path const& runtime_dir)
    {
        std::error_code error;
        std::filesystem::create_directories(runtime_dir, error);
        if (error)
            return Error("Failed to create " + runtime_dir.native() + ": " + error.message());
        auto const folder = runtime_dir / "keys";
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return Error::from_errno("Failed to create " + folder.native(), errno);
        OwnedHandle fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return Error::from_errno("Failed to open " + folder.native(), errno);
        struct stat st { };
        if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())
            return Error(folder.native() + " is not a private folder of this user");
        // Our own folder made looser (a copy, a umask of 0): closed again.
        if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
            return Error::from_errno("Failed to make " + folder.native() + " private", errno);
        return fd;
    }

    // What the key file holds: a key, nothing yet, or something that can
    // never be a key of ours (a link, not a regular file, open to others or
    // not ours, not 32 bytes), which is then `unusable`'s reason.
    struct KeyFile {
        std::optional<SecretProtector::Key> key;
        std::optional<std::string> unusable;
    };

    Result<KeyFile> read_key(int folder, std::filesystem::path const& path)
    {
        OwnedHandle fd(::openat(folder, "session.key", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ENOENT)
                return KeyFile {};
            if (errno == ELOOP)
                return KeyFile { {}, "Key file " + path.native() + " is a link" };
            return Error::from_errno("Failed to open key file " + path.native(), errno);
        }
        struct stat st { };
        if (::fstat(fd.get(), &st) != 0)
            return Error::from_errno("Failed to read key file " + path.native(), errno);
        if (!S_ISREG(st.st_mode) || !is_private(st))
            return KeyFile { {}, "Key file " + path.native() + " is not a private file of this user" };
        SecretProtector::Key key {};
        unsigned char extra = 0;
        auto n = ::read(fd.get(), key.data(), key.size());
        if (n < 0)
            return Error::from_errno("Failed to read key file " + path.native(), errno);
        if (n != ssize_t(key.size()) || ::read(fd.get(), &extra, 1) != 0) {
            OPENSSL_cleanse(key.data(), key.size());
            return KeyFile { {}, "Key file " + path.native() + " does not hold a 32-byte key" };
        }
        return KeyFile { key, {} };
    }

    // Writes a new key under a name of its own, then links it into place:
    // the key file appears whole or not at all, and when another process got
    // there first, its key stays and is the one used.
    Result<void> create_key(int folder, std::filesystem::path const& path)
    {
        SecretProtector::Key key {};
        SystemRandom().fill(std::as_writable_bytes(std::span(key)));
        auto const temporary = "session.key." + std::to_string(::getpid()) + "." + random_uuid(random_source());
        OwnedHandle fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            OPENSSL_cleanse(key.data(), key.size());
            return Error::from_errno("Failed to create key file " + path.native(), errno);
        }
        bool written = ::write(fd.get(), key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd.get()) == 0;
        int failure = errno;
        OPENSSL_cleanse(key.data(), key.size());
        if (written && ::linkat(folder, temporary.c_str(), folder, "session.key", 0) != 0 && errno != EEXIST) {
            written = false;
            failure = errno;
        }
        ::unlinkat(folder, temporary.c_str(), 0);
        if (!written)
            return Error::from_errno("Failed to write key file " + path.native(), failure);
        return {};
    }

}

Result<SecretProtector> SecretProtector::create(std::filesystem::path const& runtime_dir)
{
    ZV_TRY(auto folder, open_keys_folder(runtime_dir));
    auto const path = runtime_dir / "keys" / "session.key";
    ZV_TRY(auto file, read_key(folder.get(), path));
    std::optional<KeyReplaced> replaced;
    if (file.unusable) {
        // A key that can never be read again is kept aside, not trusted and
        // not deleted; a new one takes its place, and what was sealed under
        // the old one cannot be opened any more (the user logs in again).
        ZV_TRY(auto aside, detail::move_aside(folder.get(), "session.key", "damaged"));
        replaced = KeyReplaced { runtime_dir / "keys" / aside, std::move(*file.unusable) };
    }
    if (!file.key) {
        ZV_TRY_VOID(create_key(folder.get(), path));
        ZV_TRY(auto created, read_key(folder.get(), path));
        if (!created.key)
            return Error(created.unusable.value_or("Key file " + path.native() + " vanished after it was made"));
        file.key = created.key;
    }
    SecretProtector protector(*file.key);
    protector.m_replaced = std::move(replaced);
    OPENSSL_cleanse(file.key->data(), file.key->size());
    return protector;
}

}
