#include <zevrat/capture/screen/screen.hpp>

#include "../x11.hpp"
#include "exclusion.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/platform/wake_event.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/shm.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zevrat::capture {

namespace {

    constexpr char const* session_target = "zevrat_capture::screen::session";
    using Clock = std::chrono::steady_clock;

}

// What the session and its thread share. The thread waits for the start on
// `changed`; while it captures it sleeps on its X connection and `wake`,
// which only the stop raises.
struct ScreenSessionControl {
    explicit ScreenSessionControl(platform::WakeEvent wake)
        : wake(std::move(wake))
    {
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool ready { false };
    std::optional<Error> failure; // why the thread ended before it was ready
    bool abandoned { false }; // the creator stopped waiting
    bool started { false };
    bool stopping { false };
    bool finished { false }; // the thread has let go of everything it held
    platform::WakeEvent wake;
};

namespace {

    struct Thread {
        std::shared_ptr<ScreenSessionControl> control;
        NativeScreenSource native;
        CaptureSourcePtr source;
        std::optional<ScreenCaptureRegion> region;
        std::uint32_t framerate;
        bool cursor;
        sample::VideoSampleFormat format;
        shared_pool::ProducerPool pool;
        rt::BroadcastSender<CapturePacket> packets;
        rt::BroadcastSender<CaptureErrorPacket> errors;

        // Set up on the thread.
        x11::DisplayPtr display;
        xcb_connection_t* connection {};
        ::Window root {};
        Damage damage {};
        int damage_event {};
        int randr_event {};
        std::map<std::string, xcb_shm_seg_t> segments; // pool slot name -> attached segment
        // The captured frame on its drawable, now.
        std::int32_t frame_x {};
        std::int32_t frame_y {};
        std::uint32_t frame_width {};
        std::uint32_t frame_height {};
        // The delivered image, fixed at the first frame.
        std::uint32_t width {};
        std::uint32_t height {};
        std::optional<std::pair<int, int>> pointer;
        // A display's own windows left out (nothing for a window source).
        std::unique_ptr<OwnWindowExclusion> exclusion;
        // Whether the last frame was dropped, the window set changed under
        // each of its reads, and, while a frame is read, whether the one
        // before it was (the frame is then read again past its time).
        bool dropped { false };
        bool dropped_before { false };
        // The last change the server reported in the captured area since the
        // delivered frame before was asked, and when that frame was asked:
        // what a frame's stamp is taken from.
        std::optional<time::Time> changed;
        std::optional<time::Time> previous_asked;

        void run();
        Result<void> set_up();
        // Whether the session goes on (false: the source is gone).
        Result<bool> capture();
        bool handle_events(bool& dirty);
        // Keeps when a reported change in the captured area happened.
        void note_change(XDamageNotifyEvent const& reported);
        bool monitor_present();
        bool pointer_moved();
        // The next frame; nothing when the drawable changed under the
        // request, or when the frame, read again, would come later than
        // `too_late` (the next frame is due then) right after a delivered
        // one.
        Result<std::shared_ptr<ScreenVideoSample const>> grab(Clock::time_point too_late);
        Result<xcb_shm_seg_t> segment(shared_pool::SharedBuffer const& buffer);
        // The part of the frame the image shows, now; nothing when none.
        std::optional<RegionCopy> copied() const;
        // Where `copy` of the frame lies on the root.
        RootArea area_of(RegionCopy const& copy) const;
        // Reads `copy` of the frame into the segment, which this process
        // maps as `image`, this program's windows left out, and tells when
        // the read that gave it was asked; nothing when the drawable changed
        // under the request, or when a read found unclean ends after
        // `too_late` (unless the frame before was dropped) or it stays
        // unclean read after read.
        Result<std::optional<time::Time>> read(
            RegionCopy const& copy, xcb_shm_seg_t seg, std::span<std::byte> image, Clock::time_point too_late);
        void blend_cursor(std::span<std::byte> image);
        void tear_down();
    };

    ::Window captured_window(NativeScreenSource const& native)
    {
        return std::get<NativeScreenSource::Window>(native.value()).window;
    }

    Result<void> Thread::set_up()
    {
        ZV_TRY(display, x11::open_display());
        auto* d = display.get();
        connection = XGetXCBConnection(d);
        root = DefaultRootWindow(d);
        int error_base = 0;
        if (!XDamageQueryExtension(d, &damage_event, &error_base))
            return Error("The X server has no DAMAGE extension");
        int fixes_event = 0;
        if (!XFixesQueryExtension(d, &fixes_event, &error_base))
            return Error("The X server has no XFIXES extension");
        std::unique_ptr<xcb_shm_query_version_reply_t, decltype(&std::free)> shm(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr), &std::free);
        if (!shm || (shm->major_version == 1 && shm->minor_version < 2))
            return Error("The X server cannot share memory by file descriptor (MIT-SHM 1.2)");

        ::Drawable drawable = root;
        if (native.is_window()) {
            auto window = captured_window(native);
            XWindowAttributes attributes {};
            if (!XGetWindowAttributes(d, window, &attributes))
                return Error("Failed to get the window's size");
            XSelectInput(d, window, StructureNotifyMask);
            XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
            frame_width = static_cast<std::uint32_t>(attributes.width);
            frame_height = static_cast<std::uint32_t>(attributes.height);
            drawable = window;
        } else {
            int randr_error = 0;
            if (!XRRQueryExtension(d, &randr_event, &randr_error))
                return Error("The X server has no RandR extension");
            XRRSelectInput(d, root, RRScreenChangeNotifyMask);
            if (!monitor_present())
                return Error("Display " + native.name() + " not found");
            exclusion = std::make_unique<OwnWindowExclusion>(d, native.name());
        }
        // A region larger than the frame or away from it would ask the pool
        // for an image no frame fills (gigabytes for an absurd one).
        if (region)
            ZV_TRY_VOID(check_region(*region, frame_width, frame_height));
        width = region ? static_cast<std::uint32_t>(region->width) : frame_width;
        height = region ? static_cast<std::uint32_t>(region->height) : frame_height;
        if (width == 0 || height == 0)
            return Error("Invalid capture region: the screen has no area");
        damage = XDamageCreate(d, drawable, XDamageReportRawRectangles);
        // What the first frame's composition needs is made now, before the
        // take waits for frames.
        if (auto copy = copied(); copy && exclusion)
            exclusion->prepare(area_of(*copy));
        XSync(d, False);
        return {};
    }

    // Reads the display's place on the root now; false once it is gone.
    bool Thread::monitor_present()
    {
        auto const& monitor = std::get<NativeScreenSource::Display>(native.value());
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
            XRRGetMonitors(display.get(), root, True, &count), &XRRFreeMonitors);
        for (int i = 0; i < count; ++i) {
            auto const& info = monitors.get()[i];
            if (info.name != static_cast<Atom>(monitor.monitor))
                continue;
            frame_x = info.x;
            frame_y = info.y;
            frame_width = static_cast<std::uint32_t>(info.width);
            frame_height = static_cast<std::uint32_t>(info.height);
            return true;
        }
        return false;
    }

    bool Thread::pointer_moved()
    {
        auto now = x11::pointer_position(display.get());
        if (!now)
            return false;
        bool moved = pointer != now;
        pointer = now;
        return moved;
    }

    // Takes the pending events; false when the captured source went away.
    bool Thread::handle_events(bool& dirty)
    {
        auto* d = display.get();
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (exclusion)
                exclusion->handle(event);
            if (event.type == damage_event + XDamageNotify
                && reinterpret_cast<XDamageNotifyEvent const&>(event).damage == damage) {
                // Each drawn rectangle comes as its own report: nothing to
                // re-arm and no reply to wait for.
                auto const& reported = reinterpret_cast<XDamageNotifyEvent const&>(event);
                auto const& r = reported.area;
                if (r.x < frame_x + std::int64_t { frame_width } && frame_x < r.x + r.width
                    && r.y < frame_y + std::int64_t { frame_height } && frame_y < r.y + r.height)
                    dirty = true;
                note_change(reported);
            } else if (event.type == DestroyNotify && native.is_window()
                && event.xdestroywindow.window == captured_window(native)) {
                return false;
            } else if (event.type == ConfigureNotify && native.is_window()
                && event.xconfigure.window == captured_window(native)) {
                frame_width = static_cast<std::uint32_t>(event.xconfigure.width);
                frame_height = static_cast<std::uint32_t>(event.xconfigure.height);
                dirty = true;
            } else if (!native.is_window() && event.type == randr_event + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                if (!monitor_present())
                    return false;
                dirty = true;
            }
        }
        return true;
    }

    void Thread::note_change(XDamageNotifyEvent const& reported)
    {
        auto const copy = copied();
        if (!copy)
            return;
        auto const& r = reported.area;
        if (!area_of(*copy).intersects({ r.x, r.y, r.width, r.height }))
            return;
        auto const now = time::now();
        if (!now)
            return;
        auto const at = server_change_time(static_cast<std::uint32_t>(reported.timestamp), *now);
        if (!changed || at.value > changed->value)
            changed = at;
    }

    std::optional<RegionCopy> Thread::copied() const
    {
        auto wanted = region.value_or(ScreenCaptureRegion { 0, 0, static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height) });
        return clamp_region(wanted, frame_width, frame_height);
    }

    RootArea Thread::area_of(RegionCopy const& copy) const
    {
        return { frame_x + std::int64_t { copy.source_x }, frame_y + std::int64_t { copy.source_y }, copy.width,
            copy.height };
    }

    Result<xcb_shm_seg_t> Thread::segment(shared_pool::SharedBuffer const& buffer)
    {
        auto name = shared_pool::buffer_name(buffer.reference());
        if (auto found = segments.find(name); found != segments.end())
            return found->second;
        auto handle = buffer.open_handle();
        if (auto const* error = std::get_if<int>(&handle))
            return Error::from_errno("Failed to open the pool buffer for the X server", *error);
        auto id = xcb_generate_id(connection);
        // The request takes the descriptor and closes it once sent.
        auto cookie = xcb_shm_attach_fd_checked(connection, id, std::get<0>(handle).release(), 0);
        if (auto* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            return Error("The X server refused the pool buffer");
        }
        segments.emplace(name, id);
        return id;
    }

    void Thread::blend_cursor(std::span<std::byte> image)
    {
        auto* cursor = XFixesGetCursorImage(display.get());
        if (!cursor)
            return;
        // The cursor's corner in image coordinates: the image starts at the
        // region's corner of the frame, which starts at the frame's place on
        // the root (a window's own place for a window).
        std::int64_t left = std::int64_t { cursor->x } - cursor->xhot - frame_x - (region ? region->x : 0);
        std::int64_t top = std::int64_t { cursor->y } - cursor->yhot - frame_y - (region ? region->y : 0);
        if (native.is_window()) {
            int wx = 0;
            int wy = 0;
            ::Window child = 0;
            XTranslateCoordinates(display.get(), captured_window(native), root, 0, 0, &wx, &wy, &child);
            left -= wx;
            top -= wy;
        }
        for (int cy = 0; cy < cursor->height; ++cy) {
            auto y = top + cy;
            if (y < 0 || y >= height)
                continue;
            for (int cx = 0; cx < cursor->width; ++cx) {
                auto x = left + cx;
                if (x < 0 || x >= width)
                    continue;
                // Premultiplied ARGB in the low 32 bits of each long.
                auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
                unsigned alpha = argb >> 24;
                if (alpha == 0)
                    continue;
                auto* pixel = reinterpret_cast<std::uint8_t*>(image.data()) + (std::size_t(y) * width + std::size_t(x)) * 4;
                for (int channel = 0; channel < 3; ++channel) {
                    unsigned source = (argb >> (8 * channel)) & 0xFF;
                    pixel[channel] = static_cast<std::uint8_t>(source + pixel[channel] * (255 - alpha) / 255);
                }
            }
        }
        XFree(cursor);
    }

    Result<std::optional<time::Time>> Thread::read(
        RegionCopy const& copy, xcb_shm_seg_t seg, std::span<std::byte> image, Clock::time_point too_late)
    {
        auto* d = display.get();
        auto area = area_of(copy);
        // A window set that keeps changing under the reads (a marked window
        // dragged over the area) drops the frame rather than show the window;
        // so does a read found unclean once the next frame is due (a slow
        // server), unless the frame before was dropped already.
        auto offset = static_cast<std::uint32_t>(shared_pool::header_size);
        for (int reads = 1;; ++reads) {
            // A frame shows the screen as the server read it.
            ZV_TRY(auto asked, time::now());
            bool composed = exclusion && exclusion->composes(area);
            ::Drawable drawable = root;
            Pixmap pixmap = 0;
            auto x = area.x;
            auto y = area.y;
            if (native.is_window()) {
                pixmap = XCompositeNameWindowPixmap(d, captured_window(native));
                XSync(d, False);
                drawable = pixmap;
            }
            std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> reply(
                xcb_shm_get_image_reply(connection,
                    xcb_shm_get_image(connection, static_cast<xcb_drawable_t>(drawable), static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(copy.width),
                        static_cast<std::uint16_t>(copy.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, offset),
                    nullptr),
                &std::free);
            if (pixmap)
                XFreePixmap(d, pixmap);
            if (!reply || (composed && !exclusion->compose(area, seg, offset, image)))
                return std::optional<time::Time> {};
            bool clean = !exclusion || exclusion->read_was_clean(area);
            if (clean && composed)
                exclusion->remember(area, seg, offset);
            switch (next_screen_frame_step({ clean, reads, Clock::now() >= too_late, dropped_before })) {
            case ScreenFrameStep::Deliver:
                return std::optional { asked };
            case ScreenFrameStep::Drop:
                dropped = true;
                return std::optional<time::Time> {};
            case ScreenFrameStep::ReadAgain:
                break;
            }
        }
    }

    Result<std::shared_ptr<ScreenVideoSample const>> Thread::grab(Clock::time_point too_late)
    {
        dropped_before = std::exchange(dropped, false);
        ZV_TRY(auto time, time::now());
        ZV_TRY(auto buffer, pool.allocate(std::uint64_t { width } * height * 4));
        auto image = buffer->data_mut();
        auto copy = copied();
        if (copy) {
            ZV_TRY(auto seg, segment(*buffer));
            ZV_TRY(auto asked, read(*copy, seg, image, too_late));
            if (!asked)
                return nullptr;
            time = screen_frame_time(*asked, changed, previous_asked);
            previous_asked = *asked;
            changed.reset();
        }
        place_region(image, width, height, copy);
        if (cursor)
            blend_cursor(image);
        if (std::holds_alternative<sample::video_format::RGBA>(format)) {
            auto* bytes = image.data();
            for (std::size_t i = 0; i + 3 < image.size(); i += 4)
                std::swap(bytes[i], bytes[i + 2]);
        }
        return std::make_shared<ScreenVideoSample const>(std::move(buffer), time, width, height, format);
    }

    Result<bool> Thread::capture()
    {
        auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(framerate, 1));
        std::optional<Clock::time_point> last;
        // A monitor removed by hand sends no event: its presence is asked
        // again with the frame that goes out at least once a second.
        Clock::time_point last_check = Clock::now();
        bool dirty = true;
        int connection_handle = ConnectionNumber(display.get());
        for (;;) {
            {
                std::lock_guard lock(control->mutex);
                if (control->stopping)
                    return true;
            }
            if (!handle_events(dirty))
                return false;
            if (cursor && pointer_moved())
                dirty = true;
            auto now = Clock::now();
            bool due = !last || (dirty && now - *last >= interval) || now - *last >= std::chrono::seconds(1);
            if (due) {
                if (!native.is_window() && now - last_check >= std::chrono::seconds(1)) {
                    if (!monitor_present())
                        return false;
                    last_check = now;
                }
                auto grabbed = grab(now + interval);
                if (!grabbed) {
                    ZV_ERROR(session_target, "Error creating sample: {}", grabbed.error().to_string());
                    return grabbed.error();
                }
                if (*grabbed && !packets.send(CapturePacket { sample::VideoSamplePtr(std::move(*grabbed)), source })) {
                    // A receiver gone after stop was asked is no fault.
                    std::lock_guard lock(control->mutex);
                    if (control->stopping)
                        return true;
                    ZV_ERROR(session_target, "Error sending sample");
                    return Error("Error sending sample");
                }
                // A frame dropped for its window set leaves the change it
                // missed to the next, due one interval on.
                last = now;
                dirty = dropped;
                XFlush(display.get());
                continue;
            }
            auto until = *last + (dirty ? interval : std::chrono::seconds(1));
            if (cursor)
                until = std::min(until, now + interval);
            auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            XFlush(display.get());
            if (XPending(display.get()))
                continue;
            // Raised only by the stop, which the loop's next pass sees.
            ZV_TRY_VOID(control->wake.wait_with(connection_handle, std::chrono::milliseconds(timeout)));
        }
    }

    void Thread::tear_down()
    {
        if (!display)
            return;
        auto* d = display.get();
        exclusion.reset();
        for (auto const& [name, seg] : segments)
            xcb_shm_detach(connection, seg);
        if (damage)
            XDamageDestroy(d, damage);
        if (native.is_window())
            XCompositeUnredirectWindow(d, captured_window(native), CompositeRedirectAutomatic);
        XSync(d, False);
        display.reset();
    }

    void Thread::run()
    {
        platform::set_current_thread_name("screen-capture-" + source->name());
        auto outcome = [&]() -> Result<void> {
            auto set = set_up();
            std::unique_lock lock(control->mutex);
            if (!set) {
                control->failure = set.error();
                control->changed.notify_all();
                // The session's creator, still waiting, reports it.
                if (!control->abandoned)
                    return Result<void> {};
                return set.error();
            }
            if (control->abandoned)
                return Error("Failed to receive thread ID: the session stopped waiting for its thread");
            control->ready = true;
            control->changed.notify_all();
            // Waits for start; release or stop before it ends the thread.
            control->changed.wait(lock, [&] { return control->started || control->stopping; });
            if (control->stopping)
                return {};
            lock.unlock();
            auto captured = capture();
            ZV_DEBUG(session_target, "Screen capture {} stopped", source->name());
            if (!captured)
                return std::move(captured).error().context("Error capturing screen " + source->name());
            return {};
        }();
        ZV_DEBUG(session_target, "Releasing resources for screen capture {}", source->name());
        tear_down();
        if (outcome)
            return;
        ZV_ERROR(session_target, "Error capturing screen {}: {}", source->name(), outcome.error().to_string());
        if (auto sent = errors.send(CaptureErrorPacket { std::make_shared<Error const>(outcome.error()), source }); !sent)
            ZV_ERROR(session_target, "Failed to send error packet: {}", sent.error().to_string());
    }

}

ScreenCaptureSession::ScreenCaptureSession(std::shared_ptr<ScreenSessionControl> control)
    : m_control(std::move(control))
{
}

Result<std::unique_ptr<ScreenCaptureSession>> ScreenCaptureSession::create(
    std::vector<sample::VideoSampleFormat> const& formats, ScreenCaptureOptions const& entry,
    shared_pool::ProducerPool pool, rt::BroadcastSender<CapturePacket> packets,
    rt::BroadcastSender<CaptureErrorPacket> errors)
{
    ZV_TRY(auto native, NativeScreenSource::from_source(entry.source));
    ZV_TRY(auto format, screen_pixel_format(formats));
    ZV_TRY(auto wake, platform::WakeEvent::create(), "Failed to create the session's wake event");
    auto control = std::make_shared<ScreenSessionControl>(std::move(wake));
    auto state = std::make_unique<Thread>(Thread { control, std::move(native), entry.source, entry.region,
        entry.framerate, entry.preserve_original_cursor, format, std::move(pool), std::move(packets),
        std::move(errors) });
    try {
        std::thread([state = std::move(state), control]() mutable {
            state->run();
            // Its frames go back to the pool (and may log) here, so the
            // session's owner waits for this before the process ends.
            state.reset();
            std::lock_guard lock(control->mutex);
            control->finished = true;
            control->changed.notify_all();
        }).detach();
    } catch (std::system_error const& e) {
        return Error::from_errno("Failed to start the screen capture thread", e.code().value());
    }
    std::unique_lock lock(control->mutex);
    if (!control->changed.wait_for(lock, std::chrono::seconds(1), [&] { return control->ready || control->failure; })
        || control->failure) {
        control->abandoned = true;
        if (control->failure)
            return std::move(*control->failure).context("Error capturing screen " + entry.source->name());
        return Error("Failed to receive thread ID");
    }
    return std::make_unique<ScreenCaptureSession>(std::move(control));
}

ScreenCaptureSession::~ScreenCaptureSession()
{
    [[maybe_unused]] auto stopped = stop();
    std::unique_lock lock(m_control->mutex);
    if (!m_control->changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_control->finished; }))
        ZV_WARN(session_target, "Screen capture thread did not end within 2 s of its session");
}

Result<void> ScreenCaptureSession::start()
{
    {
        std::lock_guard lock(m_control->mutex);
        m_control->started = true;
    }
    m_control->changed.notify_all();
    return {};
}

Result<void> ScreenCaptureSession::stop()
{
    {
        std::lock_guard lock(m_control->mutex);
        m_control->stopping = true;
    }
    m_control->changed.notify_all();
    m_control->wake.raise();
    return {};
}

Result<Sessions> create_screen_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> packets,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool)
{
    Sessions sessions;
    for (auto const& entry : options.screens)
        sessions.push_back(session_or_failed(
            ScreenCaptureSession::create(options.video_formats, entry, pool, packets, errors), errors, entry.source));
    return sessions;
}

}
