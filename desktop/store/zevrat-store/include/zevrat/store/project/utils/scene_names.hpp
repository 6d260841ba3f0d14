#pragma once

// The name of the scene that splitting a scene creates. Pure; never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store::project::utils {

// Replaces the trailing number of `base_name` (the split scene's name, absent
// when it has none) by one above the largest number in use among
// `existing_names` (every named scene of the project, the split one included)
// that start like it: "Scene 3" with "Scene 7" in use gives "Scene 8",
// "Intro" gives "Intro 2", and no base name gives "Scene <n>". Names are not
// made unique. Numbers are signed 32-bit and wrap: one above 2147483647 is
// -2147483648.
std::string next_scene_name(std::optional<std::string_view> base_name, std::vector<std::string> const& existing_names);

}
