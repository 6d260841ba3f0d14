// Whole-buffer reads and writes on a pipe or socket for the benchmarks that
// carry bytes between their own processes. Header-only; a bench includes it by
// its path relative to its own folder.
#pragma once

#include <cstddef>
#include <unistd.h>

namespace zevrat::bench {

// Writes all `size` bytes; false when the descriptor fails or closes first.
inline bool write_all(int fd, void const* data, std::size_t size)
{
    auto const* bytes = static_cast<char const*>(data);
    while (size > 0) {
        auto n = ::write(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false on an error or an end before that.
inline bool read_all(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        auto n = ::read(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}
