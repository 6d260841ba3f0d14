#pragma once

// The screen picker: a window in which the user chooses a screen, a window or a
// region of a screen to record.

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zevrat::screen_picker {

enum class ScreenPickerMode {
    Screen,
    Window,
    Region,
};

struct ScreenSelection { };
struct WindowSelection { };
struct RegionSelection {
    std::string display_id;
    int32_t logical_x { 0 };
    int32_t logical_y { 0 };
    uint32_t logical_width { 0 };
    uint32_t logical_height { 0 };
    int32_t logical_absolute_x { 0 };
    int32_t logical_absolute_y { 0 };
    int32_t physical_x { 0 };
    int32_t physical_y { 0 };
    uint32_t physical_width { 0 };
    uint32_t physical_height { 0 };
    int32_t physical_absolute_x { 0 };
    int32_t physical_absolute_y { 0 };
};

using ScreenPickerSelection = std::variant<ScreenSelection, WindowSelection, RegionSelection>;

// Shows the picker and runs its event loop on the calling thread until the user
// confirms (the selection), cancels (nullopt) or an error occurs.
Result<std::optional<ScreenPickerSelection>> run(ScreenPickerMode);

}
