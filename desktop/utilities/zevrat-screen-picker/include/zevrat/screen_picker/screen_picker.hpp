#pragma once

// The screen picker: one transparent window per monitor, each showing the
// picker page, in which the user draws the region of a screen to record.

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/screen_picker/selection.hpp>

#include <optional>

namespace zevrat::screen_picker {

// Shows the picker and runs its event loop on the calling thread, which must
// be the process's main thread, until the user confirms (the selection),
// cancels (nullopt) or an error occurs. Fails with "No monitor found" before
// any window exists when no monitor is listed.
Result<std::optional<ScreenPickerSelection>> run(ScreenPickerMode);

}
