#pragma once

// The screen picker: a window in which the user chooses a screen, a window or a
// region of a screen to record.

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/screen_picker/selection.hpp>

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

// Shows the picker and runs its event loop on the calling thread until the user
// confirms (the selection), cancels (nullopt) or an error occurs.
Result<std::optional<ScreenPickerSelection>> run(ScreenPickerMode);

}
