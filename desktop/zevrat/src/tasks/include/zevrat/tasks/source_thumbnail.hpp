#pragma once

// The picture behind the page's source thumbnails: one display or window of
// the machine's capture sources, taken at half its size and written as PNG
// (8-bit RGB, no alpha).

#include <zevrat/base/result.hpp>
#include <zevrat/capture/source.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zevrat::tasks::source_thumbnail {

// The PNG of the first of `sources` whose id is `source_id`: "Source not
// found" when none is (nothing is taken then); the screenshot's own error for
// a camera or microphone ("Source is not a NativeScreenSource"); "Unable to
// generate thumbnail for source <id>" when its copy failed. Blocks.
Result<std::vector<std::uint8_t>> thumbnail_png(
    std::vector<capture::CaptureSourcePtr> const& sources, std::string_view source_id);

}
