#pragma once

// Small operations on store values that the handlers and the rest of the
// program share. Pure functions: they read their arguments and keep nothing.

#include <zevrat/store/store.hpp>

#include <string>
#include <vector>

namespace zevrat::store_handlers {

// What identifies a capture source again once the machine's sources are
// listed anew: [id, name] for cameras and microphones, [name] for screens and
// windows.
std::vector<std::string> source_affinities(store::Source const&);

// "Camera:", "Screen:" or "Unknown:" followed by the layer index in decimal
// (with its sign when negative): the key of one video layer of a layout.
std::string layout_source_text(store::LayoutSource const&);

}
