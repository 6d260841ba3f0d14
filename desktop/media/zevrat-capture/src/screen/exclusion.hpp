#pragma once

// Leaves this program's own windows out of a display's frames. The window
// host marks each of its X windows with the property
// _ZEVRAT_EXCLUDE_FROM_CAPTURE; a screen session keeps the set of mapped
// top-level windows (and their marks) up to date from the structure events of
// the root and the property events of each top-level, so that a frame over
// which no marked window lies is read from the root exactly as before, at no
// cost. While a marked window lies over the captured area, the top-level
// windows are redirected (automatically, so the screen looks the same) and
// the frame is composed on the server from their own pixmaps, bottom to top,
// without the marked ones, over a picture of the root's background taken
// before the redirection.
//
// A window's pixmap starts as a copy of what the screen showed where the
// window is, so a window beneath a marked one starts with the marked
// window's picture in it, until its client repaints it (the redirection
// exposes it). That part of it (its ghost) is left out of the composed
// frames, what lies beneath showing through, until damage to the window
// says it was drawn again. Without the Composite and Render extensions the
// frames are read from the root (the marked windows in them), which is logged
// once per process.
//
// Used only by the session's thread, on the session's own connection.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace zevrat::capture {

// A rectangle of the root window.
struct RootArea {
    std::int64_t x {};
    std::int64_t y {};
    std::int64_t width {};
    std::int64_t height {};
    bool intersects(RootArea const& other) const
    {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height
            && other.y < y + height;
    }
};

struct RegionDestroy {
    void operator()(::Region region) const { XDestroyRegion(region); }
};
using RegionPtr = std::unique_ptr<std::remove_pointer_t<::Region>, RegionDestroy>;

// A region holding `rectangles`.
RegionPtr region_of(std::span<XRectangle const> rectangles);

class OwnWindowExclusion {
public:
    // Watches the root of `display`; `name` names the screen in log records.
    OwnWindowExclusion(::Display* display, std::string name);
    ~OwnWindowExclusion();
    OwnWindowExclusion(OwnWindowExclusion const&) = delete;
    OwnWindowExclusion& operator=(OwnWindowExclusion const&) = delete;

    // Takes note of one event of the connection (the window set is read
    // again before the next frame when it may have changed).
    void handle(XEvent const& event);

    // Whether a marked window lies over `area` now; redirects the top-level
    // windows when one comes over it and ends the redirection when none is
    // left. False, always, without the extensions.
    bool covers(RootArea const& area);

    // Whether the frame of `area` just read (from the root, or composed
    // after `covers`) holds no marked window. A window mapped, moved, raised
    // or marked before the server read the frame has its event queued before
    // the image's reply: when such events came, the window set is read again
    // and the frame is clean only if every marked window now over the area
    // was left out of it.
    bool read_was_clean(RootArea const& area);

    // Composes `area` (over which `covers` said a marked window lies) on the
    // server and returns the pixmap that holds it, `area`'s size, its corner
    // at (0, 0).
    ::Pixmap compose(RootArea const& area);

private:
    struct TopLevel {
        ::Window window;
        RootArea outer; // border included
        std::int64_t border;
        std::uint32_t visual;
        bool marked;
    };
    // The part of a window's pixmap that still holds a marked window's
    // picture, in the pixmap's coordinates (border included).
    struct Ghost {
        RegionPtr region;
        ::Damage damage;
        std::int64_t border;
    };

    bool queued_changes();
    void refresh();
    // Notes the ghosts of the windows in `fresh` (new pixmaps).
    void add_ghosts(std::set<::Window> const& fresh);
    void forget_ghost(::Window window);
    void drawn_again(XDamageNotifyEvent const& drawn);
    enum class Reports { Made, Drawing };
    // Takes from the queue, now, the reports of the damage objects in
    // `damages`: those of their making (the whole window) are dropped.
    void take_damage(std::set<::Damage> const& damages, Reports reports);
    void redirect(RootArea const& area);
    void unredirect();
    void free_pixmaps();
    void watch_properties(xcb_window_t window, std::set<xcb_window_t>& watched);
    XRenderPictFormat* format_of(std::uint32_t visual);

    ::Display* m_display;
    xcb_connection_t* m_connection;
    ::Window m_root;
    std::string m_name;
    bool m_available { false };
    Atom m_mark {};
    Atom m_background_property {};
    bool m_stale { true };
    bool m_redirected { false };
    std::vector<TopLevel> m_windows;     // viewable top-levels, bottom to top
    std::set<::Window> m_left_out;       // the marked windows over the area at the last `covers`
    std::set<xcb_window_t> m_watched;    // windows whose property changes come to us
    std::map<std::uint32_t, XRenderPictFormat*> m_formats;
    std::map<::Window, Ghost> m_ghosts;
    int m_damage_event { -1 };
    // The root's background over the area, read before the redirection.
    RootArea m_background_area;
    ::Pixmap m_background {};
    ::Pixmap m_frame {};
    RootArea m_frame_area;
    ::Picture m_frame_picture {};
    ::GC m_gc {};
};

}
