#include <zevrat/capture/screen/screen.hpp>

#include "../x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unistd.h>

namespace zevrat::capture {

namespace {

    template<typename T> struct XFreeDeleter {
        void operator()(T* p) const { XFree(p); }
    };

    using PropertyData = std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>>;

    // A window property of `type` in items of `format` bits, with the item
    // count; nothing when it is missing or of another type or format.
    std::optional<std::pair<PropertyData, unsigned long>> property(
        ::Display* display, ::Window window, Atom name, Atom type, int format)
    {
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, name, 0, 1L << 16, False, type, &actual_type, &actual_format, &count,
                &after, &data) != Success)
            return std::nullopt;
        PropertyData owned(data);
        if (!data || actual_format != format || actual_type != type)
            return std::nullopt;
        return std::pair { std::move(owned), count };
    }

    // The values of a property of 32-bit items (longs in Xlib).
    std::vector<unsigned long> long_property(::Display* display, ::Window window, Atom name, Atom type)
    {
        auto found = property(display, window, name, type, 32);
        if (!found)
            return {};
        auto const* items = reinterpret_cast<unsigned long const*>(found->first.get());
        return { items, items + found->second };
    }

    std::string text_property(::Display* display, ::Window window, Atom name, Atom type)
    {
        auto found = property(display, window, name, type, 8);
        if (!found)
            return {};
        return { reinterpret_cast<char const*>(found->first.get()), found->second };
    }

    bool blank(std::string const& text)
    {
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    }

    // The refresh rate of the mode the monitor's first output shows, 0 when
    // it has none.
    std::uint32_t monitor_refresh(::Display* display, XRRScreenResources const* resources, XRRMonitorInfo const& monitor)
    {
        if (!resources || monitor.noutput < 1)
            return 0;
        std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> output(
            XRRGetOutputInfo(display, const_cast<XRRScreenResources*>(resources), monitor.outputs[0]), &XRRFreeOutputInfo);
        if (!output || !output->crtc)
            return 0;
        std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)> crtc(
            XRRGetCrtcInfo(display, const_cast<XRRScreenResources*>(resources), output->crtc), &XRRFreeCrtcInfo);
        if (!crtc)
            return 0;
        for (int i = 0; i < resources->nmode; ++i) {
            auto const& mode = resources->modes[i];
            if (mode.id == crtc->mode && mode.hTotal && mode.vTotal)
                return static_cast<std::uint32_t>(
                    std::lround(static_cast<double>(mode.dotClock) / (double(mode.hTotal) * double(mode.vTotal))));
        }
        return 0;
    }

    Result<std::vector<CaptureSourcePtr>> list_displays(::Display* display)
    {
        auto root = DefaultRootWindow(display);
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
            XRRGetMonitors(display, root, True, &count), &XRRFreeMonitors);
        if (!monitors && count != 0)
            return Error("Failed to list the monitors");
        std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
            XRRGetScreenResourcesCurrent(display, root), &XRRFreeScreenResources);
        std::vector<CaptureSourcePtr> sources;
        for (int i = 0; i < count; ++i) {
            auto const& monitor = monitors.get()[i];
            char* atom_name = XGetAtomName(display, monitor.name);
            if (!atom_name)
                return Error("Failed to read a monitor's name");
            std::string device_name(atom_name);
            XFree(atom_name);
            auto refresh = monitor_refresh(display, resources.get(), monitor);
            NativeScreenSource::Display entry;
            entry.id = device_name;
            entry.name = blank(device_name) ? "Display" : device_name;
            entry.device_name = device_name;
            entry.monitor = monitor.name;
            entry.width = static_cast<std::uint32_t>(monitor.width);
            entry.height = static_cast<std::uint32_t>(monitor.height);
            entry.refresh_rate = refresh ? refresh : 60;
            entry.x = monitor.x;
            entry.y = monitor.y;
            entry.scale_factor = 1.0f;
            entry.is_primary = monitor.primary != 0;
            sources.push_back(std::make_shared<NativeScreenSource const>(std::move(entry)));
        }
        return sources;
    }

    std::vector<::Window> top_level_windows(::Display* display)
    {
        auto root = DefaultRootWindow(display);
        auto listed = long_property(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW);
        if (!listed.empty())
            return { listed.begin(), listed.end() };
        ::Window root_return = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, root, &root_return, &parent, &children, &count))
            return {};
        std::vector<::Window> windows(children, children + count);
        if (children)
            XFree(children);
        return windows;
    }

    bool kept(::Display* display, ::Window window)
    {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, window, &attributes))
            return false;
        if (attributes.map_state != IsViewable || attributes.override_redirect)
            return false;
        auto pid = long_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL);
        if (!pid.empty() && pid.front() == static_cast<unsigned long>(::getpid()))
            return false;
        auto types = long_property(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM);
        for (char const* excluded :
            { "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_DOCK" }) {
            auto atom = XInternAtom(display, excluded, False);
            if (std::find(types.begin(), types.end(), atom) != types.end())
                return false;
        }
        return true;
    }

    std::string window_title(::Display* display, ::Window window)
    {
        auto title = text_property(
            display, window, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False));
        if (!title.empty())
            return title;
        return text_property(display, window, XA_WM_NAME, XA_STRING);
    }

}

Result<std::vector<CaptureSourcePtr>> list_screen_sources()
{
    ZV_TRY(auto x, x11::shared_display());
    ZV_TRY(auto sources, list_displays(x.display));
    for (auto window : top_level_windows(x.display)) {
        if (!kept(x.display, window))
            continue;
        sources.push_back(std::make_shared<NativeScreenSource const>(
            NativeScreenSource::Window { std::to_string(window), window_title(x.display, window), window }));
    }
    return sources;
}

}
