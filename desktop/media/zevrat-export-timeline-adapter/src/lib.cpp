/*
 * Resolves the project into lanes once, then runs one template over the video lanes and again over
 * the audio lanes, so both sets of tracks share the same layout. Each lane entry leads through its
 * scene, take and clip ids to the stored clip, and from there to the media that supplies path and
 * duration. Lookups that fail are logged and skipped, so an incomplete project still yields a
 * timeline.
 */
#include <zevrat/export_timeline_adapter/adapter.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_manager/resolve.hpp>

#include <fmt/format.h>

namespace zevrat::export_timeline_adapter {

namespace {

    constexpr char const* log_target = "zevrat_export_timeline_adapter";

    using export_timeline::ExportSegment;
    using export_timeline::ExportTrack;

    // Ticks are ten-thousandths of a second: 25000 gives 2.5. Converting to double before dividing
    // keeps the fraction.
    double seconds(interval_utils::Ticks ticks)
    {
        return double(ticks.count()) / 10000.0;
    }

    // Borrowed pointers into one segment, usable only while that segment lives.
    struct ClipFields {
        std::string const* scene_id;
        std::string const* take_id;
        std::string const* clip_id;
        double clip_start;
        std::optional<std::string> const* collapse_group_id;
    };

    // Gives nullopt when the segment holds a different kind, which is how tracks_of filters its
    // lanes.
    template<typename Kind> std::optional<ClipFields> clip_fields(store::SceneTimelineSegment const& segment)
    {
        auto const* clip = segment.kind.get_if<Kind>();
        if (!clip)
            return std::nullopt;
        return ClipFields { &clip->scene_id, &clip->take_id, &clip->clip_id, clip->clip_start,
            &clip->collapse_group_id };
    }

    // Kind has to match the layers passed in, since entries of another kind are skipped without a
    // warning. missing_duration is the full start of the log message; the media id is appended to
    // it.
    template<typename Kind, typename Layers>
    std::vector<ExportTrack> tracks_of(store::Project const& project, Layers const& groups,
        ConversionOptions const& options, std::string_view missing_duration)
    {
        std::vector<ExportTrack> tracks;
        for (auto const& [content_kind, lanes] : groups) {
            for (auto const& lane : lanes) {
                ExportTrack track;
                for (auto const& entry : lane) {
                    auto fields = clip_fields<Kind>(*entry.segment);
                    if (!fields)
                        continue;
                    auto const* clip = store::find_clip(project, *fields->scene_id, *fields->take_id, *fields->clip_id);
                    if (!clip) {
                        ZV_WARN(log_target, "Clip not found: {}", *fields->clip_id);
                        continue;
                    }
                    auto const* media = store::find_media(project, clip->media);
                    if (!media) {
                        ZV_WARN(log_target, "Media not found: {}", clip->media);
                        continue;
                    }
                    std::optional<std::filesystem::path> path;
                    if (!options.remapped_medias.empty()) {
                        if (auto found = options.remapped_medias.find(media->id);
                            found != options.remapped_medias.end())
                            path = found->second;
                    }
                    // A remapped path wins, so a media with no location of its own can still be
                    // exported through its copy.
                    if (!path && media->location)
                        path = std::filesystem::path(path_text_to_bytes(*media->location));
                    if (!path) {
                        ZV_WARN(log_target, "Media is not ready, skipping segment: {}", media->id);
                        continue;
                    }
                    if (!media->duration) {
                        ZV_WARN(log_target, "{}{}", missing_duration, media->id);
                        continue;
                    }
                    // The source position adds the clip's own offset to the segment's start within
                    // the clip: 1.5 and 2.0 give 3.5. The collapse group becomes the link group.
                    // Moving the path out is fine because it is local to this entry.
                    track.segments.push_back(
                        ExportSegment { std::move(*path), *media->duration, *fields->collapse_group_id,
                            clip->start_offset + fields->clip_start, seconds(entry.start), seconds(entry.end) });
                }
                tracks.push_back(std::move(track));
            }
        }
        return tracks;
    }

}

std::string debug_text(ConversionOptions const& options)
{
    std::string entries;
    for (auto const& [id, path] : options.remapped_medias) {
        if (!entries.empty())
            entries += ", ";
        entries += fmt::format("\"{}\": \"{}\"", id, path.string());
    }
    // Doubled braces print as single ones, so an empty map gives `remapped_medias: {}`.
    return fmt::format("ConversionOptions {{ remapped_medias: {{{}}} }}", entries);
}

Result<export_timeline::ExportTimeline> convert(store::Project const& project, ConversionOptions options)
{
    auto const resolved = store_manager::resolve_project(project);
    export_timeline::ExportTimeline timeline;
    timeline.name = project.name;
    timeline.frame_rate = 60;
    // Clamping comes before the cast, because -1 would otherwise wrap to 4294967295.
    timeline.width = static_cast<std::uint32_t>(std::max(0, project.render_target.width));
    timeline.height = static_cast<std::uint32_t>(std::max(0, project.render_target.height));
    using Segment = store::SceneTimelineSegmentKind;
    timeline.video_tracks = tracks_of<Segment::VideoClip>(
        project, resolved.video_layers, options, "Video media does not have a duration, skipping segment: ");
    timeline.audio_tracks = tracks_of<Segment::AudioClip>(
        project, resolved.audio_layers, options, "Audio media does not have a duration, skipping segment: ");
    return timeline;
}

}
