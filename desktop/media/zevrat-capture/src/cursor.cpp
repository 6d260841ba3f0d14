/*
 * Follows the X11 pointer on a thread of its own and sends cursor packets placed relative to the
 * captured area the pointer is in. The thread is made by create but sleeps until start or stop is
 * called, with m_mutex and m_changed carrying the signals both ways. Once listening, it combines
 * raw input events with regular readings of the pointer; both end in handle, which spaces out
 * moves, drops repeats and picks the screen. Stop only asks the thread to end, and the destructor
 * waits for it.
 */
#include <zevrat/capture/cursor.hpp>

#include "x11.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
// X.h names a query class CursorShape, which the cursor track's shape enum shares.
#undef CursorShape

#include <cmath>
#include <limits>
#include <map>

namespace zevrat::capture {

namespace {

    constexpr char const* cursor_target = "zevrat_capture::capture::cursor";
    constexpr auto move_interval = std::chrono::milliseconds(30);

    using enum cursor::CursorEventKind;

    // Truncated toward zero into 32 bits, saturating; NaN gives 0.
    std::int32_t truncate_i32(float value)
    {
        if (std::isnan(value))
            return 0;
        // As a float the largest 32-bit value rounds up to 2147483648, so the test must be `>=`:
        // that value itself does not fit, and casting it would be undefined. The next float below,
        // 2147483520, fits.
        if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
            return std::numeric_limits<std::int32_t>::max();
        if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(value);
    }

    ::Display* x(void* display) { return static_cast<::Display*>(display); }

    // The raw motion of the first two axes; absent axes count as 0.
    std::pair<double, double> raw_motion(XIRawEvent const& raw)
    {
        double values[2] = { 0, 0 };
        // The values are packed: only axes whose mask bit is set have one, so the pointer advances
        // on set bits alone. With bits 1 and 3 set and values 5 and 2, the result is (0, 5), and
        // the 2 belongs to axis 3.
        double const* value = raw.raw_values;
        for (int axis = 0; axis < raw.valuators.mask_len * 8; ++axis) {
            if (!XIMaskIsSet(raw.valuators.mask, axis))
                continue;
            if (axis < 2)
                values[axis] = *value;
            ++value;
        }
        return { values[0], values[1] };
    }

}

std::optional<CursorArea> cursor_area(
    SourceBounds const& bounds, std::optional<ScreenCaptureRegion> const& region, float scale)
{
    if (!region)
        return CursorArea { static_cast<float>(bounds.x), static_cast<float>(bounds.y), bounds.width, bounds.height };
    if (region->width <= 0 || region->height <= 0)
        return std::nullopt;
    // Only the origin is truncated; the size keeps its fraction. Bounds at (100, 0) with a 400x200
    // region at (31, 10) and a scale of 1.5 give an origin of (120, 6) and a size of about
    // 266.7x133.3.
    return CursorArea {
        static_cast<float>(bounds.x + truncate_i32(static_cast<float>(region->x) / scale)),
        static_cast<float>(bounds.y + truncate_i32(static_cast<float>(region->y) / scale)),
        static_cast<float>(region->width) / scale,
        static_cast<float>(region->height) / scale,
    };
}

cursor::CursorShape cursor_shape(std::string_view name)
{
    using enum cursor::CursorShape;
    // Built once, on the first call. The keys view string literals, so they stay valid; names
    // match exactly, case included, and an unknown one counts as Arrow.
    static std::map<std::string_view, cursor::CursorShape> const shapes {
        { "left_ptr", Arrow }, { "default", Arrow }, { "arrow", Arrow }, { "top_left_arrow", Arrow },
        { "xterm", IBeam }, { "text", IBeam }, { "ibeam", IBeam },
        { "crosshair", Crosshair }, { "cross", Crosshair }, { "tcross", Crosshair },
        { "hand", PointingHand }, { "hand1", PointingHand }, { "hand2", PointingHand }, { "pointer", PointingHand },
        { "fleur", ResizeAll }, { "move", ResizeAll }, { "all-scroll", ResizeAll }, { "size_all", ResizeAll },
        { "not-allowed", NotAllowed }, { "crossed_circle", NotAllowed }, { "circle", NotAllowed },
        { "no-drop", NotAllowed },
        { "watch", Wait }, { "wait", Wait },
        { "left_ptr_watch", AppStarting }, { "progress", AppStarting },
        { "question_arrow", Help }, { "help", Help }, { "whats_this", Help },
        { "sb_h_double_arrow", ResizeLeftRight }, { "ew-resize", ResizeLeftRight }, { "col-resize", ResizeLeftRight },
        { "size_hor", ResizeLeftRight },
        { "sb_v_double_arrow", ResizeUpDown }, { "ns-resize", ResizeUpDown }, { "row-resize", ResizeUpDown },
        { "size_ver", ResizeUpDown },
        { "bottom_right_corner", ResizeNorthwestSoutheast }, { "top_left_corner", ResizeNorthwestSoutheast },
        { "nwse-resize", ResizeNorthwestSoutheast }, { "size_fdiag", ResizeNorthwestSoutheast },
        { "bottom_left_corner", ResizeNortheastSouthwest }, { "top_right_corner", ResizeNortheastSouthwest },
        { "nesw-resize", ResizeNortheastSouthwest }, { "size_bdiag", ResizeNortheastSouthwest },
    };
    auto it = shapes.find(name);
    return it == shapes.end() ? Arrow : it->second;
}

CursorCapture::CursorCapture(
    std::vector<Screen> screens, rt::BroadcastSender<CursorPacket> events, platform::WakeEvent wake)
    : m_screens(std::move(screens))
    , m_events(std::move(events))
    , m_wake(std::move(wake))
{
}

Result<std::unique_ptr<CursorCapture>> CursorCapture::create(
    CaptureOptions const& options, rt::BroadcastSender<CursorPacket> events)
{
    ZV_TRY(auto display, x11::open_display());
    int opcode = 0;
    int event = 0;
    int error = 0;
    // XIQueryVersion reads these as the version the client speaks and writes back the server's, so
    // they need values first. The announcement belongs to the connection, which the thread goes on
    // using.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)
        || XIQueryVersion(display.get(), &major, &minor) != Success)
        return Error("The X server has no raw input (XInput 2.2)");
    if (!XFixesQueryExtension(display.get(), &event, &error))
        return Error("The X server has no cursor images (XFixes)");
    ZV_TRY(auto wake, platform::WakeEvent::create());

    std::vector<Screen> screens;
    for (auto const& screen : options.screens)
        screens.push_back({ screen.source, screen.region });
    auto capture = std::make_unique<CursorCapture>(std::move(screens), std::move(events), std::move(wake));
    try {
        // The connection passes to the thread, where run wraps it in an owner again; create must
        // not touch it afterwards. The bare pointer to the capture holds because the destructor
        // joins the thread before the members go.
        capture->m_thread = std::thread([raw = capture.get(), connection = display.release()] { raw->run(connection); });
    } catch (std::system_error const&) {
        fatal("Failed to spawn cursor capture thread");
    }
    return capture;
}

CursorCapture::~CursorCapture()
{
    (void)stop();
    if (m_thread.joinable())
        m_thread.join();
}

Result<void> CursorCapture::start()
{
    std::unique_lock lock(m_mutex);
    m_started = true;
    m_changed.notify_all();
    // Returns once the server sends the thread raw input, so no event after
    // the start is missed.
    m_changed.wait(lock, [this] { return m_listening || m_ended.load(); });
    // The wait also ends on m_ended, as a thread stopped before it was started never listens and
    // would leave this call hanging.
    return {};
}

Result<void> CursorCapture::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The thread may be asleep in either of two places: on m_changed before the start, or on
    // m_wake in its loop. Both are signalled, and neither call waits for it to finish.
    m_changed.notify_all();
    m_wake.raise();
    return {};
}

void CursorCapture::run(void* connection)
{
    platform::set_current_thread_name("cursor-capture");
    x11::DisplayPtr display(x(connection));
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started || m_stopping; });
        // A stop wins over a start that is also pending. Setting m_ended releases a start that is
        // waiting.
        if (m_stopping) {
            m_ended = true;
            m_changed.notify_all();
            return;
        }
    }
    int opcode = 0;
    int event_base = 0;
    int error_base = 0;
    XQueryExtension(display.get(), "XInputExtension", &opcode, &event_base, &error_base);
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawMotion);
    XISetMask(mask_bits, XI_RawButtonPress);
    XISetMask(mask_bits, XI_RawButtonRelease);
    XIEventMask mask { XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits };
    // Raw events are delivered to root windows only, so the selection is made there.
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
    // Waits until the server has handled the selection, which makes m_listening true in fact when
    // it is set below.
    XSync(display.get(), False);
    // Where the pointer is at the start makes no move of its own.
    m_last_position = x11::pointer_position(display.get());
    auto last_look = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_listening = true;
    }
    m_changed.notify_all();

    for (;;) {
        // Warps, absolute moves of test and remote-desktop input and moves
        // the throttle held back make no raw motion (or none that went out).
        // Events that come while the place is read are handled below, at
        // once.
        if (auto now = std::chrono::steady_clock::now(); now - last_look >= move_interval) {
            last_look = now;
            if (auto pointer = x11::pointer_position(display.get()); pointer && pointer != m_last_position)
                handle(display.get(), Move, pointer);
        }
        // The queue is emptied before sleeping: events Xlib has already read from the socket would
        // not make it readable again, and would sit there until the wait timed out.
        while (XPending(display.get())) {
            XEvent event;
            XNextEvent(display.get(), &event);
            auto& cookie = event.xcookie;
            // The tests run in this order so that data is fetched for XInput events only. Skipped
            // events hold none, so XFreeEventData is needed just on the path below.
            if (cookie.type != GenericEvent || cookie.extension != opcode || !XGetEventData(display.get(), &cookie))
                continue;
            auto const& raw = *static_cast<XIRawEvent const*>(cookie.data);
            bool left_or_right = raw.detail == 1 || raw.detail == 3;
            if (cookie.evtype == XI_RawButtonPress && left_or_right)
                handle(display.get(), ButtonDown);
            else if (cookie.evtype == XI_RawButtonRelease && left_or_right)
                handle(display.get(), ButtonUp);
            else if (cookie.evtype == XI_RawMotion) {
                auto [dx, dy] = raw_motion(raw);
                // The wheel and extra buttons alone make no motion and no event.
                if (dx != 0 || dy != 0)
                    handle(display.get(), Move);
            }
            XFreeEventData(display.get(), &cookie);
        }
        // The time limit lets the pointer be read at the top of the loop even when no input
        // arrives.
        auto woken = m_wake.wait_with(ConnectionNumber(display.get()), move_interval);
        if (!woken) {
            ZV_ERROR(cursor_target, "Cursor capture thread error: {}", woken.error().to_string());
            break;
        }
        if (*woken == platform::WakeEvent::Woken::Raised)
            break;
    }
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

void CursorCapture::handle(
    void* connection, cursor::CursorEventKind kind, std::optional<std::pair<int, int>> position)
{
    auto* display = x(connection);
    // The event carries this reading, and the move throttle compares the same
    // readings, so two moves that go out are the interval apart as the
    // receiver sees them.
    auto time = time::now();
    if (!time) {
        ZV_ERROR(cursor_target, "Failed to get time for cursor event");
        return;
    }
    auto now = std::chrono::nanoseconds(time->value);
    // Only moves are held back; buttons always pass. After a move at 100 ms, one at 120 ms is
    // dropped and one at 130 ms passes. Returning before m_last_position changes lets a later
    // reading still notice the dropped move.
    if (kind == Move && m_last_move && now - *m_last_move < move_interval)
        return;

    float px = 0;
    float py = 0;
    if (!position)
        position = x11::pointer_position(display);
    if (kind == Move) {
        // The place was sent already (raw motion the pointer's place was
        // read for, or a pointer held at the screen's edge).
        if (position && position == m_last_position)
            return;
        // Set after the repeat check, so a pointer that has not moved does not use up the
        // interval.
        m_last_move = now;
    }
    if (position) {
        px = static_cast<float>(position->first);
        py = static_cast<float>(position->second);
        // Buttons record their place too, so a move to the spot a click has just reported counts
        // as a repeat.
        m_last_position = position;
    } else {
        ZV_WARN(cursor_target, "Failed to get cursor position");
    }

    for (auto const& screen : m_screens) {
        auto native = NativeScreenSource::from_source(screen.source);
        if (!native)
            continue;
        // Asked for on each event, so the area follows a source whose bounds change.
        auto bounds = native->bounds();
        if (!bounds)
            continue;
        // cursor_area refuses such a region as well; testing it here adds the warning.
        if (screen.region && (screen.region->width <= 0 || screen.region->height <= 0)) {
            ZV_WARN(cursor_target, "Invalid region for cursor capture: {}", json::debug_text(*screen.region));
            continue;
        }
        float scale = 1.0f;
        if (auto const* monitor = std::get_if<NativeScreenSource::Display>(&native->value()))
            scale = monitor->scale_factor;
        auto area = cursor_area(*bounds, screen.region, scale);
        if (!area || !area->contains(px, py))
            continue;

        auto shape = cursor::CursorShape::Arrow;
        // Fetched only once a screen has matched. The name lies in the memory XFree releases, so
        // it is turned into a shape first; without an image or a name the shape stays Arrow.
        if (auto* image = XFixesGetCursorImage(display)) {
            if (image->name)
                shape = cursor_shape(image->name);
            XFree(image);
        }
        // Places are relative to the area: a pointer at (150, 40) in an area starting at (120, 6)
        // is sent as (30, 34).
        CursorPacket packet { { kind, px - area->x, py - area->y, area->width, area->height, *time, shape },
            screen.source };
        if (auto sent = m_events.send(std::move(packet)); !sent)
            ZV_WARN(cursor_target, "Failed to send cursor event: {}", sent.error().to_string());
        // The first matching screen takes the event, so overlapping areas give one packet, in the
        // order of the options.
        return;
    }
}

}
