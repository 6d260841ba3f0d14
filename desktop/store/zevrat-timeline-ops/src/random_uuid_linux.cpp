#include "random_uuid.hpp"

#include <zevrat/base/check.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace zevrat::timeline_ops {

std::string random_uuid()
{
    std::array<std::uint8_t, 16> bytes;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t const got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The kernel's random source does not fail for 16 bytes once it is
            // seeded; without it no id could be trusted to be unique.
            fatal("getrandom failed while making a segment id");
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}
