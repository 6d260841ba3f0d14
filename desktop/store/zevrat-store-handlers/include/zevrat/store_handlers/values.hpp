#pragma once

// Small operations on store values that the handlers and the rest of the
// program share. Pure functions: they read their arguments and keep nothing.

#include <zevrat/base/result.hpp>
#include <zevrat/store/store.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store_handlers {

// What identifies a capture source again once the machine's sources are
// listed anew: [id, name] for cameras and microphones, [name] for screens and
// windows.
std::vector<std::string> source_affinities(store::Source const&);

// "Camera:", "Screen:" or "Unknown:" followed by the layer index in decimal
// (with its sign when negative): the key of one video layer of a layout.
std::string layout_source_text(store::LayoutSource const&);

// The most characters a project, scene or take name may have: a name is one
// line of a list, and a longer one would only swell the project file.
inline constexpr std::size_t name_length_limit = 1000;

// Refuses a name of more than `name_length_limit` characters (UTF-8 code
// points), in words: "<what> refused: it has 1200 characters, more than the
// 1000 a name may have". No name passes.
Result<void> check_name_length(std::string_view what, std::string const& name);
Result<void> check_name_length(std::string_view what, std::optional<std::string> const& name);

// A take the page hands over whole (a new take, or one of a new scene): its
// name, times and clips.
Result<void> check_new_take(store::Take const& take);
// A scene the page hands over whole (a new scene, or one of a new project):
// its name, and each of its takes as `check_new_take` checks it.
Result<void> check_scene(store::Scene const& scene);

}
