/*
 * Renames an entry within its folder, trying up to 1000 names and letting the kernel refuse a
 * taken one, so no gap opens between check and rename.
 */
#include "move_aside_linux.hpp"

#include <zevrat/base/text.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>

namespace zevrat::platform::detail {

Result<std::string> move_aside(int folder, std::string_view name, std::string_view why)
{
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string from(name);
    // The stamp is fixed beforehand; tries differ only by suffix: none, then "-1" to "-999".
    for (int n = 0; n < 1000; ++n) {
        auto to = fmt::format("{}.{}-{}", name, why, stamp);
        if (n > 0)
            to += fmt::format("-{}", n);
        if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        // Only a taken name is worth another try.
        if (errno != EEXIST)
            return Error::from_errno(fmt::format("Failed to move {} aside", quoted_text(from)), errno);
    }
    return Error(fmt::format("Failed to move {} aside: every name is taken", quoted_text(from)));
}

}
