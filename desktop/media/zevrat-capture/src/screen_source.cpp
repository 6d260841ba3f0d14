/*
 * Tells where a display or a window lies on the screen and gives its id and name. The value is one
 * of two kinds, so id and name work the same for both, while bounds takes a display's numbers as
 * stored but asks the X server about a window on each call.
 */
#include <zevrat/capture/screen_source.hpp>

#include "x11.hpp"

namespace zevrat::capture {

Result<NativeScreenSource> NativeScreenSource::from_source(CaptureSourcePtr const& source)
{
    ZV_TRY(auto native, downcast<NativeScreenSource>(source, "NativeScreenSource"));
    return *native;
}

std::string NativeScreenSource::id() const
{
    return std::visit([](auto const& v) { return v.id; }, m_value);
}

std::string NativeScreenSource::name() const
{
    return std::visit([](auto const& v) { return v.name; }, m_value);
}

Result<SourceBounds> NativeScreenSource::bounds() const
{
    // The size is divided by the scale: 3840x2160 at scale 2 gives 1920x1080.
    if (auto const* display = std::get_if<Display>(&m_value))
        return SourceBounds { display->x, display->y, static_cast<float>(display->width) / display->scale_factor,
            static_cast<float>(display->height) / display->scale_factor };

    auto const& window = std::get<Window>(m_value);
    ZV_TRY(auto x, x11::shared_display());
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(x.display, window.window, &attributes))
        return Error("Failed to get the window's rectangle");
    // A window's own x and y are relative to its parent, so its corner (0, 0) is translated into
    // root coordinates instead.
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(
            x.display, window.window, attributes.root, 0, 0, &root_x, &root_y, &child))
        return Error("Failed to get the window's rectangle");
    return SourceBounds { root_x, root_y, static_cast<float>(attributes.width), static_cast<float>(attributes.height) };
}

}
