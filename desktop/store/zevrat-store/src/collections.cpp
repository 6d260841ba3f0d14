/*
 * Small queries and removals over the store's lists and id maps: selections, media entries,
 * scenes, segments and recent projects. The removals edit the list they are given, and the queries
 * build a new result or return a pointer. Several results borrow from their argument instead of
 * copying, so the argument has to outlive them. Where one entry is picked from a map, the map's
 * iteration order decides between equals.
 */
#include <zevrat/store/collections.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace zevrat::store {

void remove_selection(std::vector<TimelineSelection>& selection, std::string_view scene_id, std::string_view segment_id)
{
    std::erase_if(selection,
        [&](TimelineSelection const& entry) { return entry.scene_id == scene_id && entry.segment_id == segment_id; });
}

// Entries are matched by the media's id alone; differences in its other fields do not matter.
void remove_media(std::vector<MediaSegments>& list, Media const& media)
{
    std::erase_if(list, [&](MediaSegments const& entry) { return entry.first.id == media.id; });
}

std::vector<TimelineSelection> selection_of_scene(
    std::vector<TimelineSelection> const& selection, std::string_view scene_id)
{
    std::vector<TimelineSelection> result;
    for (auto const& entry : selection) {
        if (entry.scene_id == scene_id)
            result.push_back(entry);
    }
    return result;
}

// The views refer to the ids stored in `selection`, so they dangle once it is destroyed or its
// entries change.
std::vector<std::string_view> segment_ids(std::vector<TimelineSelection> const& selection)
{
    std::vector<std::string_view> result;
    result.reserve(selection.size());
    for (auto const& entry : selection)
        result.emplace_back(entry.segment_id);
    return result;
}

// Scenes without a name are skipped, so the result can be shorter than the map.
std::vector<std::string> scene_names(store_core::IdMap<Scene> const& scenes)
{
    std::vector<std::string> names;
    for (auto const& [id, scene] : scenes) {
        if (scene.name)
            names.push_back(*scene.name);
    }
    return names;
}

// The pointers lead to the map's own segments and last only as long as those entries do.
template<typename Kind>
static std::vector<SceneTimelineSegment const*> segments_of_kind(
    store_core::IdMap<SceneTimelineSegment> const& segments)
{
    std::vector<SceneTimelineSegment const*> result;
    for (auto const& [id, segment] : segments) {
        if (segment.kind.template is<Kind>())
            result.push_back(&segment);
    }
    return result;
}

std::vector<SceneTimelineSegment const*> video_clip_segments(store_core::IdMap<SceneTimelineSegment> const& segments)
{
    return segments_of_kind<SceneTimelineSegmentKind::VideoClip>(segments);
}

std::vector<SceneTimelineSegment const*> audio_clip_segments(store_core::IdMap<SceneTimelineSegment> const& segments)
{
    return segments_of_kind<SceneTimelineSegmentKind::AudioClip>(segments);
}

std::optional<std::string> first_other_project_id(
    store_core::IdMap<Project> const& projects, std::string_view project_id)
{
    for (auto const& [id, project] : projects) {
        if (id != project_id)
            return id;
    }
    return std::nullopt;
}

// Drops the fraction toward zero, so 12.9 gives 12 and -0.5 gives 0. Casting NaN or a value beyond
// 64 bits would be undefined behaviour, hence the cases handled before the cast.
static std::int64_t whole_seconds(double time)
{
    if (std::isnan(time))
        return 0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (time >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (time <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(time);
}

RecentProject const* oldest_recent_project(store_core::IdMap<RecentProject> const& recent_projects)
{
    return oldest_recent_project(recent_projects, std::nullopt);
}

RecentProject const* oldest_recent_project(
    store_core::IdMap<RecentProject> const& recent_projects, std::optional<std::string_view> except_id)
{
    RecentProject const* oldest = nullptr;
    std::int64_t oldest_rank = 0;
    for (auto const& [id, project] : recent_projects) {
        if (except_id && id == *except_id)
            continue;
        auto rank = whole_seconds(project.last_opened_at);
        // The comparison is strict, so the first project met wins a tie. Times of 100.9 and 100.2
        // both rank as 100, and whichever comes first in the map is returned.
        if (!oldest || rank < oldest_rank) {
            oldest = &project;
            oldest_rank = rank;
        }
    }
    return oldest;
}

// The set holds a source once however many clips share it.
std::set<std::string> clip_sources(Take const& take)
{
    std::set<std::string> sources;
    for (auto const& [id, clip] : take.clips)
        sources.insert(clip.source);
    return sources;
}

}
