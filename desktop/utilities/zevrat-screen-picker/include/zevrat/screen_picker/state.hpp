#pragma once

// The picker's logic without windows: the texts that cross between the host
// and its pages, the state changes a page's events make, and the selection a
// confirmation yields. The host (picker.cpp) only adds the windows, the
// webviews and the loop around it.

#include <zevrat/base/result.hpp>
#include <zevrat/screen_picker/selection.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zevrat::screen_picker {

// The target of every record the picker logs.
inline constexpr std::string_view picker_log_target = "zevrat_screen_picker::picker";

// The error of a run without a single monitor: no window would ever end its
// loop.
inline constexpr std::string_view no_monitor_error = "No monitor found";

// The statement that hands `state` to a page:
// `window.stateManager.updateState("<the state's JSON>")`, the JSON written
// as a script string literal.
std::string update_state_script(ScreenPickerState const& state);

// A page's posted text as an event, or the reader's error text.
Result<ScreenPickerUIEvent> read_ui_event(std::string_view text);

// The fraction dropped towards zero, saturating at the type's limits; NaN is
// 0. A plain float-to-int cast of an out-of-range value is undefined.
std::int32_t saturating_i32(double value);
std::uint32_t saturating_u32(double value);

// The selection for `region` on `window` whose scale factor (physical pixels
// per page pixel) is `scale`: logical values as the page sent them, relative
// to the window's corner, and physical ones scaled and truncated.
RegionSelection region_selection(ScreenPickerStateRegion const& region, ScreenPickerStateWindow const& window, double scale);

// What the picker's loop is told by the pages.
namespace loop_event {
    struct Cancel {};
    struct Confirm {};
    struct Error {
        std::string text;
    };
}
using ScreenPickerLoopEvent = std::variant<loop_event::Cancel, loop_event::Confirm, loop_event::Error>;

// Applies a page's event to `state`: a region or lock change is stored as
// the page sent it (nothing), Cancel, Confirm and Error become a loop event.
std::optional<ScreenPickerLoopEvent> apply_ui_event(ScreenPickerState& state, ScreenPickerUIEvent event);

// What a Confirm does: finish the run with this outcome (a selection, or
// nullopt for canceled), or keep the picker open (`stay_open`) when the
// region's window is unknown, which is logged.
struct ConfirmDecision {
    bool stay_open = false;
    std::optional<ScreenPickerSelection> selection;
};
// `scale_of` gives the scale factor of the window with that id.
ConfirmDecision decide_confirm(ScreenPickerState const& state, std::function<double(std::int32_t)> const& scale_of);

}
