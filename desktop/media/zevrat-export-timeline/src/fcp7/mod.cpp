/*
 * Turns a timeline into an xmeml version 5 document and writes it to disk. Building comes first:
 * segments become clip items with frame counts, file URLs and unique ids, and then the link groups
 * become links between those ids. Writing walks the finished model through XmlWriter in a fixed
 * element order. One ExportContext serves both steps: its timebase converts seconds to frames and
 * is written with each rate, and its id generator keeps ids unique within the document. Failures
 * while building come back as a Result and stop the export before text is produced.
 */
#include <zevrat/export_timeline/fcp7.hpp>

#include "fcp7/xml_writer.hpp"

#include <zevrat/platform/random.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

namespace zevrat::export_timeline::fcp7 {

namespace {

    // The length of the UTF-8 sequence starting at `i`, or 0 when it is not
    // a valid one (overlong forms, surrogates and values past U+10FFFF
    // included).
    std::size_t utf8_sequence(std::string_view text, std::size_t i)
    {
        // The cast keeps bytes above 0x7F from turning negative where char is signed.
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned char lead = byte(i);
        if (lead < 0x80)
            return 1;
        std::size_t length = 0;
        std::uint32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return 0;
        }
        // A sequence cut off by the end of the text is invalid. This check also keeps the loop
        // below inside the text.
        if (i + length > text.size())
            return 0;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return 0;
            // Each continuation byte adds six bits: C3 A9 gives 0x03 first, then (0x03 << 6) |
            // 0x29 = 0xE9.
            value = (value << 6) | (byte(i + k) & 0x3F);
        }
        // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0,
        // which is below 0x80, so it is refused.
        static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        return length;
    }

    bool valid_utf8(std::string_view text)
    {
        // Moves on by whole sequences, so the index stays on a lead byte. An empty text is valid.
        for (std::size_t i = 0; i < text.size();) {
            auto length = utf8_sequence(text, i);
            if (length == 0)
                return false;
            i += length;
        }
        return true;
    }

    // `text` with each byte that starts no valid sequence replaced by U+FFFD.
    std::string lossy_utf8(std::string_view text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            auto length = utf8_sequence(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                // Skips one byte only, so a good character right after a bad byte survives: FF 41
                // becomes U+FFFD followed by "A".
                ++i;
                continue;
            }
            out.append(text.substr(i, length));
            i += length;
        }
        return out;
    }

    // The URL path set with "/" and "%" added: controls, DEL, every byte
    // above 0x7F, space and " # % / < > ? ` { }.
    void percent_encode(std::string_view component, std::string& out)
    {
        // The slash is in the set, so a caller passes one path component at a time and adds the
        // separators itself.
        static constexpr std::string_view reserved = " \"#%/<>?`{}";
        for (char c : component) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || reserved.find(c) != std::string_view::npos)
                out += fmt::format("%{:02X}", byte);
            else
                out += c;
        }
    }

    bool is_still_image(std::filesystem::path const& path)
    {
        static constexpr std::array<std::string_view, 7> extensions { "png", "jpg", "gif", "bmp", "jpeg", "tiff",
            "webp" };
        // The comparison is case-sensitive: "still.PNG" is not a still image here and keeps its
        // media duration.
        auto extension = path.extension().string();
        if (extension.empty())
            return false;
        // The view drops the leading dot, which a non-empty extension is sure to have.
        return std::find(extensions.begin(), extensions.end(), std::string_view(extension).substr(1))
            != extensions.end();
    }

    // Fails when the path has no usable file name or file_url refuses it. Ids are drawn from the
    // shared context, so the order of calls decides which item gets a plain name.
    Result<ClipItem> clip_item(ExportSegment const& segment, MediaType type, ExportContext& context)
    {
        auto const file_name = segment.media_path.filename();
        if (file_name.empty() || file_name == "." || file_name == "..")
            return Error("Clip media has no file name");
        auto const name = lossy_utf8(file_name.native());
        auto url = file_url(segment.media_path);
        if (!url)
            return Error("Failed to convert media path to URL: " + segment.media_path.string());
        auto const timebase = context.timebase;

        ClipItem item;
        // The file draws its id before the item, so on first use of a name the file gets "mic.wav"
        // and the item a suffixed form. Segments that share a media path still get a file id each.
        ZV_TRY(item.file.id, context.ids.generate(name));
        item.file.name = name;
        item.file.path_url = std::move(*url);
        // A still image in a video track counts as a file of one frame, whatever its media
        // duration.
        item.file.duration = type == MediaType::Video && is_still_image(segment.media_path)
            ? 1
            : frames(segment.media_duration, timebase);
        ZV_TRY(item.id, context.ids.generate(name));
        item.name = name;
        // Each value is rounded from seconds on its own, so the duration need not equal end minus
        // start. At 60, a segment from 0.01 s to 0.04 s starts at frame 1 and ends at frame 2, and
        // its 0.03 s give a duration of 2.
        item.duration = frames(segment.end - segment.start, timebase);
        item.start = frames(segment.start, timebase);
        item.end = frames(segment.end, timebase);
        item.in_frame = frames(segment.source_start, timebase);
        // The out point is the source start plus the length on the timeline, added before
        // rounding: from 1.5 to 3.0 with source start 0.25 is 1.75 s, frame 105 at 60.
        item.out_frame = frames(segment.end - segment.start + segment.source_start, timebase);
        item.link_group = segment.link_group;
        return item;
    }

    // Keeps the order of tracks and segments, and keeps empty tracks. The first segment that fails
    // ends the whole build with its error.
    Result<std::vector<Track>> tracks_of(std::vector<ExportTrack> const& tracks, MediaType type, ExportContext& context)
    {
        std::vector<Track> out;
        out.reserve(tracks.size());
        for (auto const& track : tracks) {
            Track built;
            for (auto const& segment : track.segments) {
                ZV_TRY(auto item, clip_item(segment, type, context));
                built.clip_items.push_back(std::move(item));
            }
            out.push_back(std::move(built));
        }
        return out;
    }

    // Every item of a link group links to every member, itself included:
    // the group's video items first, then its audio items.
    void link_groups(Sequence& sequence)
    {
        // Two passes are needed, because a group's member list is complete only once both the
        // video and the audio tracks have been collected.
        std::map<std::string, std::vector<Link>, std::less<>> groups;
        auto collect = [&](std::vector<Track> const& tracks, MediaType type) {
            for (auto const& track : tracks)
                for (auto const& item : track.clip_items)
                    if (item.link_group)
                        groups[*item.link_group].push_back({ item.id, type });
        };
        collect(sequence.video_tracks, MediaType::Video);
        collect(sequence.audio_tracks, MediaType::Audio);
        // Each item gets its own copy of the full list; items without a group are left alone.
        auto distribute = [&](std::vector<Track>& tracks) {
            for (auto& track : tracks)
                for (auto& item : track.clip_items)
                    if (item.link_group)
                        item.links = groups[*item.link_group];
        };
        distribute(sequence.video_tracks);
        distribute(sequence.audio_tracks);
    }

    void write_number_element(XmlWriter& xml, std::string_view name, std::uint32_t value)
    {
        xml.text_element(name, std::to_string(value));
    }

    void write_bool_element(XmlWriter& xml, std::string_view name, bool value)
    {
        xml.text_element(name, value ? "TRUE" : "FALSE");
    }

    // With ntsc fixed to FALSE, the timebase stands for a whole number of frames per second.
    void write_rate(XmlWriter& xml, ExportContext const& context)
    {
        xml.start("rate");
        write_number_element(xml, "timebase", context.timebase);
        write_bool_element(xml, "ntsc", false);
        xml.end();
    }

    // Written in full inside each clip item, which fits the ids: clip_item draws a new file id for
    // each segment, so no two file elements share one.
    void write_file(XmlWriter& xml, File const& file, ExportContext const& context)
    {
        xml.start("file", { { "id", file.id } });
        xml.text_element("name", file.name);
        write_number_element(xml, "duration", file.duration);
        xml.text_element("pathurl", file.path_url);
        write_rate(xml, context);
        xml.end();
    }

    void write_clip_item(XmlWriter& xml, ClipItem const& item, MediaType type, ExportContext const& context)
    {
        xml.start("clipitem", { { "id", item.id } });
        xml.text_element("name", item.name);
        write_number_element(xml, "duration", item.duration);
        write_number_element(xml, "start", item.start);
        write_number_element(xml, "end", item.end);
        write_rate(xml, context);
        write_bool_element(xml, "enabled", item.enabled);
        write_number_element(xml, "in", item.in_frame);
        write_number_element(xml, "out", item.out_frame);
        write_file(xml, item.file, context);
        // Audio items name their source track, fixed at the first one of the media.
        if (type == MediaType::Audio) {
            xml.start("sourcetrack");
            xml.text_element("mediatype", "audio");
            write_number_element(xml, "trackindex", 1);
            xml.end();
        }
        // The list includes the item itself, so a group of one still writes one link.
        for (auto const& link : item.links) {
            xml.start("link");
            xml.text_element("linkclipref", link.clip_ref);
            xml.text_element("mediatype", link.media_type == MediaType::Video ? "video" : "audio");
            xml.end();
        }
        xml.end();
    }

    void write_tracks(XmlWriter& xml, std::vector<Track> const& tracks, MediaType type, ExportContext const& context)
    {
        for (auto const& track : tracks) {
            xml.start("track");
            for (auto const& item : track.clip_items)
                write_clip_item(xml, item, type, context);
            // The flags follow the items, so an empty track still has these two elements.
            write_bool_element(xml, "enabled", track.enabled);
            write_bool_element(xml, "locked", track.locked);
            xml.end();
        }
    }

    // XmlWriter closes whatever was opened last, so starts and ends must balance here. One end too
    // few would nest what follows inside the wrong element.
    void write_sequence(XmlWriter& xml, Sequence const& sequence, ExportContext const& context)
    {
        xml.start("sequence");
        xml.text_element("name", sequence.name);
        write_number_element(xml, "duration", sequence.duration);
        write_rate(xml, context);
        xml.start("media");
        xml.start("video");
        write_tracks(xml, sequence.video_tracks, MediaType::Video, context);
        xml.start("format");
        xml.start("samplecharacteristics");
        write_number_element(xml, "width", sequence.width);
        write_number_element(xml, "height", sequence.height);
        xml.text_element("pixelaspectratio", "square");
        write_rate(xml, context);
        // These three close samplecharacteristics, format and video, so that audio becomes a
        // sibling of video under media.
        xml.end();
        xml.end();
        xml.end();
        xml.start("audio");
        write_tracks(xml, sequence.audio_tracks, MediaType::Audio, context);
        xml.end();
        xml.end();
        xml.end();
    }

    // Closes the file on the early returns of export_file, where another error is already on its
    // way and the result of fclose is not needed.
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

}

// The base itself is the first choice, and a suffix is added only when it is taken. The insert
// both tests and reserves the id, so a returned id cannot be issued again.
Result<std::string> UniqueIdGenerator::generate(std::string const& base)
{
    if (m_issued.insert(base).second)
        return base;
    auto& random = platform::random_source();
    // The limit makes the loop end with an error when free suffixes for a base become hard to
    // find.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto candidate = fmt::format("{}_{}", base, random.below(100000));
        if (m_issued.insert(candidate).second)
            return candidate;
    }
    return Error("Failed to generate a unique ID for " + base);
}

std::uint32_t frames(double seconds, std::uint32_t timebase)
{
    // std::round takes halves away from zero: 0.125 s at 60 is 7.5 and becomes 8.
    double value = std::round(seconds * double(timebase));
    // NaN needs its own test, because comparisons with it are false and it would otherwise reach
    // the cast.
    if (std::isnan(value) || value <= 0.0)
        return 0;
    // Clamped before the cast, since converting a double that does not fit the integer type is
    // undefined behaviour.
    if (value >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> file_url(std::filesystem::path const& path)
{
    if (!path.is_absolute())
        return std::nullopt;
    std::string url = "file://";
    // relative_path leaves out the root, so the loop sees names only and puts one slash before
    // each.
    for (auto const& component : path.relative_path()) {
        auto const& bytes = component.native();
        // Bytes that are not UTF-8 give no URL at all, because a replaced character would name a
        // different file.
        if (!valid_utf8(bytes))
            return std::nullopt;
        url += '/';
        percent_encode(bytes, url);
    }
    if (url == "file://")
        url += '/';
    return url;
}

Result<Sequence> build_sequence(ExportTimeline const& timeline, ExportContext& context)
{
    Sequence sequence;
    sequence.name = timeline.name;
    sequence.width = timeline.width;
    sequence.height = timeline.height;
    ZV_TRY(sequence.video_tracks, tracks_of(timeline.video_tracks, MediaType::Video, context));
    ZV_TRY(sequence.audio_tracks, tracks_of(timeline.audio_tracks, MediaType::Audio, context));
    // Must follow both track builds, because the links copy the finished item ids.
    link_groups(sequence);
    // The sequence lasts until the latest segment end on either kind of track, gaps included, and
    // 0 for an empty timeline.
    double last_end = 0.0;
    for (auto const* tracks : { &timeline.video_tracks, &timeline.audio_tracks })
        for (auto const& track : *tracks)
            for (auto const& segment : track.segments)
                last_end = std::max(last_end, segment.end);
    sequence.duration = frames(last_end, context.timebase);
    return sequence;
}

// The context is const here: ids are already settled, and writing the same model again gives the
// same text.
std::string write_xmeml(std::vector<Sequence> const& sequences, ExportContext const& context)
{
    XmlWriter xml;
    xml.prologue("xmeml");
    xml.start("xmeml", { { "version", "5" } });
    for (auto const& sequence : sequences)
        write_sequence(xml, sequence, context);
    xml.end();
    return xml.text();
}

Result<void> export_file(ExportTimeline timeline, ExportOptions const& options)
{
    // Opened before the model is built, so a destination that cannot be created is reported first.
    // Mode "wb" empties an existing file, which stays empty if the build then fails.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(options.exported_project_path.c_str(), "wb"));
    if (!file)
        return Error::from_errno("Failed to create " + options.exported_project_path.string(), errno);
    ExportContext context;
    // Must be set before build_sequence, which converts every time with it.
    context.timebase = timeline.frame_rate;
    ZV_TRY(auto sequence, build_sequence(timeline, context));
    std::vector<Sequence> sequences;
    sequences.push_back(std::move(sequence));
    auto const text = write_xmeml(sequences, context);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        return Error::from_errno("Failed to write " + options.exported_project_path.string(), errno);
    // Released first so that FileCloser does not close the file again. fclose flushes buffered
    // data, so a full disk may show up only here.
    if (std::fclose(file.release()) != 0)
        return Error::from_errno("Failed to write " + options.exported_project_path.string(), errno);
    return {};
}

}
