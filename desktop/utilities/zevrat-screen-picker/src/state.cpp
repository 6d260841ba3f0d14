#include <zevrat/base/log.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/screen_picker/state.hpp>

#include <cmath>
#include <limits>

namespace zevrat::screen_picker {

namespace {

    template<typename Int> Int saturating(double value)
    {
        if (std::isnan(value))
            return 0;
        // Compared in double: both limits of a 32-bit type are exact there.
        constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
        constexpr double high = static_cast<double>(std::numeric_limits<Int>::max());
        double whole = std::trunc(value);
        if (whole <= low)
            return std::numeric_limits<Int>::min();
        if (whole >= high)
            return std::numeric_limits<Int>::max();
        return static_cast<Int>(whole);
    }

}

std::string update_state_script(ScreenPickerState const& state)
{
    auto json = json::to_text(state);
    std::string script = "window.stateManager.updateState(\"";
    script.reserve(script.size() + json.size() + 16);
    // The writer has escaped every control character already; a quote or a
    // backslash of the JSON needs one more level to survive the literal.
    for (char c : json) {
        if (c == '"' || c == '\\')
            script += '\\';
        script += c;
    }
    script += "\")";
    return script;
}

Result<ScreenPickerUIEvent> read_ui_event(std::string_view text)
{
    return json::from_text<ScreenPickerUIEvent>(text);
}

std::int32_t saturating_i32(double value)
{
    return saturating<std::int32_t>(value);
}

std::uint32_t saturating_u32(double value)
{
    return saturating<std::uint32_t>(value);
}

RegionSelection region_selection(ScreenPickerStateRegion const& region, ScreenPickerStateWindow const& window, double scale)
{
    RegionSelection out;
    out.display_id = window.display_id;
    // Wrapping on purpose: the difference of two positions far apart still
    // names a place, as the page measured it.
    out.logical_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(region.x) - static_cast<std::uint32_t>(window.x));
    out.logical_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(region.y) - static_cast<std::uint32_t>(window.y));
    out.logical_width = region.width;
    out.logical_height = region.height;
    out.logical_absolute_x = region.x;
    out.logical_absolute_y = region.y;
    out.physical_x = saturating_i32(double(out.logical_x) * scale);
    out.physical_y = saturating_i32(double(out.logical_y) * scale);
    out.physical_width = saturating_u32(double(out.logical_width) * scale);
    out.physical_height = saturating_u32(double(out.logical_height) * scale);
    out.physical_absolute_x = saturating_i32(double(region.x) * scale);
    out.physical_absolute_y = saturating_i32(double(region.y) * scale);
    return out;
}

std::optional<ScreenPickerLoopEvent> apply_ui_event(ScreenPickerState& state, ScreenPickerUIEvent event)
{
    struct Apply {
        ScreenPickerState& state;
        std::optional<ScreenPickerLoopEvent> operator()(ui_event::Cancel) { return loop_event::Cancel {}; }
        std::optional<ScreenPickerLoopEvent> operator()(ui_event::Confirm) { return loop_event::Confirm {}; }
        std::optional<ScreenPickerLoopEvent> operator()(ui_event::Error& e)
        {
            return loop_event::Error { std::move(e.error) };
        }
        // The host keeps what the page sent; only a confirmation reads it.
        std::optional<ScreenPickerLoopEvent> operator()(ui_event::UpdateRegion& e)
        {
            state.current_region = e.region;
            return std::nullopt;
        }
        std::optional<ScreenPickerLoopEvent> operator()(ui_event::UpdateRegionAspectRatioLock& e)
        {
            state.region_aspect_ratio_lock = e.aspect_ratio_lock;
            return std::nullopt;
        }
    };
    return std::visit(Apply { state }, event);
}

ConfirmDecision decide_confirm(ScreenPickerState const& state, std::function<double(std::int32_t)> const& scale_of)
{
    // Only a region can be picked; a Confirm in the other modes (their pages
    // show nothing to pick) ends the run as canceled.
    if (!std::holds_alternative<mode::Region>(state.mode) || !state.current_region)
        return {};
    auto const& region = *state.current_region;
    for (auto const& window : state.windows) {
        if (window.id == region.window_id)
            return { false, ScreenPickerSelection(region_selection(region, window, scale_of(window.id))) };
    }
    ZV_ERROR(picker_log_target, "Unable to find matching window for {}", region.window_id);
    return { true, std::nullopt };
}

}
