#pragma once

// Finding one entity of the state tree by the ids of its path, the ordered
// views of a project's scenes and sources, and the state of a new project.
//
// The lookups only read and return a pointer into the tree, or null when any
// id on the path is missing. The caller holds the store's lock (for reading
// or writing) for as long as it uses the result.

#include <zevrat/store/generated/types.hpp>

#include <string_view>
#include <vector>

namespace zevrat::store {

Project const* find_project(Root const&, std::string_view project_id);
Scene const* find_scene(Root const&, std::string_view project_id, std::string_view scene_id);
Take const* find_take(Root const&, std::string_view project_id, std::string_view scene_id, std::string_view take_id);
Media const* find_media(Root const&, std::string_view project_id, std::string_view media_id);
ProjectSource const* find_project_source(Root const&, std::string_view project_id, std::string_view project_source_id);

Take const* find_take(Project const&, std::string_view scene_id, std::string_view take_id);
Clip const* find_clip(Project const&, std::string_view scene_id, std::string_view take_id, std::string_view clip_id);
Media const* find_media(Project const&, std::string_view media_id);

// Ascending by sequence key, then by id, both compared byte by byte.
std::vector<Scene const*> scenes_in_order(Project const&);
std::vector<ProjectSource const*> sources_in_order(Project const&);

// A project with every field at its starting value; the caller sets the id
// and the name.
Project new_project();

}
