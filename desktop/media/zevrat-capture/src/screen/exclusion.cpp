#include "exclusion.hpp"

#include <zevrat/base/log.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <chrono>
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
    // or their marks. Windows coming, going and changing parents anywhere in
    // the tree count; places and stacking only of the root's children.
    bool changes_windows(XEvent const& event, ::Window root, Atom mark)
    {
        switch (event.type) {
        case PropertyNotify:
            return event.xproperty.atom == mark;
        case CreateNotify:
        case DestroyNotify:
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify:
            return true;
        case ConfigureNotify:
        case CirculateNotify:
        case GravityNotify:
            return event.xany.window == root;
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

    struct MadeDamage {
        int type;
        std::set<::Damage> const* damages;
    };

    Bool is_made_damage(::Display*, XEvent* event, XPointer argument)
    {
        auto const* wanted = reinterpret_cast<MadeDamage const*>(argument);
        return event->type == wanted->type
            && wanted->damages->contains(reinterpret_cast<XDamageNotifyEvent const*>(event)->damage);
    }

    // The part of `a` inside `b`, empty (zero width) when they do not meet.
    RootArea overlap(RootArea const& a, RootArea const& b)
    {
        auto left = std::max(a.x, b.x);
        auto upper = std::max(a.y, b.y);
        auto right = std::min(a.x + a.width, b.x + b.width);
        auto lower = std::min(a.y + a.height, b.y + b.height);
        if (right <= left || lower <= upper)
            return { left, upper, 0, 0 };
        return { left, upper, right - left, lower - upper };
    }

    XRectangle rectangle_of(RootArea const& area, std::int64_t x, std::int64_t y)
    {
        return { static_cast<short>(area.x - x), static_cast<short>(area.y - y),
            static_cast<unsigned short>(area.width), static_cast<unsigned short>(area.height) };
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
    m_background_properties[0] = XInternAtom(display, "_XROOTPMAP_ID", False);
    m_background_properties[1] = XInternAtom(display, "ESETROOT_PMAP_ID", False);
    auto selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    m_manager_selection = XInternAtom(display, selection.c_str(), False);
    XSelectInput(display, m_root, SubstructureNotifyMask | PropertyChangeMask);
    XGCValues values {};
    values.graphics_exposures = False;
    m_gc = XCreateGC(display, m_root, GCGraphicsExposures, &values);
}

OwnWindowExclusion::~OwnWindowExclusion()
{
    if (m_redirected)
        unredirect();
    free_frame();
    free_background();
    while (!m_ghosts.empty())
        forget_ghost(m_ghosts.begin()->first);
    if (m_gc)
        XFreeGC(m_display, m_gc);
}

void OwnWindowExclusion::handle(XEvent const& event)
{
    if (!m_available)
        return;
    if (event.type == PropertyNotify && event.xproperty.window == m_root
        && std::ranges::find(m_background_properties, event.xproperty.atom) != std::end(m_background_properties))
        m_background_stale = true;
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

void OwnWindowExclusion::drop_damage(std::set<::Damage> const& damages)
{
    XSync(m_display, False);
    MadeDamage wanted { m_damage_event + XDamageNotify, &damages };
    XEvent event;
    while (XCheckIfEvent(m_display, &event, &is_made_damage, reinterpret_cast<XPointer>(&wanted))) { }
}

// Asks the clients of `top` and of every mapped window below it to draw
// `part` (root coordinates) again. The events are sent, not made by clearing
// the windows, so that no background is painted over the ghost before the
// client draws: the window's damage then means its client drew.
void OwnWindowExclusion::expose(TopLevel const& top, RootArea const& part)
{
    auto send = [&](::Window window, RootArea const& inside) {
        auto shown = overlap(part, inside);
        if (shown.width == 0)
            return;
        XEvent event {};
        event.xexpose.type = Expose;
        event.xexpose.display = m_display;
        event.xexpose.window = window;
        event.xexpose.x = static_cast<int>(shown.x - inside.x);
        event.xexpose.y = static_cast<int>(shown.y - inside.y);
        event.xexpose.width = static_cast<int>(shown.width);
        event.xexpose.height = static_cast<int>(shown.height);
        event.xexpose.count = 0;
        XSendEvent(m_display, window, False, ExposureMask, &event);
    };
    send(top.window,
        { top.outer.x + top.border, top.outer.y + top.border, top.outer.width - 2 * top.border,
            top.outer.height - 2 * top.border });
    for (auto const& inferior : top.inferiors)
        send(inferior.window, inferior.inside);
}

// Just redirected: each window's pixmap began as a copy of the screen, the
// marked windows stacked above it included.
void OwnWindowExclusion::add_ghosts()
{
    std::vector<std::pair<std::size_t, std::vector<RootArea>>> exposed;
    std::set<::Damage> damages;
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        auto const& top = m_windows[i];
        if (top.marked)
            continue;
        forget_ghost(top.window);
        std::vector<RootArea> parts;
        std::vector<XRectangle> covered;
        for (std::size_t j = i + 1; j < m_windows.size(); ++j) {
            if (!m_windows[j].marked)
                continue;
            auto part = overlap(top.outer, m_windows[j].outer);
            if (part.width == 0)
                continue;
            parts.push_back(part);
            covered.push_back(rectangle_of(part, top.outer.x, top.outer.y));
        }
        if (covered.empty())
            continue;
        Ghost ghost { region_of(covered), XDamageCreate(m_display, top.window, XDamageReportRawRectangles),
            top.border };
        damages.insert(ghost.damage);
        m_ghosts.emplace(top.window, std::move(ghost));
        exposed.emplace_back(i, std::move(parts));
    }
    if (exposed.empty())
        return;
    drop_damage(damages);
    for (auto const& [index, parts] : exposed)
        for (auto const& part : parts)
            expose(m_windows[index], part);
    XFlush(m_display);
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
    // The redirection ends only once ours have been gone a while: one of
    // ours hidden and shown again, or passing between a window manager's
    // windows, keeps the pixmaps beneath current.
    auto now = std::chrono::steady_clock::now();
    if (m_ours_exist)
        m_ours_seen = now;
    if (m_ours_exist && !m_redirected)
        redirect();
    else if (!m_ours_exist && m_redirected && now - m_ours_seen > std::chrono::seconds(1))
        unredirect();
    m_left_out.clear();
    for (auto const& top : m_windows)
        if (top.marked && top.outer.intersects(area))
            m_left_out.insert(top.window);
    return m_redirected && !m_left_out.empty();
}

void OwnWindowExclusion::watch(xcb_window_t window, std::set<xcb_window_t>& watched)
{
    watched.insert(window);
    if (m_watched.contains(window))
        return;
    // Our own event mask on the window: other clients' masks stay as they are.
    std::uint32_t const mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
}

// Reads the root's children, bottom to top, with their places and marks,
// and the windows below each viewable one, level by level: a window manager
// puts our window one or more levels below its frame, and the frame carries
// no mark itself. Every request of a level goes out before the first reply
// is awaited. A window's events are asked for before its mark and children
// are read, so that a mark set or a child added later always comes as an
// event; the server is grabbed meanwhile. A marked top-level that is not mapped (yet) counts as one of ours
// on the screen: the window host marks its windows before it maps them.
void OwnWindowExclusion::refresh()
{
    m_stale = false;
    m_windows.clear();
    m_ours_exist = false;
    // The tree is read whole while no other client changes it: a window
    // reparented between two levels' reads would be found in neither.
    xcb_grab_server(m_connection);
    struct Ungrab {
        xcb_connection_t* connection;
        ~Ungrab()
        {
            xcb_ungrab_server(connection);
            xcb_flush(connection);
        }
    } ungrab { m_connection };
    auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return;
    struct Pending {
        xcb_window_t window;
        std::ptrdiff_t top; // index in m_windows; negative for a child of the root
        std::int64_t x;     // the parent's inside, root coordinates
        std::int64_t y;
    };
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t mark;
        xcb_query_tree_cookie_t tree;
    };
    std::vector<Pending> level;
    auto const* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        level.push_back({ children[i], -1, 0, 0 });
    std::set<xcb_window_t> watched;
    while (!level.empty()) {
        std::vector<Asked> asked;
        asked.reserve(level.size());
        for (auto const& pending : level) {
            watch(pending.window, watched);
            asked.push_back({ xcb_get_window_attributes(m_connection, pending.window),
                xcb_get_geometry(m_connection, pending.window),
                xcb_get_property(m_connection, 0, pending.window, static_cast<xcb_atom_t>(m_mark), XCB_ATOM_ANY, 0, 1),
                xcb_query_tree(m_connection, pending.window) });
        }
        std::vector<Pending> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto const& pending = level[i];
            auto attributes = reply(xcb_get_window_attributes_reply(m_connection, asked[i].attributes, nullptr));
            auto geometry = reply(xcb_get_geometry_reply(m_connection, asked[i].geometry, nullptr));
            auto mark = reply(xcb_get_property_reply(m_connection, asked[i].mark, nullptr));
            auto inner = reply(xcb_query_tree_reply(m_connection, asked[i].tree, nullptr));
            if (!attributes || !geometry)
                continue; // gone meanwhile
            bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            bool output = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            bool marked = mark && mark->type != XCB_ATOM_NONE;
            std::int64_t border = geometry->border_width;
            auto x = pending.x + geometry->x + border;
            auto y = pending.y + geometry->y + border;
            auto top = pending.top;
            if (top < 0) {
                m_ours_exist = m_ours_exist || marked;
                if (!viewable || !output)
                    continue;
                m_windows.push_back({ pending.window,
                    { geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border },
                    border, attributes->visual, marked, {} });
                top = static_cast<std::ptrdiff_t>(m_windows.size()) - 1;
                if (marked)
                    continue;
            } else {
                // A frame around one of ours that is not mapped yet is ours
                // already: a window manager may map its frame first, and
                // the windows between them last.
                auto& owner = m_windows[static_cast<std::size_t>(top)];
                if (owner.marked)
                    continue;
                if (marked) {
                    owner.marked = true;
                    owner.inferiors.clear();
                    m_ours_exist = true;
                    continue;
                }
                if (output && viewable)
                    owner.inferiors.push_back({ pending.window, { x, y, geometry->width, geometry->height } });
            }
            if (!inner)
                continue;
            auto const* below = xcb_query_tree_children(inner.get());
            for (int c = 0; c < xcb_query_tree_children_length(inner.get()); ++c)
                next.push_back({ below[c], top, x, y });
        }
        level = std::move(next);
    }
    m_watched = std::move(watched);
    std::vector<::Window> gone;
    for (auto const& [window, ghost] : m_ghosts)
        if (std::none_of(m_windows.begin(), m_windows.end(), [&](TopLevel const& t) { return t.window == window; }))
            gone.push_back(window);
    for (auto window : gone)
        forget_ghost(window);
}

bool OwnWindowExclusion::compositing_manager() const
{
    return XGetSelectionOwner(m_display, m_manager_selection) != 0;
}

// Redirects every top-level window, those mapped later included. Under a
// compositing manager the windows were redirected, their pixmaps current,
// already; otherwise each pixmap starts with what the screen showed.
void OwnWindowExclusion::redirect()
{
    bool managed = compositing_manager();
    XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    XSync(m_display, False);
    m_redirected = true;
    m_background_stale = true;
    if (!managed)
        add_ghosts();
    ZV_DEBUG(exclusion_target, "Leaving this program's windows out of screen capture {}", m_name);
}

void OwnWindowExclusion::unredirect()
{
    XCompositeUnredirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    free_frame();
    free_background();
    while (!m_ghosts.empty())
        forget_ghost(m_ghosts.begin()->first);
    XFlush(m_display);
    m_redirected = false;
    ZV_DEBUG(exclusion_target, "Reading screen capture {} from the root window again", m_name);
}

// The desktop's background: the pixmap a desktop names on the root, else
// the root's own background, which the server paints into a window that
// takes its parent's background (that window is redirected before it is
// mapped, so it never reaches the screen). A compositing manager, which
// would draw such a window, paints the bare desktop itself: with no pixmap
// named there the background is black.
void OwnWindowExclusion::read_background()
{
    free_background();
    m_background_stale = false;
    auto depth = DefaultDepth(m_display, DefaultScreen(m_display));
    for (auto property : m_background_properties) {
        auto value = reply(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, static_cast<xcb_window_t>(m_root), static_cast<xcb_atom_t>(property),
                XCB_ATOM_PIXMAP, 0, 1),
            nullptr));
        if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4)
            continue;
        auto pixmap = *static_cast<xcb_pixmap_t const*>(xcb_get_property_value(value.get()));
        auto geometry = reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, pixmap), nullptr));
        if (!geometry || geometry->depth != depth)
            continue;
        m_background = pixmap;
        break;
    }
    if (!m_background && !compositing_manager()) {
        XSetWindowAttributes attributes {};
        attributes.background_pixmap = ParentRelative;
        attributes.override_redirect = True;
        auto window = XCreateWindow(m_display, m_root, 0, 0,
            static_cast<unsigned>(DisplayWidth(m_display, DefaultScreen(m_display))),
            static_cast<unsigned>(DisplayHeight(m_display, DefaultScreen(m_display))), 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
        XLowerWindow(m_display, window);
        XCompositeRedirectWindow(m_display, window, CompositeRedirectManual);
        XMapWindow(m_display, window);
        m_background = XCompositeNameWindowPixmap(m_display, window);
        XDestroyWindow(m_display, window);
        m_background_owned = true;
    }
    if (m_background)
        m_background_picture = XRenderCreatePicture(m_display, m_background,
            XRenderFindVisualFormat(m_display, DefaultVisual(m_display, DefaultScreen(m_display))), 0, nullptr);
    XSync(m_display, False);
}

void OwnWindowExclusion::free_background()
{
    if (m_background_picture)
        XRenderFreePicture(m_display, m_background_picture);
    if (m_background && m_background_owned)
        XFreePixmap(m_display, m_background);
    m_background_picture = 0;
    m_background = 0;
    m_background_owned = false;
    m_background_stale = true;
}

void OwnWindowExclusion::free_frame()
{
    if (m_frame_picture)
        XRenderFreePicture(m_display, m_frame_picture);
    if (m_frame)
        XFreePixmap(m_display, m_frame);
    m_frame_picture = 0;
    m_frame = 0;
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

// Each window is drawn only where no opaque window above it lies, the
// background only where no window does: every pixel of the frame is written
// about once. Where a window still holds a ghost, nothing at or below it is
// drawn, and the frame keeps what it showed there last.
::Pixmap OwnWindowExclusion::compose(RootArea const& area)
{
    if (m_background_stale)
        read_background();
    auto width = static_cast<unsigned>(area.width);
    auto height = static_cast<unsigned>(area.height);
    bool fresh = false;
    if (m_frame && m_frame_area != area)
        free_frame();
    if (!m_frame) {
        auto depth = static_cast<unsigned>(DefaultDepth(m_display, DefaultScreen(m_display)));
        m_frame = XCreatePixmap(m_display, m_root, width, height, depth);
        m_frame_picture = XRenderCreatePicture(m_display, m_frame,
            XRenderFindVisualFormat(m_display, DefaultVisual(m_display, DefaultScreen(m_display))), 0, nullptr);
        m_frame_area = area;
        fresh = true;
    }
    XRectangle const whole { 0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height) };
    auto hidden = region_of({});
    struct Draw {
        TopLevel const* top;
        XRenderPictFormat* format;
        RegionPtr clip;
    };
    std::vector<Draw> draws;
    for (auto top = m_windows.rbegin(); top != m_windows.rend(); ++top) {
        if (top->marked || !top->outer.intersects(area))
            continue;
        auto* format = format_of(top->visual);
        if (!format)
            continue;
        auto shown = overlap(top->outer, area);
        auto outer = rectangle_of(shown, area.x, area.y);
        auto clip = region_of({ &outer, 1 });
        XSubtractRegion(clip.get(), hidden.get(), clip.get());
        bool opaque = format->direct.alphaMask == 0;
        if (opaque) {
            auto covered = region_of({ &outer, 1 });
            XUnionRegion(hidden.get(), covered.get(), hidden.get());
        }
        if (auto ghost = m_ghosts.find(top->window); ghost != m_ghosts.end()) {
            auto held = region_of({});
            XUnionRegion(held.get(), ghost->second.region.get(), held.get());
            XOffsetRegion(held.get(), static_cast<int>(top->outer.x - area.x), static_cast<int>(top->outer.y - area.y));
            XSubtractRegion(clip.get(), held.get(), clip.get());
            XUnionRegion(hidden.get(), held.get(), hidden.get());
        }
        if (!XEmptyRegion(clip.get()))
            draws.push_back({ &*top, format, std::move(clip) });
    }
    auto background_clip = region_of({ &whole, 1 });
    if (!fresh)
        XSubtractRegion(background_clip.get(), hidden.get(), background_clip.get());
    if (!XEmptyRegion(background_clip.get())) {
        XRenderSetPictureClipRegion(m_display, m_frame_picture, background_clip.get());
        if (m_background_picture) {
            XRenderComposite(m_display, PictOpSrc, m_background_picture, 0, m_frame_picture, static_cast<int>(area.x),
                static_cast<int>(area.y), 0, 0, 0, 0, width, height);
        } else {
            XRenderColor const black { 0, 0, 0, 0xFFFF };
            XRenderFillRectangle(m_display, PictOpSrc, m_frame_picture, &black, 0, 0, width, height);
        }
    }
    // A window gone since the set was read fails these requests, which the
    // connection's error handler drops: the window is missing from this frame.
    for (auto draw = draws.rbegin(); draw != draws.rend(); ++draw) {
        auto const& top = *draw->top;
        XRenderSetPictureClipRegion(m_display, m_frame_picture, draw->clip.get());
        auto pixmap = XCompositeNameWindowPixmap(m_display, top.window);
        auto picture = XRenderCreatePicture(m_display, pixmap, draw->format, 0, nullptr);
        XRenderComposite(m_display, draw->format->direct.alphaMask ? PictOpOver : PictOpSrc, picture, 0,
            m_frame_picture, 0, 0, 0, 0, static_cast<int>(top.outer.x - area.x), static_cast<int>(top.outer.y - area.y),
            static_cast<unsigned>(top.outer.width), static_cast<unsigned>(top.outer.height));
        XRenderFreePicture(m_display, picture);
        XFreePixmap(m_display, pixmap);
    }
    return m_frame;
}

}
