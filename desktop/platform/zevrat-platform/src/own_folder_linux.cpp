/*
 * Checks that a folder belongs to the effective user, optionally narrowing its mode to 0700, and
 * tells whether others could write to a folder. The ownership check opens the folder once and then
 * works on that descriptor, so its owner test and mode change concern the same folder.
 */
#include <zevrat/platform/own_folder.hpp>

#include "owner_name_linux.hpp"

#include <zevrat/platform/handle.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    constexpr char const* advice = "nothing of yours is kept there. Move it aside or remove it, then start Zevrat again";

}

Result<void> check_own_folder(std::filesystem::path const& path, Narrowing narrowing)
{
    struct stat entry { };
    // Unlike stat, lstat describes a link itself, so its maker can be checked before it is
    // followed.
    if (::lstat(path.c_str(), &entry) != 0) {
        int error = errno;
        return Error::from_errno(fmt::format("Failed to look at {}", path.native()), error);
    }
    std::string what = path.native();
    if (S_ISLNK(entry.st_mode)) {
        if (entry.st_uid != ::geteuid())
            return Error(fmt::format("{} is a link that {} made: {}", what, owner_name(entry.st_uid), advice));
        // A failure here only changes the wording of later messages; the check goes on.
        std::error_code unread;
        auto target = std::filesystem::read_symlink(path, unread);
        what = fmt::format("{} (a link to {})", what, unread ? std::string("a folder it cannot name") : target.native());
    }
    // Looked at and narrowed as the folder it leads to, whatever the name
    // leads to by then.
    OwnedHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        int error = errno;
        return Error::from_errno(fmt::format("Failed to open {}", what), error);
    }
    struct stat status { };
    if (::fstat(folder.get(), &status) != 0) {
        int error = errno;
        return Error::from_errno(fmt::format("Failed to look at {}", what), error);
    }
    if (status.st_uid != ::geteuid())
        return Error(fmt::format("{} belongs to {}: {}", what, owner_name(status.st_uid), advice));
    // For example, 0755 & 077 is 055, so the mode is narrowed, while 0700 gives 0 and is left
    // alone.
    if (narrowing == Narrowing::Private && (status.st_mode & 077) != 0) {
        // Checked again: a file system may take the call and keep the mode.
        int error = 0;
        if (::fchmod(folder.get(), 0700) != 0 || ::fstat(folder.get(), &status) != 0)
            error = errno;
        // With error at 0, the calls succeeded but the mode did not change, hence the separate
        // message.
        if (error != 0 || (status.st_mode & 077) != 0)
            return Error(fmt::format("{} cannot be made private to you ({}): {}", what,
                error != 0 ? std::strerror(error) : "its mode stays open to others", advice));
    }
    return {};
}

// Answers true when in doubt: a path that cannot be read or is no directory counts as writable by
// others.
bool others_may_write(std::filesystem::path const& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return true;
    // Another owner counts whatever the mode, as an owner can change it. For this user's folder,
    // 0755 gives false and 0775 true.
    return status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}
