#pragma once

// Media fixtures are made when a test runs, never kept in the repository:
// `make_media` runs the ffmpeg tool (for example on lavfi sources), and
// `probe` reads a file back through ffprobe's JSON output, the independent
// judge of what our code writes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zevrat::media_test_support {

// Runs `ffmpeg -y -v error <arguments> <out>`. Throws with ffmpeg's output
// when it fails, which fails the test.
void make_media(std::filesystem::path const& out, std::string const& arguments);

// ffprobe's JSON for `file` with the sections `sections` asks for (by default
// the streams and the format). Throws when ffprobe cannot read the file.
nlohmann::json probe(std::filesystem::path const& file, std::string const& sections = "-show_streams -show_format");

// The sound ffprobe decodes from `file`: the end of its last audio packet,
// in seconds (a file never finished, whose header gives no length, too).
double sound_seconds(std::filesystem::path const& file);

// A sine of `seconds` at `rate` Hz and 440 Hz in `channels` channels.
std::string sine_source(double seconds, int rate = 48000, int channels = 1);
// testsrc2 pictures of `width` x `height` at `fps` for `seconds`.
std::string picture_source(double seconds, int width = 320, int height = 240, int fps = 30);

// Writes 64 KiB that no demuxer takes for media (the same for a seed) to
// `path`: a recording whose bytes were damaged.
inline void write_random_bytes(std::filesystem::path const& path, std::uint32_t seed = 7)
{
    std::string bytes(64 * 1024, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

}
