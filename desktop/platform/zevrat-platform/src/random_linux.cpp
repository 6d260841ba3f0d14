/*
 * Fills a span from the kernel's getrandom, continuing after short reads and signals; any other
 * error is fatal, so callers get no failure to handle.
 */
#include <zevrat/platform/random.hpp>

#include <zevrat/base/check.hpp>

#include <cerrno>
#include <sys/random.h>

namespace zevrat::platform {

void SystemRandom::fill(std::span<std::byte> bytes)
{
    while (!bytes.empty()) {
        ssize_t const got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fatal("getrandom failed");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
}

}
