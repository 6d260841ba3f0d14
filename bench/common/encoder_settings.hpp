#pragma once

// What the media benchmarks give ffmpeg so that it encodes as the program
// does, and how they check that it did: the capture encoder's settings as
// ffmpeg options, and the settings the software H.264 encoder writes into
// the streams it makes, to compare two files by. Header-only; a bench
// includes it by its path relative to its own folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zevrat::bench {

// ffmpeg's output options for the capture encoder's settings: H.264 at the
// top quality level's 30 Mb/s with `preset` (the capture's own is
// "veryfast"), no B-frames, no look-ahead, threads within a frame, the
// shortest key frame interval the capture's encoder takes (told a rate of
// 25 a second or more), the nearest-neighbour conversion, fragmented MP4.
// Between spaces.
inline std::string capture_settings(std::string const& preset = "veryfast")
{
    return " -c:v libx264 -preset " + preset
        + " -b:v 30M -bf 0 -rc-lookahead 0 -mbtree 0 -thread_type slice -keyint_min 25 -pix_fmt yuv420p"
          " -sws_flags neighbor"
          " -movflags +frag_keyframe+empty_moov+default_base_moof ";
}

// The software encoder's settings as it writes them into the stream (the
// text after "options: " in its first SEI, which lies in the file's first
// megabyte), split at the spaces.
inline std::vector<std::string> encoder_settings(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::size_t(1) << 20, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto const at = bytes.find("options: ");
    if (at == std::string::npos)
        return {};
    auto const begin = at + 9;
    auto end = begin;
    while (end < bytes.size() && bytes[end] >= ' ' && bytes[end] < 127)
        ++end;
    std::vector<std::string> settings;
    std::string token;
    for (auto i = begin; i <= end; ++i) {
        if (i == end || bytes[i] == ' ') {
            if (!token.empty())
                settings.push_back(token);
            token.clear();
        } else {
            token += bytes[i];
        }
    }
    return settings;
}

// The settings of `a` that `b` does not have (" -name=value"), and the
// other way round (" +name=value"); empty when they agree.
inline std::string settings_difference(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    std::string out;
    for (auto const& one : a)
        if (std::find(b.begin(), b.end(), one) == b.end())
            out += " -" + one;
    for (auto const& one : b)
        if (std::find(a.begin(), a.end(), one) == a.end())
            out += " +" + one;
    return out;
}

}
