#pragma once

#include <string>

namespace zevrat::process::main::runtime::actors::window::detail {

// Puts the members of every object of `text`, a compact JSON text as the JSON
// runtime writes it (no whitespace), in ascending byte order of their keys, at
// every depth. Arrays keep their order. The text keeps its length: an object
// whose keys are out of order is rearranged in place when it closes, so the
// places recorded for the objects around it stay valid.
void sort_object_keys(std::string& text);

}
