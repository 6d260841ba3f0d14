#pragma once

// The xmeml version 5 document model and its writer. The model is built
// whole from an export timeline (clip items with their own file elements,
// links between the items of a link group, one sequence) before a byte is
// written; then it is written element by element with two spaces of
// indentation per level, no self-closing tags and no line break at the end.

#include <zevrat/base/result.hpp>
#include <zevrat/export_timeline/export.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zevrat::export_timeline::fcp7 {

enum class MediaType : std::uint8_t {
    Video,
    Audio,
};

struct Link {
    std::string clip_ref;
    MediaType media_type = MediaType::Video;
    bool operator==(Link const&) const = default;
};

struct File {
    std::string id;
    std::string name;
    std::string path_url;
    std::uint32_t duration = 0;
};

struct ClipItem {
    std::string id;
    std::string name;
    std::uint32_t duration = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t in_frame = 0;
    std::uint32_t out_frame = 0;
    bool enabled = true;
    File file;
    std::vector<Link> links;
    // Builds the links; never written.
    std::optional<std::string> link_group;
};

struct Track {
    std::vector<ClipItem> clip_items;
    bool enabled = true;
    bool locked = false;
};

struct Sequence {
    std::string name;
    std::uint32_t duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Track> video_tracks;
    std::vector<Track> audio_tracks;
};

// Every id issued in one export; file and clip ids share it. Suffixes are
// drawn from the process's random source.
class UniqueIdGenerator {
public:
    // `base` itself the first time; then `base_N` with N drawn from 0 to
    // 99999, up to 1000 tries: "Failed to generate a unique ID for <base>".
    Result<std::string> generate(std::string const& base);

private:
    std::set<std::string, std::less<>> m_issued;
};

struct ExportContext {
    UniqueIdGenerator ids;
    std::uint32_t timebase = 60;
};

// round(seconds × timebase), halves away from zero, clamped to the unsigned
// 32-bit range; NaN gives 0.
std::uint32_t frames(double seconds, std::uint32_t timebase);

// "file://" and each component of an absolute path as "/" and its
// percent-encoded UTF-8 bytes; nothing for a relative path or a component
// that is not valid UTF-8.
std::optional<std::string> file_url(std::filesystem::path const& path);

// The document model of `timeline`.
Result<Sequence> build_sequence(ExportTimeline const& timeline, ExportContext& context);

// The document's text.
std::string write_xmeml(std::vector<Sequence> const& sequences, ExportContext const& context);

Result<void> export_file(ExportTimeline timeline, ExportOptions const& options);

}
