#pragma once

// The statements that write a project's rows. Both saves (of records, and
// straight from the store's `Project`) run exactly these, in this order: the
// seven tables emptied, then the project row, every scene followed by its
// takes (each followed by its clips) and its segments, then the sources, then
// the medias. Rows inserted in the same order get the same rowids, so both
// saves leave the same file.

#include <string_view>

namespace zevrat::store_persistence::rows {

inline constexpr std::string_view clear_tables[] = { "DELETE FROM projects", "DELETE FROM scenes", "DELETE FROM takes",
    "DELETE FROM clips", "DELETE FROM scene_timeline_segments", "DELETE FROM medias", "DELETE FROM project_sources" };

// (id, name)
inline constexpr std::string_view insert_project = "INSERT INTO projects (id, name) VALUES (?, ?)";

// (id, project_id, seq, name, script)
inline constexpr std::string_view insert_scene
    = "INSERT INTO scenes (id, project_id, seq, name, script) VALUES (?, ?, ?, ?, ?)";

// (id, scene_id, name, started_at, ended_at)
inline constexpr std::string_view insert_take
    = "INSERT INTO takes (id, scene_id, name, started_at, ended_at) VALUES (?, ?, ?, ?, ?)";

// (id, take_id, media, source, start_offset, duration)
inline constexpr std::string_view insert_clip
    = "INSERT INTO clips (id, take_id, media, source, start_offset, duration) VALUES (?, ?, ?, ?, ?, ?)";

// (id, scene_id, start, duration, edited, segment_group, kind, segment_order, created_at)
inline constexpr std::string_view insert_segment
    = "INSERT INTO scene_timeline_segments (id, scene_id, start, duration, edited, segment_group, kind, "
      "segment_order, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// (id, project_id, name, kind, seq, enabled, preferred_source_affinities, preferred_source_configuration)
inline constexpr std::string_view insert_source
    = "INSERT INTO project_sources (id, project_id, name, kind, seq, enabled, preferred_source_affinities, "
      "preferred_source_configuration) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// (id, project_id, kind, status, source, project_source, duration, transcription_status, hidden_cursor)
inline constexpr std::string_view insert_media
    = "INSERT INTO medias (id, project_id, kind, status, source, project_source, duration, transcription_status, "
      "hidden_cursor) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

}
