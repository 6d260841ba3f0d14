#pragma once

// Small collection utilities that command handlers use to compute new values
// before they set them through a patch builder. None of them changes the tree.
// Results that walk a map come in key order.

#include <zevrat/store/generated/types.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrat::store {

// Drops every entry that names this scene and this segment; the rest keep
// their order.
void remove_selection(
    std::vector<TimelineSelection>& selection, std::string_view scene_id, std::string_view segment_id);

// A media with the transcription segments that belong to it.
using MediaSegments = std::pair<Media, std::vector<TranscriptionSegment>>;

// Drops every pair whose media has the id of `media`.
void remove_media(std::vector<MediaSegments>& list, Media const& media);

// Copies of the entries of one scene, in list order.
std::vector<TimelineSelection> selection_of_scene(
    std::vector<TimelineSelection> const& selection, std::string_view scene_id);

// The segment id of each entry, in list order; views into `selection`.
std::vector<std::string_view> segment_ids(std::vector<TimelineSelection> const& selection);

// The names of the scenes that have one.
std::vector<std::string> scene_names(store_core::IdMap<Scene> const& scenes);

// The segments whose kind is a video clip, or an audio clip.
std::vector<SceneTimelineSegment const*> video_clip_segments(store_core::IdMap<SceneTimelineSegment> const& segments);
std::vector<SceneTimelineSegment const*> audio_clip_segments(store_core::IdMap<SceneTimelineSegment> const& segments);

// For each inner list, references to its elements in the same order.
template<typename T> std::vector<std::vector<T const*>> references_per_group(std::vector<std::vector<T>> const& groups)
{
    std::vector<std::vector<T const*>> result;
    result.reserve(groups.size());
    for (auto const& group : groups) {
        auto& refs = result.emplace_back();
        refs.reserve(group.size());
        for (auto const& item : group)
            refs.push_back(&item);
    }
    return result;
}

// The first project id, in key order, that differs from `project_id`.
std::optional<std::string> first_other_project_id(
    store_core::IdMap<Project> const& projects, std::string_view project_id);

// The recent project opened longest ago. Each entry ranks by its
// `last_opened_at` truncated to a whole second (NaN ranks as 0, values beyond
// the signed 64-bit range saturate); ties go to the entry met first. Null for
// an empty map.
RecentProject const* oldest_recent_project(store_core::IdMap<RecentProject> const& recent_projects);
// The same, passing over the entry under `except_id` when one is given: the
// entry a new opening refreshes, which must not make room for itself.
RecentProject const* oldest_recent_project(
    store_core::IdMap<RecentProject> const& recent_projects, std::optional<std::string_view> except_id);

// The distinct `source` values of a take's clips.
std::set<std::string> clip_sources(Take const& take);

}
