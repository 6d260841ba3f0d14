#include "exclusion.hpp"

#include <zevrat/base/log.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zevrat::capture {

namespace {

    constexpr char const* exclusion_target = "zevrat_capture::screen::session";

    template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
    template<typename T> Reply<T> reply(T* value)
    {
        return { value, &std::free };
    }

    // Whether `event` can change the set of top-level windows, their places
    // or their marks.
    bool changes_windows(XEvent const& event, ::Window root, Atom mark)
    {
        if (event.type == PropertyNotify)
            return event.xproperty.atom == mark;
        switch (event.type) {
        case CreateNotify:
        case DestroyNotify:
        case MapNotify:
        case UnmapNotify:
        case ConfigureNotify:
        case ReparentNotify:
        case CirculateNotify:
        case GravityNotify:
            return event.xany.window == root; // the root's children only
        default:
            return false;
        }
    }

    struct ChangeScan {
        ::Window root;
        Atom mark;
        bool found;
    };

    // A predicate that takes no event: it only notes whether the queue holds
    // one that can change the window set.
    Bool note_change(::Display*, XEvent* event, XPointer argument)
    {
        auto* scan = reinterpret_cast<ChangeScan*>(argument);
        scan->found = scan->found || changes_windows(*event, scan->root, scan->mark);
        return False;
    }

}

RegionPtr region_of(std::span<XRectangle const> rectangles)
{
    RegionPtr region(XCreateRegion());
    for (auto rectangle : rectangles)
        XUnionRectWithRegion(&rectangle, region.get(), region.get());
    return region;
}

OwnWindowExclusion::OwnWindowExclusion(::Display* display, std::string name)
    : m_display(display)
    , m_connection(XGetXCBConnection(display))
    , m_root(DefaultRootWindow(display))
    , m_name(std::move(name))
{
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Naming a window's pixmap came with version 0.2.
    bool composite = XCompositeQueryExtension(display, &event_base, &error_base)
        && XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
    if (!composite || !XRenderQueryExtension(display, &event_base, &error_base)) {
        static std::once_flag once;
        std::call_once(once, [] {
            ZV_WARN(exclusion_target,
                "The X server has no Composite extension: this program's own windows will appear in screen captures");
        });
        return;
    }
    if (!XDamageQueryExtension(display, &m_damage_event, &error_base))
        return; // the session refuses such a server before it gets here
    m_available = true;
    m_mark = XInternAtom(display, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", False);
    m_background_property = XInternAtom(display, "_XROOTPMAP_ID", False);
    XSelectInput(display, m_root, SubstructureNotifyMask);
    XGCValues values {};
    values.graphics_exposures = False;
    values.subwindow_mode = ClipByChildren;
    m_gc = XCreateGC(display, m_root, GCGraphicsExposures | GCSubwindowMode, &values);
}

OwnWindowExclusion::~OwnWindowExclusion()
{
    if (m_redirected)
        unredirect();
    free_pixmaps();
    while (!m_ghosts.empty())
        forget_ghost(m_ghosts.begin()->first);
    if (m_gc)
        XFreeGC(m_display, m_gc);
}

void OwnWindowExclusion::handle(XEvent const& event)
{
    if (!m_available)
        return;
    if (changes_windows(event, m_root, m_mark))
        m_stale = true;
    if (event.type == m_damage_event + XDamageNotify)
        drawn_again(reinterpret_cast<XDamageNotifyEvent const&>(event));
}

// That part of the window is its own picture now. The area is given from
// the window's origin, inside its border.
void OwnWindowExclusion::drawn_again(XDamageNotifyEvent const& drawn)
{
    auto found = m_ghosts.find(drawn.drawable);
    if (found == m_ghosts.end() || found->second.damage != drawn.damage)
        return;
    auto const& ghost = found->second;
    XRectangle rectangle { static_cast<short>(drawn.area.x + ghost.border),
        static_cast<short>(drawn.area.y + ghost.border), drawn.area.width, drawn.area.height };
    auto painted = region_of({ &rectangle, 1 });
    XSubtractRegion(ghost.region.get(), painted.get(), ghost.region.get());
    if (XEmptyRegion(ghost.region.get()))
        forget_ghost(drawn.drawable);
}

void OwnWindowExclusion::forget_ghost(::Window window)
{
    auto found = m_ghosts.find(window);
    if (found == m_ghosts.end())
        return;
    XDamageDestroy(m_display, found->second.damage);
    m_ghosts.erase(found);
}

namespace {

    struct GhostDamage {
        int type;
        std::set<::Damage> const* damages;
    };

    Bool is_ghost_damage(::Display*, XEvent* event, XPointer argument)
    {
        auto const* wanted = reinterpret_cast<GhostDamage const*>(argument);
        return event->type == wanted->type
            && wanted->damages->contains(reinterpret_cast<XDamageNotifyEvent const*>(event)->damage);
    }

}

void OwnWindowExclusion::take_damage(std::set<::Damage> const& damages, Reports reports)
{
    XSync(m_display, False);
    GhostDamage wanted { m_damage_event + XDamageNotify, &damages };
    XEvent event;
    while (XCheckIfEvent(m_display, &event, &is_ghost_damage, reinterpret_cast<XPointer>(&wanted)))
        if (reports == Reports::Drawing)
            drawn_again(reinterpret_cast<XDamageNotifyEvent const&>(event));
}

// A fresh pixmap holds the marked windows stacked above its window. There
// the window is cleared (which paints its background, if it has one, at
// once) and exposed, so that its client draws it again.
void OwnWindowExclusion::add_ghosts(std::set<::Window> const& fresh)
{
    std::vector<std::pair<::Window, std::vector<XRectangle>>> cleared;
    std::set<::Damage> damages;
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        auto const& top = m_windows[i];
        if (top.marked || !fresh.contains(top.window))
            continue;
        forget_ghost(top.window);
        std::vector<XRectangle> covered;
        for (std::size_t j = i + 1; j < m_windows.size(); ++j) {
            auto const& over = m_windows[j];
            if (!over.marked || !over.outer.intersects(top.outer))
                continue;
            auto left = std::max(top.outer.x, over.outer.x);
            auto upper = std::max(top.outer.y, over.outer.y);
            auto right = std::min(top.outer.x + top.outer.width, over.outer.x + over.outer.width);
            auto lower = std::min(top.outer.y + top.outer.height, over.outer.y + over.outer.height);
            covered.push_back({ static_cast<short>(left - top.outer.x), static_cast<short>(upper - top.outer.y),
                static_cast<unsigned short>(right - left), static_cast<unsigned short>(lower - upper) });
        }
        if (covered.empty())
            continue;
        Ghost ghost { region_of(covered), XDamageCreate(m_display, top.window, XDamageReportRawRectangles),
            top.border };
        damages.insert(ghost.damage);
        m_ghosts.emplace(top.window, std::move(ghost));
        cleared.emplace_back(top.window, std::move(covered));
    }
    if (cleared.empty())
        return;
    take_damage(damages, Reports::Made);
    for (auto const& [window, covered] : cleared) {
        auto border = static_cast<int>(m_ghosts.at(window).border);
        for (auto const& rectangle : covered)
            XClearArea(m_display, window, rectangle.x - border, rectangle.y - border, rectangle.width,
                rectangle.height, True);
    }
    take_damage(damages, Reports::Drawing);
}

bool OwnWindowExclusion::queued_changes()
{
    if (!m_available)
        return false;
    XEventsQueued(m_display, QueuedAfterReading);
    ChangeScan scan { m_root, m_mark, false };
    XEvent unused;
    XCheckIfEvent(m_display, &unused, &note_change, reinterpret_cast<XPointer>(&scan));
    m_stale = m_stale || scan.found;
    return scan.found;
}

bool OwnWindowExclusion::read_was_clean(RootArea const& area)
{
    if (!queued_changes())
        return true;
    refresh();
    return std::all_of(m_windows.begin(), m_windows.end(), [&](TopLevel const& top) {
        return !top.marked || !top.outer.intersects(area) || m_left_out.contains(top.window);
    });
}

bool OwnWindowExclusion::covers(RootArea const& area)
{
    if (!m_available)
        return false;
    if (m_stale)
        refresh();
    m_left_out.clear();
    for (auto const& top : m_windows)
        if (top.marked && top.outer.intersects(area))
            m_left_out.insert(top.window);
    bool covered = !m_left_out.empty();
    if (covered && !m_redirected)
        redirect(area);
    else if (!covered && m_redirected)
        unredirect();
    return covered;
}

void OwnWindowExclusion::watch_properties(xcb_window_t window, std::set<xcb_window_t>& watched)
{
    watched.insert(window);
    if (m_watched.contains(window))
        return;
    // Our own event mask on the window: other clients' masks stay as they are.
    std::uint32_t const mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
}

// Reads the root's children, bottom to top, with their places and marks. A
// window manager's frame carries no mark: its client, one level down, does.
// Every request of a step goes out before the first reply is awaited. A
// window's property events are asked for before its mark is read, so that a
// mark set later always comes as an event.
void OwnWindowExclusion::refresh()
{
    m_stale = false;
    std::set<::Window> before;
    for (auto const& top : m_windows)
        before.insert(top.window);
    m_windows.clear();
    auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return;
    auto const* children = xcb_query_tree_children(tree.get());
    auto count = xcb_query_tree_children_length(tree.get());
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t mark;
        xcb_query_tree_cookie_t tree;
    };
    std::vector<Asked> asked;
    asked.reserve(static_cast<std::size_t>(count));
    std::set<xcb_window_t> watched;
    for (int i = 0; i < count; ++i) {
        auto window = children[i];
        watch_properties(window, watched);
        asked.push_back({ xcb_get_window_attributes(m_connection, window), xcb_get_geometry(m_connection, window),
            xcb_get_property(m_connection, 0, window, static_cast<xcb_atom_t>(m_mark), XCB_ATOM_ANY, 0, 1),
            xcb_query_tree(m_connection, window) });
    }
    auto marked = [](Reply<xcb_get_property_reply_t> const& property) {
        return property && property->type != XCB_ATOM_NONE;
    };
    // The unmarked viewable windows whose children are asked for the mark.
    std::vector<std::pair<std::size_t, std::vector<xcb_get_property_cookie_t>>> frames;
    for (int i = 0; i < count; ++i) {
        auto window = children[i];
        auto attributes = reply(xcb_get_window_attributes_reply(m_connection, asked[i].attributes, nullptr));
        auto geometry = reply(xcb_get_geometry_reply(m_connection, asked[i].geometry, nullptr));
        auto mark = reply(xcb_get_property_reply(m_connection, asked[i].mark, nullptr));
        auto inner = reply(xcb_query_tree_reply(m_connection, asked[i].tree, nullptr));
        if (!attributes || !geometry)
            continue; // gone meanwhile
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        std::int64_t border = geometry->border_width;
        m_windows.push_back({ window,
            { geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border }, border,
            attributes->visual, marked(mark) });
        if (m_windows.back().marked || !inner)
            continue;
        std::vector<xcb_get_property_cookie_t> marks;
        auto const* clients = xcb_query_tree_children(inner.get());
        for (int c = 0; c < xcb_query_tree_children_length(inner.get()); ++c) {
            watch_properties(clients[c], watched);
            marks.push_back(
                xcb_get_property(m_connection, 0, clients[c], static_cast<xcb_atom_t>(m_mark), XCB_ATOM_ANY, 0, 1));
        }
        frames.emplace_back(m_windows.size() - 1, std::move(marks));
    }
    for (auto& [index, marks] : frames)
        for (auto cookie : marks)
            if (marked(reply(xcb_get_property_reply(m_connection, cookie, nullptr))))
                m_windows[index].marked = true;
    m_watched = std::move(watched);
    std::set<::Window> now;
    std::set<::Window> fresh;
    for (auto const& top : m_windows) {
        now.insert(top.window);
        if (!before.contains(top.window))
            fresh.insert(top.window);
    }
    std::vector<::Window> gone;
    for (auto const& [window, ghost] : m_ghosts)
        if (!now.contains(window))
            gone.push_back(window);
    for (auto window : gone)
        forget_ghost(window);
    // Mapped while redirected: its new pixmap began as a copy of the screen.
    if (m_redirected)
        add_ghosts(fresh);
}

// Takes the picture of the root's background over `area` (the desktop's
// root pixmap, else black, under what the root shows of itself between its
// children), then redirects every top-level window, those mapped later
// included.
void OwnWindowExclusion::redirect(RootArea const& area)
{
    auto width = static_cast<unsigned>(area.width);
    auto height = static_cast<unsigned>(area.height);
    auto depth = static_cast<unsigned>(DefaultDepth(m_display, DefaultScreen(m_display)));
    if (m_background)
        XFreePixmap(m_display, m_background);
    m_background = XCreatePixmap(m_display, m_root, width, height, depth);
    m_background_area = area;
    XSetForeground(m_display, m_gc, BlackPixel(m_display, DefaultScreen(m_display)));
    XFillRectangle(m_display, m_background, m_gc, 0, 0, width, height);
    auto wallpaper = reply(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, static_cast<xcb_window_t>(m_root),
            static_cast<xcb_atom_t>(m_background_property), XCB_ATOM_PIXMAP, 0, 1),
        nullptr));
    if (wallpaper && wallpaper->format == 32 && xcb_get_property_value_length(wallpaper.get()) >= 4) {
        auto pixmap = *static_cast<xcb_pixmap_t const*>(xcb_get_property_value(wallpaper.get()));
        XCopyArea(m_display, pixmap, m_background, m_gc, static_cast<int>(area.x), static_cast<int>(area.y), width,
            height, 0, 0);
    }
    XCopyArea(m_display, m_root, m_background, m_gc, static_cast<int>(area.x), static_cast<int>(area.y), width, height,
        0, 0);
    XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    XSync(m_display, False);
    m_redirected = true;
    std::set<::Window> all;
    for (auto const& top : m_windows)
        all.insert(top.window);
    add_ghosts(all);
    ZV_DEBUG(exclusion_target, "Leaving this program's windows out of screen capture {}", m_name);
}

void OwnWindowExclusion::unredirect()
{
    XCompositeUnredirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    free_pixmaps();
    while (!m_ghosts.empty())
        forget_ghost(m_ghosts.begin()->first);
    XFlush(m_display);
    m_redirected = false;
    ZV_DEBUG(exclusion_target, "Reading screen capture {} from the root window again", m_name);
}

void OwnWindowExclusion::free_pixmaps()
{
    if (m_frame_picture)
        XRenderFreePicture(m_display, m_frame_picture);
    if (m_frame)
        XFreePixmap(m_display, m_frame);
    if (m_background)
        XFreePixmap(m_display, m_background);
    m_frame_picture = 0;
    m_frame = 0;
    m_background = 0;
}

XRenderPictFormat* OwnWindowExclusion::format_of(std::uint32_t visual)
{
    if (auto found = m_formats.find(visual); found != m_formats.end())
        return found->second;
    XVisualInfo wanted {};
    wanted.visualid = visual;
    int count = 0;
    std::unique_ptr<XVisualInfo, decltype(&XFree)> infos(
        XGetVisualInfo(m_display, VisualIDMask, &wanted, &count), reinterpret_cast<decltype(&XFree)>(&XFree));
    XRenderPictFormat* format = infos && count > 0 ? XRenderFindVisualFormat(m_display, infos->visual) : nullptr;
    m_formats.emplace(visual, format);
    return format;
}

::Pixmap OwnWindowExclusion::compose(RootArea const& area)
{
    auto width = static_cast<unsigned>(area.width);
    auto height = static_cast<unsigned>(area.height);
    if (m_frame && (m_frame_area.width != area.width || m_frame_area.height != area.height)) {
        XRenderFreePicture(m_display, m_frame_picture);
        XFreePixmap(m_display, m_frame);
        m_frame = 0;
        m_frame_picture = 0;
    }
    if (!m_frame) {
        auto depth = static_cast<unsigned>(DefaultDepth(m_display, DefaultScreen(m_display)));
        m_frame = XCreatePixmap(m_display, m_root, width, height, depth);
        m_frame_picture = XRenderCreatePicture(m_display, m_frame,
            XRenderFindVisualFormat(m_display, DefaultVisual(m_display, DefaultScreen(m_display))), 0, nullptr);
    }
    m_frame_area = area;
    // The background was read for the area the redirection began with; over
    // another one (a monitor moved since) only black is known.
    if (m_background && m_background_area.x == area.x && m_background_area.y == area.y
        && m_background_area.width == area.width && m_background_area.height == area.height) {
        XCopyArea(m_display, m_background, m_frame, m_gc, 0, 0, width, height, 0, 0);
    } else {
        XSetForeground(m_display, m_gc, BlackPixel(m_display, DefaultScreen(m_display)));
        XFillRectangle(m_display, m_frame, m_gc, 0, 0, width, height);
    }
    // A window gone since the set was read fails these requests, which the
    // connection's error handler drops: the window is missing from this frame.
    for (auto const& top : m_windows) {
        if (top.marked || !top.outer.intersects(area))
            continue;
        auto* format = format_of(top.visual);
        if (!format)
            continue;
        auto x = static_cast<int>(top.outer.x - area.x);
        auto y = static_cast<int>(top.outer.y - area.y);
        bool clipped = false;
        if (auto ghost = m_ghosts.find(top.window); ghost != m_ghosts.end()) {
            XRectangle const whole { 0, 0, static_cast<unsigned short>(top.outer.width),
                static_cast<unsigned short>(top.outer.height) };
            auto shown = region_of({ &whole, 1 });
            XSubtractRegion(shown.get(), ghost->second.region.get(), shown.get());
            XOffsetRegion(shown.get(), x, y);
            XRenderSetPictureClipRegion(m_display, m_frame_picture, shown.get());
            clipped = true;
        }
        auto pixmap = XCompositeNameWindowPixmap(m_display, top.window);
        auto picture = XRenderCreatePicture(m_display, pixmap, format, 0, nullptr);
        XRenderComposite(m_display, format->direct.alphaMask ? PictOpOver : PictOpSrc, picture, 0, m_frame_picture, 0,
            0, 0, 0, x, y, static_cast<unsigned>(top.outer.width), static_cast<unsigned>(top.outer.height));
        XRenderFreePicture(m_display, picture);
        XFreePixmap(m_display, pixmap);
        if (clipped) {
            XRenderPictureAttributes unclipped {};
            unclipped.clip_mask = 0;
            XRenderChangePicture(m_display, m_frame_picture, CPClipMask, &unclipped);
        }
    }
    return m_frame;
}

}
