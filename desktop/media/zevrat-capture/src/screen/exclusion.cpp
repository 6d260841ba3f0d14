#include "exclusion.hpp"

#include "../x11.hpp"

#include <zevrat/base/log.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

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
        // Whether a window manager changed the state of one of ours (its
        // client minimized or restored, which a compositing manager may
        // animate while the window stays mapped).
        std::set<::Window> const* ours;
        Atom state;
        bool state_changed;
        // Whether a child of the root configured only moved or was
        // restacked, the window set kept up to date without reading it.
        std::function<bool(XConfigureEvent const&)> const* only_moves;
    };

    bool changes_state(XEvent const& event, std::set<::Window> const& ours, Atom state)
    {
        return event.type == PropertyNotify && event.xproperty.atom == state && ours.contains(event.xproperty.window);
    }

    // A predicate that takes no event: it only notes whether the queue holds
    // one that can change the window set.
    Bool note_change(::Display*, XEvent* event, XPointer argument)
    {
        auto* scan = reinterpret_cast<ChangeScan*>(argument);
        bool moved = event->type == ConfigureNotify && event->xany.window == scan->root
            && (*scan->only_moves)(event->xconfigure);
        scan->found = scan->found || (!moved && changes_windows(*event, scan->root, scan->mark));
        scan->state_changed = scan->state_changed || changes_state(*event, *scan->ours, scan->state);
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

    // How far around one of ours a compositing manager may draw its shadow
    // or glow: those pixels are the screen's, not the desktop's.
    constexpr std::int64_t shadow_margin = 48;

    RootArea grown(RootArea const& area, std::int64_t by)
    {
        return { area.x - by, area.y - by, area.width + 2 * by, area.height + 2 * by };
    }

    // The part of `area` inside `within` as a rectangle from `within`'s
    // corner; nothing when they do not meet.
    std::optional<XRectangle> inside(RootArea const& area, RootArea const& within)
    {
        auto part = overlap(area, within);
        if (part.width == 0)
            return std::nullopt;
        return rectangle_of(part, within.x, within.y);
    }

    // The last known desktop of each X screen (and size) of the process, as
    // its last session left it, so that a session that starts with ours
    // already over the desktop shows what was seen there before. Each is a
    // pixmap of the process's shared connection, which outlives the
    // sessions: a session copies its own picture into it and out of it on
    // the server, no pixel passing through this process, so that no frame
    // waits for the whole screen's pixels to be read back or sent.
    struct HandedOn {
        ::Pixmap pixmap;
        bool filled; // a session's picture is in it, the copy taken by the server
    };
    std::mutex seen_mutex;
    std::map<std::string, HandedOn> seen_pictures;

    // Frees a pixmap of ours and the picture made on it.
    void free_pixmap(::Display* display, ::Pixmap& pixmap, ::Picture& picture)
    {
        if (picture)
            XRenderFreePicture(display, picture);
        if (pixmap)
            XFreePixmap(display, pixmap);
        picture = 0;
        pixmap = 0;
    }

    // The bounding shape a window's server answered, its rectangles from
    // the window's origin at (`x`, `y`) of the root, as a region of the
    // root; nothing for a window shaped as its rectangle `outer` (border
    // included), as every window without a shape of its own answers.
    RegionPtr shape_region(
        xcb_shape_get_rectangles_reply_t* shape, std::int64_t x, std::int64_t y, RootArea const& outer)
    {
        if (!shape)
            return nullptr;
        std::vector<XRectangle> parts;
        auto const* rectangles = xcb_shape_get_rectangles_rectangles(shape);
        for (int r = 0; r < xcb_shape_get_rectangles_rectangles_length(shape); ++r)
            parts.push_back({ static_cast<short>(x + rectangles[r].x), static_cast<short>(y + rectangles[r].y),
                rectangles[r].width, rectangles[r].height });
        if (parts.size() == 1 && parts[0].x == outer.x && parts[0].y == outer.y && parts[0].width == outer.width
            && parts[0].height == outer.height)
            return nullptr;
        return region_of(parts);
    }

    std::string screen_key(::Display* display)
    {
        return std::string(DisplayString(display)) + "/" + std::to_string(DefaultScreen(display));
    }

    // The pixmap that hands the last known desktop of `display`'s screen, at
    // its size now, on between the sessions of the process; made on the
    // shared connection the first time. Nothing when it cannot be made, or
    // when this server does not know it (an earlier one on the same display
    // made it).
    std::pair<std::string, ::Pixmap> handed_on(::Display* display)
    {
        auto screen = DefaultScreen(display);
        auto width = DisplayWidth(display, screen);
        auto height = DisplayHeight(display, screen);
        auto key = screen_key(display) + "/" + std::to_string(width) + "x" + std::to_string(height);
        ::Pixmap pixmap = 0;
        {
            std::lock_guard lock(seen_mutex);
            if (auto found = seen_pictures.find(key); found != seen_pictures.end())
                pixmap = found->second.pixmap;
            else {
                auto shared = x11::shared_display();
                if (!shared || screen_key(shared->display) != screen_key(display))
                    return { key, 0 };
                auto* d = shared->display;
                pixmap = XCreatePixmap(d, RootWindow(d, screen), static_cast<unsigned>(width),
                    static_cast<unsigned>(height), static_cast<unsigned>(DefaultDepth(display, screen)));
                XSync(d, False);
                // Kept for the life of the process, as the connection is.
                seen_pictures.emplace(key, HandedOn { pixmap, false });
            }
        }
        auto* connection = XGetXCBConnection(display);
        auto geometry = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, pixmap), nullptr));
        if (!geometry || geometry->width != width || geometry->height != height)
            return { key, 0 };
        return { key, pixmap };
    }

    // Within a few levels: a compositing manager may dither what it paints.
    bool alike(std::uint32_t a, std::uint32_t b, int by = 8)
    {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > by)
                return false;
        return true;
    }

    // Where ours was found hidden when the windows were first read, the
    // desktop composed there may be one never seen, guessed from its row
    // (a background that shades off a little from it): a picture of ours
    // there, even faded far, lies farther off.
    constexpr int guessed_desktop = 24;


    // A compositing manager blends the edges of a window (rounded corners, a
    // frame's see-through border) with what lies beneath: only its inside is
    // compared.
    constexpr std::int64_t window_edge = 12;

    // More pixels than a pointer the server draws into the screen.
    constexpr std::size_t unexplained_pixels = 16;

    // The screen and the composed frame are compared at every other pixel
    // of every other row: a picture of ours worth telling is larger than
    // that, and a comparison of each pixel of a whole monitor in every frame
    // costs a busy machine's core the frames that follow.
    constexpr std::int64_t sample_step = 2;

    // The pixels of `image`, the frame of `area`, that are compared, row by row.
    std::vector<std::uint32_t> samples_of(RootArea const& area, std::span<std::byte const> image)
    {
        std::vector<std::uint32_t> samples;
        auto count = std::size_t(area.width) * std::size_t(area.height);
        if (image.size() < count * 4)
            return samples;
        auto const* pixels = reinterpret_cast<std::uint32_t const*>(image.data());
        samples.reserve(std::size_t((area.width + sample_step - 1) / sample_step)
            * std::size_t((area.height + sample_step - 1) / sample_step));
        for (std::int64_t y = 0; y < area.height; y += sample_step) {
            auto const* row = pixels + std::size_t(y) * std::size_t(area.width);
            for (std::int64_t x = 0; x < area.width; x += sample_step)
                samples.push_back(row[x]);
        }
        return samples;
    }

    // The first row or column of the samples at or after `from`, of an
    // area that starts at `start`.
    std::int64_t first_sampled(std::int64_t from, std::int64_t start)
    {
        auto offset = from - start;
        return start + (offset + sample_step - 1) / sample_step * sample_step;
    }

}

// How each pixel of an area is compared, row by row.
struct PixelMask {
    enum : std::uint8_t {
        none,     // not at all
        composed, // with the composed frame
        still,    // with the screen's previous frame
    };
    RootArea area;
    std::vector<std::uint8_t> on;
    explicit PixelMask(RootArea const& of)
        : area(of)
        , on(std::size_t(of.width) * std::size_t(of.height), none)
    {
    }
    void set(RootArea const& rectangle, std::uint8_t value)
    {
        auto part = overlap(rectangle, area);
        for (auto y = part.y; y < part.y + part.height && part.width > 0; ++y) {
            auto* row = on.data() + std::size_t(y - area.y) * std::size_t(area.width);
            std::fill(row + (part.x - area.x), row + (part.x - area.x + part.width), value);
        }
    }
    void clear(::Region region)
    {
        XRectangle box {};
        XClipBox(region, &box);
        set({ box.x, box.y, box.width, box.height }, none);
    }
};

RegionPtr region_of(std::span<XRectangle const> rectangles)
{
    RegionPtr region(XCreateRegion());
    for (auto rectangle : rectangles)
        XUnionRectWithRegion(&rectangle, region.get(), region.get());
    return region;
}

RegionPtr moved(::Region region, std::int64_t dx, std::int64_t dy)
{
    auto copy = region_of({});
    XUnionRegion(copy.get(), region, copy.get());
    XOffsetRegion(copy.get(), static_cast<int>(dx), static_cast<int>(dy));
    return copy;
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
    // Windows of other shapes than rectangles are composed with their shape
    // (Xlib then hands on the extension's events).
    if (XShapeQueryExtension(display, &event_base, &error_base))
        m_shape_event = event_base;
    m_mark = XInternAtom(display, "_ZEVRAT_EXCLUDE_FROM_CAPTURE", False);
    m_background_properties[0] = XInternAtom(display, "_XROOTPMAP_ID", False);
    m_background_properties[1] = XInternAtom(display, "ESETROOT_PMAP_ID", False);
    auto selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    m_manager_selection = XInternAtom(display, selection.c_str(), False);
    m_frame_extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    m_wm_state = XInternAtom(display, "WM_STATE", False);
    XSelectInput(display, m_root, SubstructureNotifyMask | PropertyChangeMask);
    XGCValues values {};
    values.graphics_exposures = False;
    m_gc = XCreateGC(display, m_root, GCGraphicsExposures, &values);
    std::tie(m_handed_key, m_handed) = handed_on(display);
}

OwnWindowExclusion::~OwnWindowExclusion()
{
    if (m_redirected)
        unredirect();
    free_frame();
    free_seen();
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
    if (event.type == ConfigureNotify && event.xany.window == m_root && only_moves(event.xconfigure))
        moved_in_place(event.xconfigure);
    else if (changes_windows(event, m_root, m_mark) || (m_shape_event >= 0 && event.type == m_shape_event + ShapeNotify))
        m_stale = true;
    if (m_managed && changes_state(event, m_marked, m_wm_state))
        start_animation();
    if (event.type == m_damage_event + XDamageNotify) {
        auto const& drawn = reinterpret_cast<XDamageNotifyEvent const&>(event);
        if (drawn.drawable == m_root) {
            painted(drawn.area);
        } else
            drawn_again(drawn);
    }
}

// The screen was painted there. A painting that followed ours' leaving too
// closely may have been asked for before its manager knew, and does not count.
// A painting alone does not end a place ours left: a manager that fades ours
// out paints its picture there again and again.
void OwnWindowExclusion::painted(XRectangle const& area)
{
    auto now = std::chrono::steady_clock::now();
    auto part = region_of({ &area, 1 });
    for (auto& left : m_left) {
        if (left.painted || now - left.since < std::chrono::milliseconds(100))
            continue;
        auto both = region_of({});
        XIntersectRegion(left.region.get(), part.get(), both.get());
        left.painted = XEmptyRegion(both.get()) == 0;
    }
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

// Makes `parts` (root coordinates) of the window at `index` its ghost, in
// place of any it had; false when they lie beyond its shape. The ghost's
// damage joins `damages`, whose first reports are to be dropped.
bool OwnWindowExclusion::add_ghost(std::size_t index, std::vector<RootArea> const& parts, std::set<::Damage>& damages)
{
    auto const& top = m_windows[index];
    forget_ghost(top.window);
    std::vector<XRectangle> covered;
    for (auto const& part : parts)
        covered.push_back(rectangle_of(part, top.outer.x, top.outer.y));
    auto ghosted = region_of(covered);
    clip_to_shape(top, ghosted.get(), top.outer.x, top.outer.y);
    if (XEmptyRegion(ghosted.get()))
        return false;
    Ghost ghost { std::move(ghosted), XDamageCreate(m_display, top.window, XDamageReportRawRectangles), top.border };
    damages.insert(ghost.damage);
    m_ghosts.emplace(top.window, std::move(ghost));
    return true;
}

// Makes the parts (root coordinates) `parts_of` gives for each window not
// ours its ghost, or forgets its ghost where it gives none; a window it
// gives nothing for keeps what it has.
void OwnWindowExclusion::make_ghosts(std::function<std::optional<std::vector<RootArea>>(std::size_t)> const& parts_of)
{
    std::vector<std::pair<std::size_t, std::vector<RootArea>>> exposed;
    std::set<::Damage> damages;
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        if (m_windows[i].marked)
            continue;
        auto parts = parts_of(i);
        if (!parts)
            continue;
        if (parts->empty()) {
            forget_ghost(m_windows[i].window);
            continue;
        }
        if (add_ghost(i, *parts, damages))
            exposed.emplace_back(i, std::move(*parts));
    }
    if (damages.empty())
        return;
    drop_damage(damages);
    for (auto const& [index, parts] : exposed)
        for (auto const& part : parts)
            expose(m_windows[index], part);
    XFlush(m_display);
}

// Just redirected: each window's pixmap began as a copy of the screen, the
// marked windows stacked above it included.
void OwnWindowExclusion::add_ghosts()
{
    make_ghosts([&](std::size_t i) -> std::optional<std::vector<RootArea>> {
        std::vector<RootArea> parts;
        for (std::size_t j = i + 1; j < m_windows.size(); ++j)
            if (m_windows[j].marked)
                if (auto part = overlap(m_windows[i].outer, m_windows[j].outer); part.width > 0)
                    parts.push_back(part);
        return parts;
    });
}

// The server fills the pixmap of a window that is mapped, or grows, with
// what the screen shows there, ours included wherever ours lies (under a
// compositing manager with the shadow it draws), whether that window lies
// above ours or below.
void OwnWindowExclusion::add_fresh_ghosts(std::map<::Window, RootArea> const& before)
{
    make_ghosts([&](std::size_t i) -> std::optional<std::vector<RootArea>> {
        auto const& top = m_windows[i];
        if (auto was = before.find(top.window);
            was != before.end() && was->second.width >= top.outer.width && was->second.height >= top.outer.height)
            return std::nullopt;
        std::vector<RootArea> parts;
        for (auto const& other : m_windows)
            if (other.marked)
                if (auto part = overlap(top.outer, kept_out(other.outer)); part.width > 0)
                    parts.push_back(part);
        if (parts.empty())
            return std::nullopt;
        return parts;
    });
}

void OwnWindowExclusion::start_animation()
{
    m_animation_since = std::chrono::steady_clock::now();
    m_explained_since.reset();
    m_explained_frames = 0;
    m_composed.clear();
    m_screen.clear();
}

// The screen shows the last picture its manager painted: a manager that was
// given no time by the machine shows a picture of ours mid-animation for as
// long as it paints nothing, whatever time passed. The animation is taken to
// be over only once the screen showed nothing the composed frames did not,
// in three frames in a row over 200 ms, or after 10 s (a desktop that
// changed beneath ours meanwhile).
bool OwnWindowExclusion::animating(std::chrono::steady_clock::time_point now) const
{
    if (!m_animation_since)
        return false;
    auto since = now - *m_animation_since;
    if (since < std::chrono::seconds(1))
        return true;
    if (since >= std::chrono::seconds(10))
        return false;
    return !m_explained_since || m_explained_frames < 3 || now - *m_explained_since < std::chrono::milliseconds(200);
}

// A compositing manager's own windows over the whole screen (its overlay,
// a guard window beneath the others) draw nothing the screen shows.
bool OwnWindowExclusion::covers_the_screen(TopLevel const& top) const
{
    auto screen = DefaultScreen(m_display);
    return top.outer.x <= 0 && top.outer.y <= 0 && top.outer.x + top.outer.width >= DisplayWidth(m_display, screen)
        && top.outer.y + top.outer.height >= DisplayHeight(m_display, screen);
}

// Where the frame is composed over a place ours left, the screen shows it
// without ours once it shows what the composition does: the other windows'
// insides and the bare desktop (not the edges and shadows of the other
// windows, which a manager draws as it likes, nor where ours lies now).
void OwnWindowExclusion::sample_left(RootArea const& area, std::span<std::byte const> image)
{
    auto count = std::size_t(area.width) * std::size_t(area.height);
    for (auto& left : m_left) {
        left.screen.clear();
        left.sampled = {};
        if (image.size() < count * 4)
            continue;
        XRectangle box {};
        XClipBox(left.region.get(), &box);
        auto part = overlap({ box.x, box.y, box.width, box.height }, area);
        if (part.width == 0)
            continue;
        left.sampled = part;
        auto const* pixels = reinterpret_cast<std::uint32_t const*>(image.data());
        for (auto y = first_sampled(part.y, area.y); y < part.y + part.height; y += sample_step)
            for (auto x = first_sampled(part.x, area.x); x < part.x + part.width; x += sample_step)
                left.screen.push_back(pixels[std::size_t(y - area.y) * std::size_t(area.width) + std::size_t(x - area.x)]);
    }
}

void OwnWindowExclusion::seen_without_ours(RootArea const& area, std::span<std::byte const> image)
{
    auto now = std::chrono::steady_clock::now();
    auto const* pixels = reinterpret_cast<std::uint32_t const*>(image.data());
    for (auto& left : m_left) {
        if (left.screen.empty())
            continue;
        auto const& part = left.sampled;
        auto compared = compared_with_composition(part, PixelMask::none);
        std::size_t odd = 0;
        std::size_t j = 0;
        for (auto y = first_sampled(part.y, area.y); y < part.y + part.height; y += sample_step)
            for (auto x = first_sampled(part.x, area.x); x < part.x + part.width && j < left.screen.size();
                 x += sample_step, ++j) {
                auto on = compared.on[std::size_t(y - part.y) * std::size_t(part.width) + std::size_t(x - part.x)];
                auto composed = pixels[std::size_t(y - area.y) * std::size_t(area.width) + std::size_t(x - area.x)];
                if (on == PixelMask::composed
                    && !alike(left.screen[j], composed, left.hidden_before ? guessed_desktop : 8))
                    ++odd;
            }
        left.screen.clear();
        if (odd * std::size_t(sample_step * sample_step) > unexplained_pixels || !left.painted) {
            left.explained_since.reset();
            left.explained_frames = 0;
            continue;
        }
        if (!left.explained_since)
            left.explained_since = now;
        ++left.explained_frames;
    }
    // Over once, at least a second after ours left (at once for one found
    // hidden), the screen was painted there and then showed it as composed
    // in three frames in a row over 200 ms: a manager that fades ours out,
    // or that the machine gives no time, shows a picture of ours there until
    // then.
    std::erase_if(m_left, [&](Left const& left) {
        return (left.hidden_before || now - left.since >= std::chrono::seconds(1)) && left.explained_frames >= 3
            && now - *left.explained_since >= std::chrono::milliseconds(200);
    });
}

bool OwnWindowExclusion::may_show_ours(std::chrono::steady_clock::time_point now) const
{
    return !m_left_out.empty() || animating(now)
        || std::any_of(m_windows.begin(), m_windows.end(), [](TopLevel const& top) { return top.marked; });
}

PixelMask OwnWindowExclusion::compared_with_composition(RootArea const& area, std::uint8_t edges) const
{
    PixelMask compared(area);
    compared.set(area, PixelMask::composed);
    for (auto const& top : m_windows) {
        if (top.marked) {
            if (!top.iconic)
                compared.set(kept_out(top.outer), PixelMask::none);
            continue;
        }
        if (covers_the_screen(top))
            continue;
        compared.set(grown(top.visible, shadow_margin), edges);
        compared.set(grown(top.visible, -window_edge), PixelMask::composed);
    }
    for (auto const& [window, ghost] : m_ghosts)
        for (auto const& top : m_windows)
            if (top.window == window) {
                auto part = moved(ghost.region.get(), top.outer.x, top.outer.y);
                compared.clear(part.get());
            }
    if (m_unseen && !m_unseen_filled)
        compared.clear(m_unseen.get());
    return compared;
}

bool OwnWindowExclusion::unexplained(
    RootArea const& area, std::span<std::uint32_t const> screen, std::span<std::uint32_t const> composed) const
{
    // The other windows' insides and the bare desktop, bottom to top, are
    // compared with the composed frame. Each window's edges and shadow,
    // which the composed frame does not show as the manager draws them,
    // must only stay as they were where the composed frame did: a picture
    // of ours moving across them changes them. Where ours is shown the
    // composed frame shows what lies beneath it.
    auto compared = compared_with_composition(area, PixelMask::still);
    // A pixel of a window that changes between two frames may be caught
    // before or after its change.
    bool previous = m_composed_area == area && m_composed.size() == composed.size()
        && m_screen.size() == composed.size();
    if (screen.size() != composed.size())
        return true;
    auto const per_sample = std::size_t(sample_step * sample_step);
    auto const row_samples = std::size_t((area.width + sample_step - 1) / sample_step);
    // Most of a frame's samples are the composed ones exactly, as they were:
    // only the others are looked up in the mask, and the first pixels past
    // the bound tell.
    auto same = [](std::uint32_t a, std::uint32_t b) { return ((a ^ b) & 0xFFFFFF) == 0; };
    std::size_t odd = 0;
    std::size_t j = 0;
    for (std::int64_t y = 0; y < area.height; y += sample_step)
        for (std::int64_t x = 0; x < area.width && j < composed.size(); x += sample_step, ++j) {
            if (same(screen[j], composed[j]) && (!previous || same(screen[j], m_screen[j])))
                continue;
            auto on = compared.on[std::size_t(y) * std::size_t(area.width) + std::size_t(x)];
            bool steady = !previous || m_composed[j] == composed[j];
            if (on == PixelMask::composed && steady && !alike(screen[j], composed[j]))
                ++odd;
            else if (on == PixelMask::still && previous && steady && !alike(screen[j], m_screen[j]))
                ++odd;
            if (odd * per_sample > unexplained_pixels)
                return true;
        }
    // Where ours is shown and nothing lies over it, the screen shows it as
    // its pixmap holds it (once a restoring animation is done).
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        auto const& top = m_windows[i];
        if (!top.marked || top.iconic)
            continue;
        auto inner = overlap(grown(top.visible, -window_edge), area);
        if (inner.width <= 0 || inner.height <= 0)
            continue;
        // Its middle tells a picture of it drawn elsewhere or smaller, and
        // costs little to read each frame.
        auto side = std::int64_t { 96 };
        inner = overlap(inner, { inner.x + (inner.width - side) / 2, inner.y + (inner.height - side) / 2, side, side });
        PixelMask shown(inner);
        shown.set(inner, PixelMask::composed);
        for (auto j = i + 1; j < m_windows.size(); ++j)
            if (!covers_the_screen(m_windows[j]))
                shown.set(grown(m_windows[j].visible, shadow_margin), PixelMask::none);
        auto pixmap = XCompositeNameWindowPixmap(m_display, top.window);
        std::unique_ptr<XImage, int (*)(XImage*)> picture(XGetImage(m_display, pixmap,
                                                               static_cast<int>(inner.x - top.outer.x),
                                                               static_cast<int>(inner.y - top.outer.y),
                                                               static_cast<unsigned>(inner.width),
                                                               static_cast<unsigned>(inner.height), AllPlanes, ZPixmap),
            [](XImage* image) { return XDestroyImage(image); });
        XFreePixmap(m_display, pixmap);
        if (!picture || picture->bits_per_pixel != 32)
            return true; // gone or unknown: not shown as it must be
        odd = 0;
        for (auto y = first_sampled(inner.y, area.y); y < inner.y + inner.height; y += sample_step) {
            auto const* row = reinterpret_cast<std::uint32_t const*>(
                picture->data + std::size_t(y - inner.y) * std::size_t(picture->bytes_per_line));
            for (auto x = first_sampled(inner.x, area.x); x < inner.x + inner.width; x += sample_step) {
                auto at = std::size_t((y - area.y) / sample_step) * row_samples + std::size_t((x - area.x) / sample_step);
                auto own = row[x - inner.x];
                // Parts of a frame it draws see-through blend with the screen.
                if (top.depth == 32 && (own >> 24) != 0xFF)
                    continue;
                auto in_inner = std::size_t(y - inner.y) * std::size_t(inner.width) + std::size_t(x - inner.x);
                if (shown.on[in_inner] && !alike(screen[at], own))
                    ++odd;
            }
        }
        if (odd * per_sample > unexplained_pixels)
            return true;
    }
    return false;
}

bool OwnWindowExclusion::queued_changes()
{
    if (!m_available)
        return false;
    XEventsQueued(m_display, QueuedAfterReading);
    std::function<bool(XConfigureEvent const&)> const moves = [this](XConfigureEvent const& event) {
        return only_moves(event);
    };
    ChangeScan scan { m_root, m_mark, false, &m_marked, m_wm_state, false, &moves };
    XEvent unused;
    XCheckIfEvent(m_display, &unused, &note_change, reinterpret_cast<XPointer>(&scan));
    m_stale = m_stale || scan.found;
    if (scan.state_changed && m_managed) {
        start_animation();
        m_animation_new = true;
    }
    return scan.found || scan.state_changed;
}

// Another program's window moved or restacked, as one that is dragged or
// animated is many times a second, changes neither which windows are ours
// nor where ours lie: the set is not read again for it (each reading grabs
// the server and asks for every window of the tree). A window that changed
// its size or border is read again, its pixmap made anew.
bool OwnWindowExclusion::only_moves(XConfigureEvent const& event) const
{
    if (m_stale || m_marked.contains(event.window) || m_were_ours.contains(event.window))
        return false;
    if (std::ranges::find(m_stack, event.window) == m_stack.end()
        || (event.above != None && std::ranges::find(m_stack, event.above) == m_stack.end()))
        return false;
    auto top = std::ranges::find(m_windows, event.window, &TopLevel::window);
    if (top == m_windows.end())
        return true; // not viewable: its place is read when it is mapped
    std::int64_t border = event.border_width;
    return !top->marked && top->border == border && top->outer.width == event.width + 2 * border
        && top->outer.height == event.height + 2 * border;
}

void OwnWindowExclusion::moved_in_place(XConfigureEvent const& event)
{
    std::erase(m_stack, event.window);
    auto below = event.above == None ? m_stack.begin() : std::ranges::find(m_stack, event.above) + 1;
    m_stack.insert(below, event.window);
    auto top = std::ranges::find(m_windows, event.window, &TopLevel::window);
    if (top == m_windows.end())
        return;
    auto dx = std::int64_t { event.x } - top->outer.x;
    auto dy = std::int64_t { event.y } - top->outer.y;
    for (auto* area : { &top->outer, &top->visible }) {
        area->x += dx;
        area->y += dy;
    }
    for (auto& inferior : top->inferiors) {
        inferior.inside.x += dx;
        inferior.inside.y += dy;
    }
    if (top->shape)
        top->shape.reset(moved(top->shape.get(), dx, dy).release(), RegionDestroy {});
    std::map<::Window, std::size_t> order;
    for (std::size_t i = 0; i < m_stack.size(); ++i)
        order.emplace(m_stack[i], i);
    std::ranges::stable_sort(m_windows, {}, [&](TopLevel const& one) { return order[one.window]; });
}

bool OwnWindowExclusion::read_was_clean(RootArea const& area)
{
    if (!queued_changes())
        return true;
    auto animation = m_animation_since;
    if (m_stale)
        refresh();
    bool animation_new = std::exchange(m_animation_new, false) || m_animation_since != animation;
    // A frame composed whole took nothing from the root: it is clean unless
    // a window drawn in it was found ours since (a window manager's frame
    // that took in our client).
    if (m_composed_whole)
        return std::none_of(m_windows.begin(), m_windows.end(),
            [&](TopLevel const& top) { return top.marked && m_drawn.contains(top.window); });
    // The manager may have drawn its first picture of the animation in it.
    // The frame read again is composed whole, so that windows that keep
    // changing drop no frame.
    bool clean = !animation_new && std::all_of(m_windows.begin(), m_windows.end(), [&](TopLevel const& top) {
        if (!top.marked || !kept_out(top.outer).intersects(area))
            return true;
        auto left_out = m_left_out.find(top.window);
        return left_out != m_left_out.end() && left_out->second == top.outer;
    });
    m_whole_next = !clean;
    return clean;
}

bool OwnWindowExclusion::composes(RootArea const& area)
{
    if (!m_available)
        return false;
    if (m_stale)
        refresh();
    // The redirection ends only once ours have been gone a while: one of
    // ours hidden and shown again, or passing between a window manager's
    // windows, keeps the pixmaps beneath current.
    auto now = std::chrono::steady_clock::now();
    bool animation = animating(now);
    if (!animation)
        m_animation_since.reset();
    // A place ours left that this area does not show holds nothing of it;
    // one that the screen never showed as composed is given up after 10 s
    // (the desktop beneath changed meanwhile).
    std::erase_if(m_left, [&](Left const& left) {
        XRectangle box {};
        XClipBox(left.region.get(), &box);
        return !area.intersects({ box.x, box.y, box.width, box.height })
            || now - left.since >= std::chrono::seconds(10);
    });
    bool ours = m_ours_exist || animation || !m_left.empty();
    if (ours)
        m_ours_seen = now;
    if (ours && !m_redirected)
        redirect();
    else if (!ours && m_redirected && now - m_ours_seen > std::chrono::seconds(1))
        unredirect();
    // One of ours across the area's edge, or just beyond it, is left out as
    // one inside: a compositing manager draws its shadow into the area, and
    // may show it there before the window is moved (mutter, marco).
    m_left_out.clear();
    for (auto const& top : m_windows)
        if (top.marked && kept_out(top.outer).intersects(area))
            m_left_out.emplace(top.window, top.outer);
    m_composed_whole = false;
    return m_redirected && (m_ours_exist || !m_left.empty() || animation || m_whole_next);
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
    std::map<::Window, RootArea> before;
    std::map<::Window, RootArea> ours_before;
    for (auto const& top : m_windows)
        (top.marked ? ours_before : before).emplace(top.window, top.outer);
    auto were_ours = region_of({});
    for (auto const& top : m_windows)
        if (top.marked) {
            auto one = region_of(std::array { rectangle_of(kept_out(top.outer), 0, 0) });
            XUnionRegion(were_ours.get(), one.get(), were_ours.get());
        }
    // Once the tree is read: where ours lay before and lie no more.
    // Where ours hidden before the first reading lie: the screen may show
    // them without a paint to come (hidden long since).
    struct NoteLeft {
        OwnWindowExclusion& exclusion;
        RegionPtr region;
        RegionPtr hidden = region_of({});
        ~NoteLeft()
        {
            for (auto* part : { &region, &hidden }) {
                for (auto const& top : exclusion.m_windows)
                    if (top.marked) {
                        auto one = region_of(std::array { rectangle_of(exclusion.kept_out(top.outer), 0, 0) });
                        XSubtractRegion(part->get(), one.get(), part->get());
                    }
                if (!XEmptyRegion(part->get()))
                    exclusion.m_left.push_back(
                        { std::move(*part), std::chrono::steady_clock::now(), part == &hidden, part == &hidden });
            }
        }
    } left { *this, std::move(were_ours) };
    m_windows.clear();
    m_stack.clear();
    m_marked.clear();
    m_ours_exist = false;
    m_managed = compositing_manager();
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
        xcb_get_property_cookie_t extents;
        xcb_get_property_cookie_t state;
        std::optional<xcb_shape_get_rectangles_cookie_t> shape;
    };
    std::vector<Pending> level;
    auto const* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        level.push_back({ children[i], -1, 0, 0 });
        m_stack.push_back(children[i]);
    }
    std::set<xcb_window_t> watched;
    // What the shaped windows below a top-level leave out of it.
    std::map<std::size_t, RegionPtr> beyond_shapes;
    while (!level.empty()) {
        std::vector<Asked> asked;
        asked.reserve(level.size());
        for (auto const& pending : level) {
            // Beneath a compositing manager a window's client shows only
            // within its own shape, inside its frame too.
            bool shapes = m_shape_event >= 0 && (pending.top < 0 || m_managed);
            if (shapes && !m_watched.contains(pending.window))
                xcb_shape_select_input(m_connection, pending.window, 1);
            watch(pending.window, watched);
            asked.push_back({ xcb_get_window_attributes(m_connection, pending.window),
                xcb_get_geometry(m_connection, pending.window),
                xcb_get_property(m_connection, 0, pending.window, static_cast<xcb_atom_t>(m_mark), XCB_ATOM_ANY, 0, 1),
                xcb_query_tree(m_connection, pending.window),
                xcb_get_property(m_connection, 0, pending.window, static_cast<xcb_atom_t>(m_frame_extents),
                    XCB_ATOM_CARDINAL, 0, 4),
                xcb_get_property(m_connection, 0, pending.window, static_cast<xcb_atom_t>(m_wm_state), XCB_ATOM_ANY, 0, 1) });
            if (shapes)
                asked.back().shape = xcb_shape_get_rectangles(m_connection, pending.window, XCB_SHAPE_SK_BOUNDING);
        }
        std::vector<Pending> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto const& pending = level[i];
            auto attributes = reply(xcb_get_window_attributes_reply(m_connection, asked[i].attributes, nullptr));
            auto geometry = reply(xcb_get_geometry_reply(m_connection, asked[i].geometry, nullptr));
            auto mark = reply(xcb_get_property_reply(m_connection, asked[i].mark, nullptr));
            auto inner = reply(xcb_query_tree_reply(m_connection, asked[i].tree, nullptr));
            auto extents = reply(xcb_get_property_reply(m_connection, asked[i].extents, nullptr));
            auto state = reply(xcb_get_property_reply(m_connection, asked[i].state, nullptr));
            // WM_STATE's first field: 3 for a minimized client.
            bool iconic = state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4
                && *static_cast<std::uint32_t const*>(xcb_get_property_value(state.get())) == 3;
            Reply<xcb_shape_get_rectangles_reply_t> shape { nullptr, &std::free };
            if (asked[i].shape)
                shape.reset(xcb_shape_get_rectangles_reply(m_connection, *asked[i].shape, nullptr));
            if (!attributes || !geometry)
                continue; // gone meanwhile
            bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            bool output = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            bool marked = mark && mark->type != XCB_ATOM_NONE;
            std::int64_t border = geometry->border_width;
            auto x = pending.x + geometry->x + border;
            auto y = pending.y + geometry->y + border;
            auto top = pending.top;
            if (marked)
                m_marked.insert(pending.window);
            if (top < 0) {
                m_ours_exist = m_ours_exist || marked;
                // One of ours hidden before the set was first read (a window
                // manager gives a hidden client back to the root, where it
                // was shown): a compositing manager may be fading it out, or
                // show it on, with its frame and shadow, for as long as the
                // machine gives it no time.
                // (A window a window manager never managed, never shown, has
                // neither the state nor the frame extents it names.)
                bool was_managed = (state && state->type != XCB_ATOM_NONE) || (extents && extents->type != XCB_ATOM_NONE);
                if (marked && !viewable && output && !m_read && m_managed && was_managed) {
                    RootArea shown { geometry->x, geometry->y, geometry->width + 2 * border,
                        geometry->height + 2 * border };
                    auto one = region_of(std::array { rectangle_of(grown(shown, 2 * shadow_margin), 0, 0) });
                    XUnionRegion(left.hidden.get(), one.get(), left.hidden.get());
                }
                if (!viewable || !output)
                    continue;
                RootArea outer { geometry->x, geometry->y, geometry->width + 2 * border,
                    geometry->height + 2 * border };
                m_windows.push_back(
                    { pending.window, outer, border, attributes->visual, geometry->depth, marked, {}, outer });
                top = static_cast<std::ptrdiff_t>(m_windows.size()) - 1;
                if (auto region = shape_region(shape.get(), x, y, outer))
                    m_windows.back().shape.reset(region.release(), RegionDestroy {});
                m_windows.back().iconic = marked && iconic;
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
                    owner.iconic = iconic;
                    owner.inferiors.clear();
                    m_ours_exist = true;
                    continue;
                }
                if (output && viewable)
                    owner.inferiors.push_back(
                        { pending.window, { x, y, geometry->width, geometry->height }, geometry->depth });
                RootArea inferior_outer { x - border, y - border, geometry->width + 2 * border,
                    geometry->height + 2 * border };
                if (viewable)
                    if (auto region = shape_region(shape.get(), x, y, inferior_outer)) {
                        auto beyond = region_of(std::array { rectangle_of(inferior_outer, 0, 0) });
                        XSubtractRegion(beyond.get(), region.get(), beyond.get());
                        auto& cut = beyond_shapes[static_cast<std::size_t>(top)];
                        if (!cut)
                            cut = region_of({});
                        XUnionRegion(cut.get(), beyond.get(), cut.get());
                    }
                // The client names the frame's extents around it (left,
                // right, top, bottom).
                if (m_managed && viewable && extents && extents->format == 32
                    && xcb_get_property_value_length(extents.get()) >= 16) {
                    auto const* sides = static_cast<std::uint32_t const*>(xcb_get_property_value(extents.get()));
                    RootArea framed { x - std::int64_t { sides[0] }, y - std::int64_t { sides[2] },
                        geometry->width + std::int64_t { sides[0] } + sides[1],
                        geometry->height + std::int64_t { sides[2] } + sides[3] };
                    if (auto part = overlap(owner.outer, framed); part.width > 0)
                        owner.visible = part;
                }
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
    // A window manager's frame whose client of ours was destroyed holds that
    // client's last picture (in its pixmap, and on the screen while the
    // manager closes it): it stays ours for as long as it is mapped.
    std::set<::Window> still_ours;
    for (auto& top : m_windows) {
        if (!top.marked && m_were_ours.contains(top.window)) {
            top.marked = true;
            top.inferiors.clear();
            m_ours_exist = true;
        }
        if (top.marked)
            still_ours.insert(top.window);
    }
    m_were_ours = std::move(still_ours);
    for (auto& [index, cut] : beyond_shapes) {
        auto& top = m_windows[index];
        if (top.marked)
            continue;
        auto shown = region_of(std::array { rectangle_of(top.outer, 0, 0) });
        if (top.shape)
            XIntersectRegion(shown.get(), top.shape.get(), shown.get());
        XSubtractRegion(shown.get(), cut.get(), shown.get());
        top.shape.reset(shown.release(), RegionDestroy {});
    }
    // A compositing manager animates ours as it comes and goes, or as its
    // size changes (maximized, restored).
    std::map<::Window, RootArea> ours_now;
    for (auto const& top : m_windows)
        if (top.marked)
            ours_now.emplace(top.window, top.outer);
    auto same_size = [](auto const& a, auto const& b) {
        return a.first == b.first && a.second.width == b.second.width && a.second.height == b.second.height;
    };
    if (m_managed && m_read && !std::ranges::equal(ours_before, ours_now, same_size))
        start_animation();
    m_read = true;
    if (m_redirected)
        add_fresh_ghosts(before);
    std::vector<::Window> gone;
    for (auto const& [window, ghost] : m_ghosts)
        if (std::none_of(m_windows.begin(), m_windows.end(), [&](TopLevel const& t) { return t.window == window; }))
            gone.push_back(window);
    for (auto window : gone)
        forget_ghost(window);
}

void OwnWindowExclusion::clip_to_shape(TopLevel const& top, ::Region region, std::int64_t x, std::int64_t y) const
{
    if (!top.shape)
        return;
    auto shape = moved(top.shape.get(), -x, -y);
    XIntersectRegion(region, shape.get(), region);
}

RootArea OwnWindowExclusion::kept_out(RootArea const& outer) const
{
    return m_managed ? grown(outer, shadow_margin) : outer;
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
    free_seen();
    free_background();
    while (!m_ghosts.empty())
        forget_ghost(m_ghosts.begin()->first);
    m_left.clear();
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

void OwnWindowExclusion::prepare(RootArea const& area)
{
    if (!composes(area))
        return;
    if (!m_frame)
        make_frame(area);
    if (!m_seen)
        make_seen();
    XSync(m_display, False);
}

void OwnWindowExclusion::make_frame(RootArea const& area)
{
    auto screen = DefaultScreen(m_display);
    m_frame = XCreatePixmap(m_display, m_root, static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
        static_cast<unsigned>(DefaultDepth(m_display, screen)));
    m_frame_picture = XRenderCreatePicture(
        m_display, m_frame, XRenderFindVisualFormat(m_display, DefaultVisual(m_display, screen)), 0, nullptr);
    m_frame_area = area;
    m_frame_fresh = true;
}

void OwnWindowExclusion::free_frame()
{
    free_pixmap(m_display, m_frame, m_frame_picture);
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

// The picture of the last known desktop starts as the last session of the
// process left it, else as the desktop's background.
void OwnWindowExclusion::make_seen()
{
    auto screen = DefaultScreen(m_display);
    auto width = DisplayWidth(m_display, screen);
    auto height = DisplayHeight(m_display, screen);
    auto depth = DefaultDepth(m_display, screen);
    m_seen = XCreatePixmap(m_display, m_root, static_cast<unsigned>(width), static_cast<unsigned>(height),
        static_cast<unsigned>(depth));
    m_seen_picture = XRenderCreatePicture(
        m_display, m_seen, XRenderFindVisualFormat(m_display, DefaultVisual(m_display, screen)), 0, nullptr);
    m_seen_published = std::chrono::steady_clock::now();
    bool handed = false;
    if (m_handed) {
        std::lock_guard lock(seen_mutex);
        auto found = seen_pictures.find(m_handed_key);
        handed = found != seen_pictures.end() && found->second.filled;
    }
    if (handed) {
        XSetClipMask(m_display, m_gc, None);
        XCopyArea(m_display, m_handed, m_seen, m_gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
            0, 0);
        return;
    }
    if (m_background_stale)
        read_background();
    if (m_background_picture) {
        m_background_unchecked = compositing_manager();
        XRenderComposite(m_display, PictOpSrc, m_background_picture, 0, m_seen_picture, 0, 0, 0, 0, 0, 0,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else {
        XRectangle const all { 0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height) };
        m_unseen = region_of({ &all, 1 });
        XRenderColor const black { 0, 0, 0, 0xFFFF };
        XRenderFillRectangle(m_display, PictOpSrc, m_seen_picture, &black, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
    }
}

PixelMask OwnWindowExclusion::bare_desktop(RootArea const& area) const
{
    PixelMask bare(area);
    bare.set(area, PixelMask::composed);
    for (auto const& top : m_windows)
        if (top.marked || !covers_the_screen(top))
            bare.set(grown(top.marked ? kept_out(top.outer) : top.visible, shadow_margin), PixelMask::none);
    for (auto const& left : m_left)
        bare.clear(left.region.get());
    return bare;
}

void OwnWindowExclusion::check_background(RootArea const& area, std::span<std::byte const> image)
{
    auto width = std::size_t(area.width);
    if (image.size() < width * std::size_t(area.height) * 4)
        return;
    auto bare = bare_desktop(area);
    auto destroy = [](XImage* picture) { XDestroyImage(picture); };
    std::unique_ptr<XImage, decltype(destroy)> seen(XGetImage(m_display, m_seen, static_cast<int>(area.x),
        static_cast<int>(area.y), static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes,
        ZPixmap));
    if (!seen || seen->bits_per_pixel != 32)
        return;
    auto const* pixels = reinterpret_cast<std::uint32_t const*>(image.data());
    std::size_t compared = 0;
    std::size_t differ = 0;
    // Every eighth pixel of every eighth row tells a background of its own.
    for (std::size_t y = 0; y < std::size_t(area.height); y += 8) {
        auto const* row = reinterpret_cast<std::uint32_t const*>(seen->data + y * std::size_t(seen->bytes_per_line));
        for (std::size_t x = 0; x < width; x += 8) {
            if (bare.on[y * width + x] == PixelMask::none)
                continue;
            ++compared;
            if (!alike(pixels[y * width + x], row[x]))
                ++differ;
        }
    }
    if (compared == 0)
        return; // no bare desktop in this frame
    m_background_unchecked = false;
    if (differ * 20 <= compared)
        return;
    ZV_DEBUG(exclusion_target, "The compositing manager paints a desktop of its own over the root's background on {}",
        m_name);
    auto screen = DefaultScreen(m_display);
    XRectangle const all { 0, 0, static_cast<unsigned short>(DisplayWidth(m_display, screen)),
        static_cast<unsigned short>(DisplayHeight(m_display, screen)) };
    m_unseen = region_of({ &all, 1 });
    m_unseen_filled = false;
}

void OwnWindowExclusion::fill_unseen(RootArea const& area, std::span<std::byte const> image)
{
    auto width = std::size_t(area.width);
    auto height = std::size_t(area.height);
    if (image.size() < width * height * 4)
        return;
    auto bare = bare_desktop(area);
    // Each pixel takes the nearest bare pixel of its row, a row without any
    // the nearest row that has: a desktop of one colour, or one that shades
    // from top to bottom, shows so.
    auto const* pixels = reinterpret_cast<std::uint32_t const*>(image.data());
    std::vector<std::uint32_t> filled(width * height);
    std::vector<bool> row_bare(height, false);
    std::vector<std::size_t> distance(width);
    for (std::size_t y = 0; y < height; ++y) {
        auto const* row = pixels + y * width;
        auto const* on = bare.on.data() + y * width;
        auto* out = filled.data() + y * width;
        if (std::none_of(on, on + width, [](std::uint8_t value) { return value != PixelMask::none; }))
            continue;
        row_bare[y] = true;
        // From the left, then from the right where that is nearer.
        auto const far = width + 1;
        std::size_t since = far;
        for (std::size_t x = 0; x < width; ++x) {
            since = on[x] ? 0 : since < far ? since + 1 : far;
            out[x] = on[x] ? row[x] : since < far ? out[x - 1] : 0;
            distance[x] = since;
        }
        since = far;
        for (std::size_t x = width; x-- > 0;) {
            since = on[x] ? 0 : since < far ? since + 1 : far;
            if (since < distance[x])
                out[x] = out[x + 1];
        }
    }
    if (std::find(row_bare.begin(), row_bare.end(), true) == row_bare.end())
        return;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < height; ++i) {
            auto y = pass == 0 ? i : height - 1 - i;
            auto from = pass == 0 ? y - 1 : y + 1;
            if (row_bare[y] || from >= height || !row_bare[from])
                continue;
            std::copy_n(filled.data() + from * width, width, filled.data() + y * width);
            row_bare[y] = true;
        }
    m_unseen_filled = true;
    auto screen = DefaultScreen(m_display);
    auto* picture = XCreateImage(m_display, DefaultVisual(m_display, screen),
        static_cast<unsigned>(DefaultDepth(m_display, screen)), ZPixmap, 0, reinterpret_cast<char*>(filled.data()),
        static_cast<unsigned>(width), static_cast<unsigned>(height), 32, static_cast<int>(width * 4));
    if (!picture)
        return;
    XSetRegion(m_display, m_gc, m_unseen.get());
    XPutImage(m_display, m_seen, m_gc, picture, 0, 0, static_cast<int>(area.x), static_cast<int>(area.y),
        static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetClipMask(m_display, m_gc, None);
    picture->data = nullptr; // the vector's
    XDestroyImage(picture);
}

void OwnWindowExclusion::publish_seen()
{
    if (!m_seen || !m_handed)
        return;
    m_seen_published = std::chrono::steady_clock::now();
    auto screen = DefaultScreen(m_display);
    XSetClipMask(m_display, m_gc, None);
    XCopyArea(m_display, m_seen, m_handed, m_gc, 0, 0, static_cast<unsigned>(DisplayWidth(m_display, screen)),
        static_cast<unsigned>(DisplayHeight(m_display, screen)), 0, 0);
    m_handed_sent = true;
}

void OwnWindowExclusion::handed_taken()
{
    if (!std::exchange(m_handed_sent, false))
        return;
    std::lock_guard lock(seen_mutex);
    if (auto found = seen_pictures.find(m_handed_key); found != seen_pictures.end())
        found->second.filled = true;
}

void OwnWindowExclusion::free_seen()
{
    publish_seen();
    if (m_handed_sent) {
        XSync(m_display, False);
        handed_taken();
    }
    m_unseen.reset();
    m_unseen_filled = false;
    m_background_unchecked = false;
    free_pixmap(m_display, m_seen, m_seen_picture);
}

// The image holds the screen's own pixels, read from the root (the server
// leaves a cursor it draws itself out of such a read, which it does not of a
// copy between drawables). In the rectangles of ours each window is drawn
// only where no opaque window above it lies, the last known desktop only
// where no window does: every pixel of those rectangles is written about
// once. Where a window still holds a ghost, nothing at or below it is drawn,
// and the frame keeps what it showed there last. The rows that hold those
// are made whole in the frame's pixmap and read back over the image.
bool OwnWindowExclusion::compose(
    RootArea const& area, xcb_shm_seg_t segment, std::uint32_t offset, std::span<std::byte> image)
{
    auto width = static_cast<unsigned>(area.width);
    auto height = static_cast<unsigned>(area.height);
    auto depth = static_cast<std::uint8_t>(DefaultDepth(m_display, DefaultScreen(m_display)));
    if (m_frame && m_frame_area != area)
        free_frame();
    if (!m_frame)
        make_frame(area);
    bool fresh = std::exchange(m_frame_fresh, false);
    if (!m_seen)
        make_seen();
    auto now = std::chrono::steady_clock::now();
    bool animation = animating(now);
    bool whole_frame = animation || std::exchange(m_whole_next, false);
    m_composed_whole = whole_frame;
    m_drawn.clear();
    if (m_background_unchecked && !whole_frame)
        check_background(area, image);
    if (m_unseen && !m_unseen_filled && !whole_frame)
        fill_unseen(area, image);
    sample_left(area, image);
    auto covered = region_of({});
    for (auto const& [window, outer] : m_left_out)
        if (auto part = inside(kept_out(outer), area)) {
            auto one = region_of({ &*part, 1 });
            XUnionRegion(covered.get(), one.get(), covered.get());
        }
    for (auto const& left : m_left) {
        auto part = moved(left.region.get(), -area.x, -area.y);
        XUnionRegion(covered.get(), part.get(), covered.get());
    }
    // The manager may draw a picture of ours anywhere, and a frame read
    // again after an unclean one may hold ours anywhere: nothing of the
    // root, whose pixels are kept to tell whether the animation is over.
    std::vector<std::uint32_t> screen_pixels;
    if (whole_frame) {
        if (animation)
            screen_pixels = samples_of(area, image);
        XRectangle const all { 0, 0, static_cast<unsigned short>(area.width), static_cast<unsigned short>(area.height) };
        auto one = region_of({ &all, 1 });
        XUnionRegion(covered.get(), one.get(), covered.get());
    }
    auto held = region_of({});
    for (auto const& top : m_windows)
        if (auto ghost = m_ghosts.find(top.window); ghost != m_ghosts.end()) {
            auto part = moved(ghost->second.region.get(), top.outer.x - area.x, top.outer.y - area.y);
            XUnionRegion(held.get(), part.get(), held.get());
        }
    XRectangle const whole { 0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height) };
    auto inside_area = region_of({ &whole, 1 });
    XIntersectRegion(covered.get(), inside_area.get(), covered.get());
    XIntersectRegion(held.get(), inside_area.get(), held.get());
    auto kept = region_of({});
    XUnionRegion(covered.get(), held.get(), kept.get());
    if (XEmptyRegion(kept.get()))
        return true;
    // A fresh frame has nothing to keep in a ghost and shows the last known
    // desktop there.
    auto drawn = region_of({});
    XUnionRegion(drawn.get(), fresh ? kept.get() : covered.get(), drawn.get());
    XRectangle box {};
    XClipBox(kept.get(), &box);
    XRectangle const rows { 0, box.y, static_cast<unsigned short>(width), box.height };
    auto screen = region_of({ &rows, 1 });
    XSubtractRegion(screen.get(), kept.get(), screen.get());
    if (!XEmptyRegion(screen.get())) {
        XSetRegion(m_display, m_gc, screen.get());
        XSetClipOrigin(m_display, m_gc, 0, 0);
        xcb_shm_put_image(m_connection, static_cast<xcb_drawable_t>(m_frame),
            static_cast<xcb_gcontext_t>(XGContextFromGC(m_gc)), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0, static_cast<std::uint16_t>(box.y),
            static_cast<std::uint16_t>(width), box.height, 0, box.y, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment,
            offset);
    }
    auto hidden = region_of({});
    struct Draw {
        TopLevel const* top;
        XRenderPictFormat* format;
        RegionPtr clip;
        RegionPtr solid; // the part of the clip drawn as opaque
    };
    std::vector<Draw> draws;
    for (auto top = m_windows.rbegin(); top != m_windows.rend(); ++top) {
        if (top->marked || !top->outer.intersects(area))
            continue;
        auto* format = format_of(top->visual);
        if (!format)
            continue;
        auto shown = overlap(top->visible, area);
        if (shown.width == 0)
            continue;
        auto outer = rectangle_of(shown, area.x, area.y);
        auto clip = region_of({ &outer, 1 });
        clip_to_shape(*top, clip.get(), area.x, area.y);
        XIntersectRegion(clip.get(), covered.get(), clip.get());
        XSubtractRegion(clip.get(), hidden.get(), clip.get());
        // A window with an alpha channel (a window manager's frame under a
        // compositing manager) holds windows without one, whose pixels in
        // its pixmap have no meaningful alpha: those are opaque.
        auto solid = region_of({});
        if (format->direct.alphaMask == 0) {
            XUnionRegion(solid.get(), clip.get(), solid.get());
            auto whole_window = region_of({ &outer, 1 });
            clip_to_shape(*top, whole_window.get(), area.x, area.y);
            XUnionRegion(hidden.get(), whole_window.get(), hidden.get());
        } else {
            auto opaque = region_of({});
            for (auto const& inferior : top->inferiors)
                if (inferior.depth != top->depth)
                    if (auto part = inside(inferior.inside, area)) {
                        auto one = region_of({ &*part, 1 });
                        XUnionRegion(opaque.get(), one.get(), opaque.get());
                    }
            clip_to_shape(*top, opaque.get(), area.x, area.y);
            XIntersectRegion(opaque.get(), clip.get(), solid.get());
            XUnionRegion(hidden.get(), opaque.get(), hidden.get());
        }
        if (auto ghost = m_ghosts.find(top->window); ghost != m_ghosts.end()) {
            auto part = moved(ghost->second.region.get(), top->outer.x - area.x, top->outer.y - area.y);
            XSubtractRegion(clip.get(), part.get(), clip.get());
            XUnionRegion(hidden.get(), part.get(), hidden.get());
        }
        XIntersectRegion(solid.get(), clip.get(), solid.get());
        if (!XEmptyRegion(clip.get())) {
            m_drawn.insert(top->window);
            draws.push_back({ &*top, format, std::move(clip), std::move(solid) });
        }
    }
    auto desktop_clip = region_of({});
    XUnionRegion(desktop_clip.get(), drawn.get(), desktop_clip.get());
    if (!fresh)
        XSubtractRegion(desktop_clip.get(), hidden.get(), desktop_clip.get());
    if (!XEmptyRegion(desktop_clip.get())) {
        XRenderSetPictureClipRegion(m_display, m_frame_picture, desktop_clip.get());
        XRenderComposite(m_display, PictOpSrc, m_seen_picture, 0, m_frame_picture, static_cast<int>(area.x),
            static_cast<int>(area.y), 0, 0, 0, 0, width, height);
    }
    // A window gone since the set was read fails these requests, which the
    // connection's error handler drops: the window is missing from this frame.
    for (auto draw = draws.rbegin(); draw != draws.rend(); ++draw) {
        auto const& top = *draw->top;
        auto pixmap = XCompositeNameWindowPixmap(m_display, top.window);
        auto picture = XRenderCreatePicture(m_display, pixmap, draw->format, 0, nullptr);
        auto blended = region_of({});
        XSubtractRegion(draw->clip.get(), draw->solid.get(), blended.get());
        for (auto const& [part, op] : { std::pair { draw->solid.get(), PictOpSrc }, { blended.get(), PictOpOver } }) {
            if (XEmptyRegion(part))
                continue;
            XRenderSetPictureClipRegion(m_display, m_frame_picture, part);
            XRenderComposite(m_display, op, picture, 0, m_frame_picture, 0, 0, 0, 0,
                static_cast<int>(top.outer.x - area.x), static_cast<int>(top.outer.y - area.y),
                static_cast<unsigned>(top.outer.width), static_cast<unsigned>(top.outer.height));
        }
        XRenderFreePicture(m_display, picture);
        XFreePixmap(m_display, pixmap);
    }
    XFlush(m_display);
    auto reply = xcb_shm_get_image_reply(m_connection,
        xcb_shm_get_image(m_connection, static_cast<xcb_drawable_t>(m_frame), 0, box.y, static_cast<std::uint16_t>(width),
            box.height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, offset + std::uint32_t(box.y) * width * 4),
        nullptr);
    std::free(reply);
    if (!reply)
        return false;
    handed_taken();
    seen_without_ours(area, image);
    if (!screen_pixels.empty()) {
        auto composed = samples_of(area, image);
        if (unexplained(area, screen_pixels, composed)) {
            m_explained_since.reset();
            m_explained_frames = 0;
        } else {
            if (!m_explained_since)
                m_explained_since = now;
            ++m_explained_frames;
        }
        m_composed = std::move(composed);
        m_screen = std::move(screen_pixels);
        m_composed_area = area;
    }
    return true;
}

// Where no window lies now, and none of ours lay when the frame was made,
// the frame shows the desktop as the screen does. The image is read before
// this returns: its owner may change it then.
void OwnWindowExclusion::remember(RootArea const& area, xcb_shm_seg_t segment, std::uint32_t offset)
{
    if (!m_seen || may_show_ours(std::chrono::steady_clock::now()))
        return;
    XRectangle const whole { 0, 0, static_cast<unsigned short>(area.width), static_cast<unsigned short>(area.height) };
    auto desktop = region_of({ &whole, 1 });
    auto cut = [&](RootArea const& outer, TopLevel const* shaped) {
        if (auto part = inside(outer, area)) {
            auto one = region_of({ &*part, 1 });
            if (shaped)
                clip_to_shape(*shaped, one.get(), area.x, area.y);
            XSubtractRegion(desktop.get(), one.get(), desktop.get());
        }
    };
    // Spots where the desktop was never seen (beneath other windows) keep
    // what the screen shows there, so that what shows through a window's
    // see-through parts (a frame's rounded corners) is not black.
    auto unseen = region_of({});
    if (m_unseen) {
        auto part = moved(m_unseen.get(), -area.x, -area.y);
        XIntersectRegion(part.get(), desktop.get(), unseen.get());
    }
    for (auto const& top : m_windows)
        if (top.marked)
            cut(grown(top.outer, shadow_margin), nullptr);
        else
            cut(top.visible, &top);
    for (auto const& [window, outer] : m_left_out)
        cut(grown(outer, shadow_margin), nullptr);
    for (auto const& left : m_left) {
        auto part = moved(left.region.get(), -area.x, -area.y);
        XSubtractRegion(desktop.get(), part.get(), desktop.get());
        XSubtractRegion(unseen.get(), part.get(), unseen.get());
    }
    for (auto const& top : m_windows)
        if (top.marked)
            if (auto part = inside(grown(top.outer, shadow_margin), area)) {
                auto one = region_of({ &*part, 1 });
                XSubtractRegion(unseen.get(), one.get(), unseen.get());
            }
    for (auto const& [window, outer] : m_left_out)
        if (auto part = inside(grown(outer, shadow_margin), area)) {
            auto one = region_of({ &*part, 1 });
            XSubtractRegion(unseen.get(), one.get(), unseen.get());
        }
    XUnionRegion(desktop.get(), unseen.get(), desktop.get());
    if (m_unseen) {
        auto written = moved(desktop.get(), area.x, area.y);
        XSubtractRegion(m_unseen.get(), written.get(), m_unseen.get());
    }
    if (!XEmptyRegion(desktop.get())) {
        // The clip goes out in root coordinates with the rectangles: Xlib
        // keeps a clip origin set alone until its own next drawing with the
        // GC, which the request below is not.
        auto on_root = moved(desktop.get(), area.x, area.y);
        XSetRegion(m_display, m_gc, on_root.get());
        XFlush(m_display);
        auto depth = static_cast<std::uint8_t>(DefaultDepth(m_display, DefaultScreen(m_display)));
        auto cookie = xcb_shm_put_image_checked(m_connection, static_cast<xcb_drawable_t>(m_seen),
            static_cast<xcb_gcontext_t>(XGContextFromGC(m_gc)), static_cast<std::uint16_t>(area.width),
            static_cast<std::uint16_t>(area.height), 0, 0, static_cast<std::uint16_t>(area.width),
            static_cast<std::uint16_t>(area.height), static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
            depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, offset);
        std::free(xcb_request_check(m_connection, cookie));
    }
    if (std::chrono::steady_clock::now() - m_seen_published > std::chrono::seconds(2))
        publish_seen();
}

}
