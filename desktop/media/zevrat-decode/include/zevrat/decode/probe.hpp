#pragma once

// What a media file holds, read to its end without decoding a picture: its
// streams and how long its packets last. A reader of a recording tells with
// it whether the file is the recording the store knows (its kind, its length)
// before it trusts it.

#include <zevrat/base/result.hpp>

#include <filesystem>

namespace zevrat::decode {

struct Probe {
    bool video = false;
    bool audio = false;
    // An image format (a PNG or JPEG given a recording's name): one picture,
    // no recording.
    bool still = false;
    // From the first packet's start to the last one's end, in seconds.
    double length = 0.0;
    // The video's frame interval where it has one, else 0.
    double frame = 0.0;
    // The packets read; 0 for a container without any.
    std::uint64_t packets = 0;
};

// Refuses what is not a regular file without waiting, as the decoder does
// ("Input file is not a regular file: <path>"), and a container FFmpeg
// cannot open or read to its end with FFmpeg's reason.
Result<Probe> probe(std::filesystem::path const& path);

}
