/*
 * Reads a file in 64 KiB blocks into a growing vector, so its size need not be known beforehand,
 * and closes it on each return path.
 */
#include "file_bytes.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace zevrat::audio_filter_noise_cancelling {

Result<std::vector<std::uint8_t>> read_whole_file(std::filesystem::path const& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return Error::from_errno(fmt::format("Could not open {}", path.string()), errno);
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> block;
    for (;;) {
        auto const count = std::fread(block.data(), 1, block.size(), file.get());
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
        // A short count means end of file or an error; a file of exactly 65536 bytes takes a
        // second read that returns 0.
        if (count < block.size()) {
            if (std::ferror(file.get()))
                return Error::from_errno(fmt::format("Could not read {}", path.string()), errno);
            return bytes;
        }
    }
}

}
