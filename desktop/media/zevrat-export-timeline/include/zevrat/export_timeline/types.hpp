#pragma once

// A project's clip segments laid out on one timeline for an exchange format:
// tracks of segments, each pointing at a media file, with every time in
// seconds. Built by the export timeline adapter from a project snapshot and
// written by `export_timeline::export_file`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::export_timeline {

struct ExportSegment {
    std::filesystem::path media_path;
    double media_duration = 0.0;
    // Segments sharing a value are linked to each other in the document.
    std::optional<std::string> link_group;
    // Where the segment's content begins in the media file.
    double source_start = 0.0;
    // Absolute position on the project timeline.
    double start = 0.0;
    double end = 0.0;
    bool operator==(ExportSegment const&) const = default;
};

// The segments of one lane, in lane order; a track may be empty.
struct ExportTrack {
    std::vector<ExportSegment> segments;
    bool operator==(ExportTrack const&) const = default;
};

struct ExportTimeline {
    std::string name;
    std::vector<ExportTrack> video_tracks;
    std::vector<ExportTrack> audio_tracks;
    std::uint32_t frame_rate = 60;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(ExportTimeline const&) const = default;
};

}
