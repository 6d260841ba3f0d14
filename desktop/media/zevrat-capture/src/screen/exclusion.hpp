#pragma once

// Leaves this program's own windows out of a display's frames. The window
// host marks each of its X windows with the property
// _ZEVRAT_EXCLUDE_FROM_CAPTURE, before it maps them. A screen session keeps
// the set of top-level windows, bottom to top, up to date from the structure
// events of every window of the tree and the property events of each one: a
// top-level is ours when it or any window below it, at any depth, carries the
// mark, so a window manager's frame around our window (however deep it puts
// the client, and whenever it reparents it) is left out with it.
//
// While one of our windows exists on the screen (and for a second after the
// last one went), every top-level is redirected (automatically, so the
// screen looks the same), so that the pixmaps of the windows beneath ours
// stay current all along, and each frame is made on the server: the screen's
// own pixels (read from the root, whatever a window manager or compositing
// manager drew there) wherever none of our windows lies, and only the
// rectangles of ours composed from the other top-levels' pixmaps, each drawn
// within its shape (X Shape; under a compositing manager without what lies
// beyond the shape of a client in its frame) and only where no opaque window
// above hides it (under a compositing manager with a margin around them,
// where it may draw their shadows; there a window manager's frame counts
// only within the extents it names on its client, as the manager shows it). Where no window lies beneath ours, the
// frame shows the last pixels the screen showed at that spot: each finished
// frame's pixels outside every window (and a margin around ours) are kept in
// a picture of the whole screen, which the sessions of a process hand on to
// each other (through a pixmap of the process's shared connection, copied
// on the server); a spot never seen starts as the root's background pixmap
// (_XROOTPMAP_ID or ESETROOT_PMAP_ID; under a compositing manager only if the
// screen's bare desktop shows it), else the root window's own background
// as the server paints it, else (under a compositing manager) what the screen
// first showed there, beneath other windows what showed through them, and
// beneath ours the nearest bare desktop the screen showed in its row.
//
// A window redirected while one of ours lay over it starts with a copy of
// the screen in its pixmap, our window's picture included. That part (its
// ghost) is exposed, in the window and in every mapped window below it, so
// that its client draws it again; until damage to the window says it has,
// the frames keep there what the last frame showed. Under a compositing
// manager every window is redirected already and no pixmap holds a ghost.
// A place ours left (hidden, unmapped, moved or grown smaller; one of ours
// a window manager managed, found hidden when the windows are first read,
// with room for its frame and shadow) is ours still: a compositing manager fades ours out there, shadow
// and all, or shows ours on for as long as the machine gives it no time. It
// is composed like ours until, at least a second after ours left and after
// damage to the root there, the screen showed it as the composed frame does
// in three frames in a row over a fifth of a second (or for ten seconds),
// and the last known desktop takes nothing from it. A window mapped or grown
// while ours lay there starts the same way, our window's picture in its
// pixmap, and is a ghost there too, until its client draws.
//
// A compositing manager animates a window that comes, goes, changes size,
// or is minimized or restored (its WM_STATE changed by the window manager,
// which may keep it mapped all along), with pictures of it drawn anywhere
// on the screen (a shrinking copy flying to a corner, outlines): from then
// on every frame is composed whole from the window tree and the last known
// desktop, none of the root's own pixels, and the root's pixels are
// compared with the composed frame. The animation is taken to be over only
// once, at least a second after it began, the screen showed nothing the
// composed frame does not (away from where ours is shown, the edges and
// shadows of the other windows, and pixels of a window that is changing)
// in a few frames in a row over a fifth of a second, or after ten seconds:
// a manager the machine gives no time may show a picture of ours
// mid-animation for as long as it paints nothing. The last known desktop
// takes no pixels from a frame that may hold one of ours: none while one of
// ours is mapped or may be animated, and none where ours lay. A
// window manager's frame whose client of ours was destroyed holds its last
// picture and stays ours while it is mapped.
// Without the Composite and Render extensions the frames are read from the
// root (the marked windows in them), which is logged once per process.
//
// Used only by the session's thread, on the session's own connection (the
// shared one only makes the pixmap that hands the desktop on).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    bool operator==(RootArea const&) const = default;
};

struct RegionDestroy {
    void operator()(::Region region) const { XDestroyRegion(region); }
};
using RegionPtr = std::unique_ptr<std::remove_pointer_t<::Region>, RegionDestroy>;

// A region holding `rectangles`.
RegionPtr region_of(std::span<XRectangle const> rectangles);

// A copy of `region`, moved by (`dx`, `dy`).
RegionPtr moved(::Region region, std::int64_t dx, std::int64_t dy);

// Which pixels of an area are compared with what, row by row.
struct PixelMask;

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

    // Does before the first frame of `area` what its composition would
    // (the window set read; while one of ours is on the screen the windows
    // redirected, the frame's pixmap made and the last known desktop taken
    // on), so that the first frame waits for none of it.
    void prepare(RootArea const& area);

    // Whether frames of `area` are composed now (one of ours exists on the
    // screen); redirects the top-level windows when one of ours comes to
    // exist and ends the redirection when none is left. False, always,
    // without the extensions.
    bool composes(RootArea const& area);

    // Whether the frame of `area` just read (from the root, or composed
    // after `composes`) holds no marked window. A window mapped, moved,
    // raised or marked before the server read the frame has its event queued
    // before the image's reply: when such events came, the window set is read
    // again and the frame is clean only if every marked window now over the
    // area was left out of it where it lies now.
    bool read_was_clean(RootArea const& area);

    // Finishes the frame of `area` (after `composes` said true) whose image
    // of the root, `area`'s size, was just read into the shared memory
    // `segment` at `offset`: puts there, in our windows' rectangles, what
    // lies beneath them. False when the server did not answer.
    // `image` is that memory as this process maps it, from `offset`.
    bool compose(RootArea const& area, xcb_shm_seg_t segment, std::uint32_t offset, std::span<std::byte> image);

    // Keeps the pixels of the frame just finished (and found clean) that
    // show the desktop itself, for the spots ours may cover later, when
    // none of ours can be in it.
    void remember(RootArea const& area, xcb_shm_seg_t segment, std::uint32_t offset);

private:
    // A mapped window below a top-level, its inside in root coordinates.
    struct Inferior {
        ::Window window;
        RootArea inside;
        std::uint8_t depth;
    };
    struct TopLevel {
        ::Window window;
        RootArea outer; // border included
        std::int64_t border;
        std::uint32_t visual;
        std::uint8_t depth;
        bool marked;
        std::vector<Inferior> inferiors; // mapped windows below it
        // The part of `outer` the screen shows: under a compositing manager
        // a window manager's frame may reach past the extents it names on
        // its client (borders to grab, drawn by no one), which the manager
        // leaves out of the screen.
        RootArea visible;
        // What of it the screen can show, in root coordinates, for a window
        // of another shape than its rectangle: its bounding shape, and under
        // a compositing manager without what lies beyond the shapes of the
        // windows below it (a client's shape inside its frame). Nothing for
        // a rectangle.
        std::shared_ptr<std::remove_pointer_t<::Region>> shape {};
        // One of ours minimized (its client's WM_STATE iconic), which a
        // compositing manager may keep mapped: the screen shows it nowhere.
        bool iconic = false;
    };
    // The part of a window's pixmap that still holds a marked window's
    // picture, in the pixmap's coordinates (border included).
    struct Ghost {
        RegionPtr region;
        ::Damage damage;
        std::int64_t border;
    };
    // Where one of ours lay (hidden, unmapped, moved or grown smaller, or
    // found unmapped when the window set was first read) and the screen may
    // show it still, faded, shadowed or whole, in root coordinates: it stays
    // ours until the screen showed it as the composed frame does, without
    // ours (see `seen_without_ours`).
    struct Left {
        RegionPtr region;
        std::chrono::steady_clock::time_point since;
        // Found hidden when the window set was first read (hidden long since,
        // perhaps): no paint is to come, and the screen may show the place
        // without ours already.
        bool hidden_before = false;
        bool painted = false; // the screen was painted there since
        // Since when, and in how many frames in a row, the screen showed it
        // as composed.
        std::optional<std::chrono::steady_clock::time_point> explained_since {};
        int explained_frames = 0;
        // The root's pixels sampled in it for the frame being composed.
        RootArea sampled {};
        std::vector<std::uint32_t> screen {};
    };

    bool queued_changes();
    // Whether `event`, a child of the root configured, leaves the window set
    // as it is but for the places and the stacking of windows not ours,
    // which `moved_in_place` keeps up to date without reading it again.
    bool only_moves(XConfigureEvent const& event) const;
    void moved_in_place(XConfigureEvent const& event);
    // Samples the root's pixels in each place ours left, from `image`, the
    // frame of `area` read from the root; then, once the frame is composed,
    // compares them with it and ends the places the screen showed without
    // ours long enough.
    void sample_left(RootArea const& area, std::span<std::byte const> image);
    void seen_without_ours(RootArea const& area, std::span<std::byte const> image);
    void refresh();
    void add_ghosts();
    // Windows mapped (or grown) since the last reading over where ours lie:
    // each began with a copy of the screen there.
    void add_fresh_ghosts(std::map<::Window, RootArea> const& before);
    void make_ghosts(std::function<std::optional<std::vector<RootArea>>(std::size_t)> const& parts_of);
    bool add_ghost(std::size_t index, std::vector<RootArea> const& parts, std::set<::Damage>& damages);
    // Whether a compositing manager may be animating one of ours now.
    bool animating(std::chrono::steady_clock::time_point now) const;
    void start_animation();
    // Whether the root's pixels `screen`, read for the frame of `area` that
    // was composed whole as `composed` (both as `samples_of` takes them),
    // show something the composition does not where the screen must show
    // what the composition shows.
    bool unexplained(RootArea const& area, std::span<std::uint32_t const> screen,
        std::span<std::uint32_t const> composed) const;
    bool covers_the_screen(TopLevel const& top) const;
    // Where the screen's pixels over `area` are compared with the composed
    // frame: the other windows' insides and the bare desktop, bottom to top;
    // the other windows' edges and shadows as `edges` says (not at all, or
    // with the screen's previous frame); not where ours is shown, where a
    // window beneath holds a ghost, nor a desktop never seen.
    PixelMask compared_with_composition(RootArea const& area, std::uint8_t edges) const;
    // Where the frame of `area` shows the bare desktop: away from every
    // window (with a margin for shadows) and from where ours lay.
    PixelMask bare_desktop(RootArea const& area) const;
    // Whether one of ours may be in a frame read now.
    bool may_show_ours(std::chrono::steady_clock::time_point now) const;
    void expose(TopLevel const& top, RootArea const& part);
    void forget_ghost(::Window window);
    void drawn_again(XDamageNotifyEvent const& drawn);
    void painted(XRectangle const& area);
    // Takes from the queue, now, the reports of the damage objects in
    // `damages` made so far: those of their making (the whole window).
    void drop_damage(std::set<::Damage> const& damages);
    void redirect();
    void unredirect();
    bool compositing_manager() const;
    // What is left out of the screen's pixels for one of ours: under a
    // compositing manager, with the margin where it may draw its shadow.
    RootArea kept_out(RootArea const& outer) const;
    void read_background();
    void free_background();
    void make_frame(RootArea const& area);
    void free_frame();
    void make_seen();
    // Spots of the desktop never seen start as the nearest bare desktop in
    // their row of the frame of `area` just read from the root, in `image`
    // (a desktop without a wallpaper pixmap, painted by its compositing
    // manager, is of one colour or shades from top to bottom).
    void fill_unseen(RootArea const& area, std::span<std::byte const> image);
    // Under a compositing manager the desktop started as the background
    // pixmap named on the root, which the manager may paint over with a
    // background of its own (mutter): once the frame of `area` just read from
    // the root, in `image`, shows the bare desktop, the pixmap counts only
    // if the screen shows it there; else the desktop starts as never seen.
    void check_background(RootArea const& area, std::span<std::byte const> image);
    // Copies the last known desktop into the one handed on (on the server),
    // which counts once the server took the copy (`handed_taken`, after a
    // reply since).
    void publish_seen();
    void handed_taken();
    void free_seen();
    void watch(xcb_window_t window, std::set<xcb_window_t>& watched);
    // Takes out of `region`, whose coordinates start at (`x`, `y`) of the
    // root, what lies beyond the shape of `top`.
    void clip_to_shape(TopLevel const& top, ::Region region, std::int64_t x, std::int64_t y) const;
    XRenderPictFormat* format_of(std::uint32_t visual);

    ::Display* m_display;
    xcb_connection_t* m_connection;
    ::Window m_root;
    std::string m_name;
    bool m_available { false };
    Atom m_mark {};
    Atom m_background_properties[2] {};
    Atom m_manager_selection {};
    Atom m_frame_extents {};
    Atom m_wm_state {};
    std::set<::Window> m_marked;     // the marked windows, at any depth
    std::set<::Window> m_were_ours;  // the viewable top-levels found ours at the last reading
    bool m_stale { true };
    bool m_background_stale { true };
    bool m_redirected { false };
    bool m_managed { false };             // a compositing manager at the last reading
    bool m_ours_exist { false };          // a marked window on the screen, mapped or about to be
    std::chrono::steady_clock::time_point m_ours_seen;
    // Since one of ours last came, went, changed its size or its state
    // under a compositing manager; whether that was found queued behind the
    // frame just read, which the manager may have drawn it in.
    std::optional<std::chrono::steady_clock::time_point> m_animation_since;
    bool m_animation_new { false };
    bool m_read { false }; // the window set was read once: ours that come later may be animated
    // Since when the screen showed nothing the composed frames did not, and
    // in how many frames in a row; the samples of the last frame composed
    // whole, and of the screen's pixels it was composed for.
    std::optional<std::chrono::steady_clock::time_point> m_explained_since;
    int m_explained_frames { 0 };
    RootArea m_composed_area;
    std::vector<std::uint32_t> m_composed;
    std::vector<std::uint32_t> m_screen;
    // The frame just made was composed whole, from these windows; the next
    // is to be, the last read having been found unclean.
    bool m_composed_whole { false };
    std::set<::Window> m_drawn;
    bool m_whole_next { false };
    std::vector<TopLevel> m_windows;      // viewable top-levels, bottom to top
    std::vector<::Window> m_stack;        // every child of the root, bottom to top
    std::map<::Window, RootArea> m_left_out; // the marked windows over the area at the last `composes`
    std::set<xcb_window_t> m_watched;     // windows whose structure and property events come to us
    std::map<std::uint32_t, XRenderPictFormat*> m_formats;
    std::map<::Window, Ghost> m_ghosts;
    std::vector<Left> m_left;
    int m_damage_event { -1 };
    int m_shape_event { -1 }; // the first event of the Shape extension; none without it
    // The desktop's background, the whole screen's size, as a picture.
    ::Pixmap m_background {};
    bool m_background_owned { false };
    ::Picture m_background_picture {};
    ::Pixmap m_frame {};
    RootArea m_frame_area;
    ::Picture m_frame_picture {};
    bool m_frame_fresh { false }; // made, nothing drawn in it yet
    // The last pixels the screen showed where no window lay, the whole
    // screen's size.
    ::Pixmap m_seen {};
    RegionPtr m_unseen; // where it was never seen, when it started black
    bool m_unseen_filled { false };
    bool m_background_unchecked { false }; // the desktop started as the pixmap, not yet seen on the screen
    ::Picture m_seen_picture {};
    // The last known desktop handed on between the sessions of the process
    // (a pixmap of another connection), and whether a copy into it was sent
    // that the server has not been seen to take yet.
    std::string m_handed_key;
    ::Pixmap m_handed {};
    bool m_handed_sent { false };
    std::chrono::steady_clock::time_point m_seen_published;
    ::GC m_gc {};
};

}
