#pragma once

// Turns a project snapshot into an export timeline: every video and audio
// clip segment of every scene, placed on the project timeline by the store's
// timeline resolution, one export track per lane. Video tracks come first
// group by group (content kinds in the resolution's key order, segments
// without a kind first), then the audio tracks the same way. Layout and
// screen-zoom segments are not exported. A segment whose clip, media, file
// path or duration is missing is dropped with a warning; its lane stays.
//
// A pure conversion on the calling thread; the project is only read.

#include <zevrat/base/result.hpp>
#include <zevrat/export_timeline/types.hpp>
#include <zevrat/store/generated/types.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace zevrat::export_timeline_adapter {

struct ConversionOptions {
    // Media id → the path of its copy; a media not named here keeps its own
    // location.
    std::map<std::string, std::filesystem::path, std::less<>> remapped_medias;
};

// `ConversionOptions { remapped_medias: {"m1": "/x/a.mp4", ...} }`.
std::string debug_text(ConversionOptions const&);

Result<export_timeline::ExportTimeline> convert(store::Project const& project, ConversionOptions options);

}
