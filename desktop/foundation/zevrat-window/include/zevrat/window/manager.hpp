#pragma once

// The window manager: owns every window of the process and handles the packets
// the actors post, on the main thread, in posting order. It raises the window
// events on the manager-event broadcast.
//
// The dispatch here is the toolkit's client: windows are reached through
// `ManagedWindow` (the GTK record, or a fake in tests), created by a
// `WindowFactory`, and time is read from an injectable clock, so the packet
// rules (replaced frames, skip reports, ids) can be checked without a display.

#include <zevrat/base/result.hpp>
#include <zevrat/window/geometry.hpp>
#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>
#include <zevrat/window/messages.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zevrat::window {

// One open window as the manager drives it. Main thread only.
class ManagedWindow {
public:
    virtual ~ManagedWindow() = default;

    // Fits the page and the presenter to the client area.
    virtual Result<void> fit_page() = 0;
    virtual PixelSize outer_size() const = 0;
    virtual PixelPoint outer_position() const = 0;
    virtual Result<void> refresh_theme() = 0;
    virtual void toggle_maximize() = 0;
    virtual void minimize() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual Result<void> start_dragging() = 0;
    virtual void set_min_size(std::uint32_t width, std::uint32_t height) = 0;
    virtual void set_size(std::uint32_t width, std::uint32_t height) = 0;
    virtual void set_transparency(double transparency) = 0;
    virtual void activate() = 0;
    virtual void request_redraw() = 0;
    virtual Result<void> update_framebuffer_views(std::vector<FramebufferView> views) = 0;
    // Runs a script in the page (an event for `window.zevrat.ipc.forward`).
    virtual Result<void> evaluate(std::string const& script) = 0;
    // The toolkit's object of this window: what toolkit events name.
    virtual void const* native() const = 0;
};

// What the display can show a window at (geometry.hpp): the GTK host asks
// the toolkit for the monitor's work area and the presenters' OpenGL for its
// limits; tests give fixed ones. Main thread only.
class WindowDisplay {
public:
    virtual ~WindowDisplay() = default;
    virtual DisplayLimits limits(ManagedWindow const& window) const = 0;
};

// Makes the window of `options` with id `id`; its page posts through
// `page_channel`.
using WindowFactory = std::function<Result<std::unique_ptr<ManagedWindow>>(
    WindowOptions options, WindowId id, PageMessageContext page_channel)>;

// What the manager uses from the toolkit besides windows.
struct WindowManagerParts {
    WindowFactory create_window;
    // The loop's clock; the tests' clock moves by hand.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Ends the toolkit's loop after an `Exit` packet.
    std::function<void()> quit;
    // Brings the application menu up to date, shows menus, matches shortcuts;
    // empty: menus are not available and these packets only log.
    std::function<Result<void>(std::vector<WindowMenuItem>)> update_app_menu;
    std::function<Result<void>(ManagedWindow&)> show_menu;
    std::function<Result<void>(ManagedWindow&, std::vector<WindowMenuItem>)> show_context_menu;
    std::function<Result<void>(packet::Shortcut const&)> handle_shortcut;
    std::function<void(ManagedWindow&)> init_menu_for_window;
    // Keeps a frame for the presenters that show its channel; empty: frames
    // only ask for a repaint.
    std::function<Result<void>(std::string const&, SharedVideoSample)> push_channel_frame;
    // Reads the pages' texts (ipc.hpp); empty: every text is forwarded.
    PageReader read_page;
    // The pages' size requests (`SetSize`, `SetMinSize`) are clamped to its
    // limits, with a warning for each request cut down; empty: sizes are
    // passed on as asked.
    std::shared_ptr<WindowDisplay const> display;
};

class WindowManager {
public:
    WindowManager(WindowManagerHandle handle, EventLoopQueue queue, WindowManagerParts parts);
    ~WindowManager();
    WindowManager(WindowManager const&) = delete;
    WindowManager& operator=(WindowManager const&) = delete;

    // Handles every packet posted so far, in order, but for frames that a
    // later packet of the same drain replaces on all their channels (they
    // are counted as skipped).
    void drain();
    // Handles one packet: a frame is shown however late it comes.
    void handle(PacketEnvelope envelope);

    // Toolkit events for the window whose toolkit object is `native`.
    void on_configured(void const* native);
    void on_close_requested(void const* native);
    void on_theme_changed(void const* native);
    void on_redraw_requested(void const* native);
    // The engine's process behind the window's page ended; `reloading`:
    // the page is being loaded again.
    void on_page_process_ended(void const* native, std::string reason, bool reloading);
    // The page is back after an end: a new document of it exists, which is
    // to be given the state again (announced as a stale snapshot).
    void on_page_back(void const* native);
    // An entry of a native menu shown over the window `native` was chosen:
    // queued on the page-message queue in that window's turn. False when no
    // window of the manager is `native` (the choice is then told as a plain
    // `MenuClicked`).
    bool on_menu_chosen(void const* native, std::string const& id);

    // The toolkit asks the application to open these URLs: deep links of the
    // schemes "zevrat" and "zevrat-dev" and existing files are announced.
    void on_open_urls(std::vector<std::string> const& urls);

    bool exit_requested() const { return m_exit_requested; }
    // Drops every window (the loop has ended) and closes the packet queue:
    // later posts are given back to their posters.
    void end();

    EventLoopQueue const& queue() const { return m_queue; }
    std::size_t window_count() const { return m_windows.size(); }

private:
    // Logs the skipped packets, at most every ten seconds.
    void report_skips();

    struct Record {
        std::unique_ptr<ManagedWindow> window;
        std::optional<PixelSize> last_size;
        std::optional<PixelPoint> last_position;
    };

    void broadcast(WindowManagerEvent event);
    Record* find(WindowId id, std::string_view unknown_warning);
    std::pair<WindowId, Record*> find_native(void const* native, std::string_view unknown_warning);
    void create_window(packet::CreateWindow create);
    template<typename P> void dispatch(P& packet);
    // `requested` fitted to what the display shows `window` at; `what`
    // names the size in the warning of a clamp.
    WindowSize fit_to_display(ManagedWindow const& window, WindowSize requested, std::string_view what) const;

    WindowManagerHandle m_handle;
    EventLoopQueue m_queue;
    WindowManagerParts m_parts;
    // The parts' reader, shared by every window's page callback.
    std::shared_ptr<PageReader const> m_page_reader;
    std::unordered_map<WindowId, Record> m_windows;
    WindowId m_next_window_id = 0;
    std::int32_t m_skipped_packets = 0;
    std::chrono::steady_clock::time_point m_last_skip_report;
    bool m_exit_requested = false;
};

// A file URL as a local path: a path is needed, the host must be empty or
// "localhost", and the path is percent-decoded. Other hosts (network shares)
// are refused.
Result<std::filesystem::path> url_to_file_path(std::string_view url);

}
