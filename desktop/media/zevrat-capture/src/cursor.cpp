#include <zevrat/capture/cursor.hpp>

#include "x11.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <limits>
#include <map>

namespace zevrat::capture {

namespace {

    constexpr char const* cursor_target = "zevrat_capture::capture::cursor";
    constexpr auto move_interval = std::chrono::milliseconds(30);

    enum Kind { Down = 0, Up = 1, Move = 2 };

    // Truncated toward zero into 32 bits, saturating; NaN gives 0.
    std::int32_t truncate_i32(float value)
    {
        if (std::isnan(value))
            return 0;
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
    return CursorArea {
        static_cast<float>(bounds.x + truncate_i32(static_cast<float>(region->x) / scale)),
        static_cast<float>(bounds.y + truncate_i32(static_cast<float>(region->y) / scale)),
        static_cast<float>(region->width) / scale,
        static_cast<float>(region->height) / scale,
    };
}

std::uint8_t cursor_shape(std::string_view name)
{
    static std::map<std::string_view, std::uint8_t> const shapes {
        { "left_ptr", 0 }, { "default", 0 }, { "arrow", 0 }, { "top_left_arrow", 0 },
        { "xterm", 2 }, { "text", 2 }, { "ibeam", 2 },
        { "crosshair", 3 }, { "cross", 3 }, { "tcross", 3 },
        { "hand", 4 }, { "hand1", 4 }, { "hand2", 4 }, { "pointer", 4 },
        { "fleur", 7 }, { "move", 7 }, { "all-scroll", 7 }, { "size_all", 7 },
        { "not-allowed", 8 }, { "crossed_circle", 8 }, { "circle", 8 }, { "no-drop", 8 },
        { "watch", 10 }, { "wait", 10 },
        { "left_ptr_watch", 11 }, { "progress", 11 },
        { "question_arrow", 12 }, { "help", 12 }, { "whats_this", 12 },
        { "sb_h_double_arrow", 15 }, { "ew-resize", 15 }, { "col-resize", 15 }, { "size_hor", 15 },
        { "sb_v_double_arrow", 16 }, { "ns-resize", 16 }, { "row-resize", 16 }, { "size_ver", 16 },
        { "bottom_right_corner", 17 }, { "top_left_corner", 17 }, { "nwse-resize", 17 }, { "size_fdiag", 17 },
        { "bottom_left_corner", 18 }, { "top_right_corner", 18 }, { "nesw-resize", 18 }, { "size_bdiag", 18 },
    };
    auto it = shapes.find(name);
    return it == shapes.end() ? 0 : it->second;
}

CursorCapture::CursorCapture(
    std::vector<Screen> screens, rt::BroadcastSender<CursorEvent> events, platform::WakeEvent wake)
    : m_screens(std::move(screens))
    , m_events(std::move(events))
    , m_wake(std::move(wake))
{
}

Result<std::unique_ptr<CursorCapture>> CursorCapture::create(
    CaptureOptions const& options, rt::BroadcastSender<CursorEvent> events)
{
    ZV_TRY(auto display, x11::open_display());
    int opcode = 0;
    int event = 0;
    int error = 0;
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
    return {};
}

Result<void> CursorCapture::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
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
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
    XSync(display.get(), False);
    {
        std::lock_guard lock(m_mutex);
        m_listening = true;
    }
    m_changed.notify_all();

    for (;;) {
        while (XPending(display.get())) {
            XEvent event;
            XNextEvent(display.get(), &event);
            auto& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode || !XGetEventData(display.get(), &cookie))
                continue;
            auto const& raw = *static_cast<XIRawEvent const*>(cookie.data);
            bool left_or_right = raw.detail == 1 || raw.detail == 3;
            if (cookie.evtype == XI_RawButtonPress && left_or_right)
                handle(display.get(), Down, 0, 0);
            else if (cookie.evtype == XI_RawButtonRelease && left_or_right)
                handle(display.get(), Up, 0, 0);
            else if (cookie.evtype == XI_RawMotion) {
                auto [dx, dy] = raw_motion(raw);
                handle(display.get(), Move, dx, dy);
            }
            XFreeEventData(display.get(), &cookie);
        }
        auto woken = m_wake.wait_with(ConnectionNumber(display.get()));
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

void CursorCapture::handle(void* connection, int kind, double dx, double dy)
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
    if (kind == Move) {
        // The wheel and extra buttons alone make no motion and no event.
        if (dx == 0 && dy == 0)
            return;
        auto now = std::chrono::nanoseconds(time->value);
        if (m_last_move && now - *m_last_move < move_interval)
            return;
        m_last_move = now;
    }

    float px = 0;
    float py = 0;
    if (auto pointer = x11::pointer_position(display)) {
        px = static_cast<float>(pointer->first);
        py = static_cast<float>(pointer->second);
    } else {
        ZV_WARN(cursor_target, "Failed to get cursor position");
    }

    for (auto const& screen : m_screens) {
        auto native = NativeScreenSource::from_source(screen.source);
        if (!native)
            continue;
        auto bounds = native->bounds();
        if (!bounds)
            continue;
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

        std::uint8_t shape = 0;
        if (auto* image = XFixesGetCursorImage(display)) {
            if (image->name)
                shape = cursor_shape(image->name);
            XFree(image);
        }
        CursorEvent event { screen.source, *time, px - area->x, py - area->y, area->width, area->height, shape,
            static_cast<CursorEventKind>(kind) };
        if (auto sent = m_events.send(std::move(event)); !sent)
            ZV_WARN(cursor_target, "Failed to send cursor event: {}", sent.error().to_string());
        return;
    }
}

}
