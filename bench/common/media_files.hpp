#pragma once

// The media benchmarks' input files, made with ffmpeg, and their paths as
// shell words. Header-only; a bench includes it by its path relative to its
// own folder.

#include <zevrat/media_test_support/media.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace zevrat::bench {

// `out` made by ffmpeg from `arguments`; false, after saying why, when
// ffmpeg fails.
inline bool make(std::filesystem::path const& out, std::string const& arguments)
{
    try {
        media_test_support::make_media(out, arguments);
        return true;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "ffmpeg: %s\n", e.what());
        return false;
    }
}

// `path` quoted for /bin/sh (the benchmarks' folders hold no quote).
inline std::string quoted(std::filesystem::path const& path)
{
    return "'" + path.string() + "'";
}

}
