#pragma once

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling {

// The whole file at `path`; "Could not open <path>: <reason>" or "Could not
// read <path>: <reason>".
Result<std::vector<std::uint8_t>> read_whole_file(std::filesystem::path const& path);

}
