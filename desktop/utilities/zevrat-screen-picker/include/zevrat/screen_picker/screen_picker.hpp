#pragma once

// The screen picker: a window in which the user chooses a screen, a window or a
// region of a screen to record.

#include <zevrat/base/result.hpp>
#include <zevrat/json/json.hpp>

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

struct ScreenPickerSelection : std::variant<ScreenSelection, WindowSelection, RegionSelection> {
    using variant::variant;
};

// Shows the picker and runs its event loop on the calling thread until the user
// confirms (the selection), cancels (nullopt) or an error occurs.
Result<std::optional<ScreenPickerSelection>> run(ScreenPickerMode);

}

template<> struct zevrat::json::Describe<zevrat::screen_picker::ScreenPickerSelection> {
    using RegionSelection = zevrat::screen_picker::RegionSelection;
    // Externally tagged, every variant with its (possibly empty) field object.
    static constexpr auto def
        = external("ScreenPickerSelection", with_fields<zevrat::screen_picker::ScreenSelection>("Screen", ""),
            with_fields<zevrat::screen_picker::WindowSelection>("Window", ""),
            with_fields<RegionSelection>("Region", "", field("display_id", &RegionSelection::display_id),
                field("logical_x", &RegionSelection::logical_x), field("logical_y", &RegionSelection::logical_y),
                field("logical_width", &RegionSelection::logical_width),
                field("logical_height", &RegionSelection::logical_height),
                field("logical_absolute_x", &RegionSelection::logical_absolute_x),
                field("logical_absolute_y", &RegionSelection::logical_absolute_y),
                field("physical_x", &RegionSelection::physical_x), field("physical_y", &RegionSelection::physical_y),
                field("physical_width", &RegionSelection::physical_width),
                field("physical_height", &RegionSelection::physical_height),
                field("physical_absolute_x", &RegionSelection::physical_absolute_x),
                field("physical_absolute_y", &RegionSelection::physical_absolute_y)));
};
