#pragma once

#include <fmt/format.h>

#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevrat::platform {

// "user <name> (uid <n>)", or "uid <n>" for an id the system has no name for.
inline std::string owner_name(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry { };
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return fmt::format("user {} (uid {})", found->pw_name, uid);
    return fmt::format("uid {}", uid);
}

}
