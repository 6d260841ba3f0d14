#pragma once

// The window host's vocabulary: what the actors post to the window event loop
// (`WindowManagerPacket`), what the loop broadcasts back (`WindowManagerEvent`),
// the texts the pages post (`PageMessage`) and the records those carry:
// window options and placement, the page's frame views (records.hpp, from
// window.schema), menu items by their ids. None of them is serialized; they
// stay inside the main process. The host knows no store type: what the page
// texts mean and what the page is sent are the window actor's.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/window/records.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::window {

using WindowId = std::uint32_t;

// A page event's JSON text, never changed once made, kept inside the script
// that hands it to the page (`forward_ipc_script`), so the loop thread only
// evaluates it. Copies share the script, so one serves every window it goes
// to, and whichever thread drops the last copy frees it (the loop thread only
// drops references to scripts that the senders' cache still holds, most of
// the time). An empty payload has an empty text and script.
class IpcPayload {
public:
    IpcPayload() = default;
    // Builds the script around `json` (ipc.cpp).
    IpcPayload(std::string_view json);
    IpcPayload(std::string const& json)
        : IpcPayload(std::string_view(json))
    {
    }
    IpcPayload(char const* json)
        : IpcPayload(std::string_view(json))
    {
    }

    std::string_view text() const { return m_script ? std::string_view(*m_script).substr(m_start, m_length) : std::string_view(); }
    std::string const& script() const;
    // True when both are copies of one payload (not merely equal texts).
    bool shares_text_with(IpcPayload const& other) const { return m_script && m_script == other.m_script; }

private:
    std::shared_ptr<std::string const> m_script;
    std::size_t m_start = 0;
    std::size_t m_length = 0;
};

// One frame of a presenter channel as the window host sees it. The capture,
// player and playback code hand their frames in through this; the host reads
// the size here and the pixels in the presenter. Shared and never changed once
// built.
enum class FrameFormat {
    // One plane, 4 bytes a pixel in B, G, R, A order.
    Bgra,
    // One plane, 4 bytes a pixel in R, G, B, A order.
    Rgba,
    // Luminance (1 byte a pixel, full size), then interleaved chroma (U, V;
    // half width and half height).
    Nv12,
};

// One plane as read: its bytes and the distance between two rows' starts.
struct FramePlane {
    std::span<std::uint8_t const> bytes;
    std::uint32_t bytes_per_row = 0;
};

// A read of a frame's pixels; valid while the sample lives.
struct FrameRead {
    FrameFormat format = FrameFormat::Bgra;
    std::vector<FramePlane> planes;
};

class VideoSample {
public:
    virtual ~VideoSample() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // The pixels; a sample that offers none has no planes, and the
    // presenters refuse it.
    virtual FrameRead read() const { return {}; }
    // Told on the main thread when the window's paint that first drew the
    // frame has ended (the picture is then on the screen), at `at`: its
    // sender may measure the frame's way to the screen.
    virtual void shown(std::chrono::steady_clock::time_point at) const { (void)at; }
};
using SharedVideoSample = std::shared_ptr<VideoSample const>;

enum class WindowAnchor {
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    Center,
};

namespace position {
    // A corner or the centre of the primary monitor.
    struct Anchored {
        WindowAnchor anchor = WindowAnchor::Center;
        bool operator==(Anchored const&) const = default;
    };
    // Centred horizontally at the top edge of the primary monitor.
    struct TopCenter {
        bool operator==(TopCenter const&) const = default;
    };
    // The outer top-left corner, in physical pixels.
    struct Absolute {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(Absolute const&) const = default;
    };
}
using WindowPosition = std::variant<position::Anchored, position::TopCenter, position::Absolute>;

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(WindowSize const&) const = default;
};

// The description of one window. Sizes are inner sizes in logical pixels.
// Without a title the window is undecorated.
struct WindowOptions {
    // 0.0 opaque, 1.0 fully transparent; none leaves the window as created.
    std::optional<double> transparency;
    std::optional<std::string> title = std::string("Window");
    // The view the page shows ("main", "recorder", ...).
    std::optional<std::string> root;
    UiLocation location { ui_location::Html { "content" } };
    std::optional<WindowSize> min_size;
    // None: 800 x 600 physical pixels.
    std::optional<WindowSize> size;
    // None: the system places the window.
    std::optional<WindowPosition> position;
    bool always_on_top = false;
    bool maximizable = true;
    bool resizable = true;
    bool exclude_from_capture = false;
};

// A key by its UI Events code ("KeyZ", "F5") with its modifiers. A flag counts
// only when present and true; `control` and `cmd_or_control` both mean the
// Control key.
struct WindowMenuAccelerator {
    std::string key;
    bool shift = false;
    bool meta = false;
    bool alt = false;
    std::optional<bool> control;
    bool cmd_or_control = false;

    bool wants_control() const { return control.value_or(false) || cmd_or_control; }
    bool operator==(WindowMenuAccelerator const&) const = default;
};

struct WindowMenuItem;

// The platform's own menu entries, which act by themselves.
enum class BuiltinMenuItem {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Cut,
    Copy,
    Paste,
};

namespace menu_item {
    struct Item {
        std::string id;
        std::string label;
        bool enabled = true;
        bool primary = false;
        bool secondary = false;
        std::optional<WindowMenuAccelerator> accelerator;
        bool operator==(Item const&) const = default;
    };
    struct Checkbox {
        std::string id;
        std::string label;
        bool enabled = true;
        bool checked = false;
        bool primary = false;
        bool secondary = false;
        std::optional<WindowMenuAccelerator> accelerator;
        bool operator==(Checkbox const&) const = default;
    };
    // Its children belong to the same native menus as the submenu itself.
    struct Submenu {
        std::string label;
        bool enabled = true;
        bool primary = false;
        bool secondary = false;
        std::vector<WindowMenuItem> items;
        bool operator==(Submenu const&) const;
    };
    struct Separator {
        bool primary = false;
        bool secondary = false;
        bool operator==(Separator const&) const = default;
    };
    // A native entry that acts by itself; `enabled` is not used.
    struct Builtin {
        BuiltinMenuItem item {};
        std::string label;
        bool enabled = true;
        bool primary = false;
        bool secondary = false;
        bool operator==(Builtin const&) const = default;
    };
}

// A menu item as the window host knows it: by `id` only; the command behind
// it stays with the menu actor.
struct WindowMenuItem : std::variant<menu_item::Item, menu_item::Checkbox, menu_item::Submenu, menu_item::Separator,
                            menu_item::Builtin> {
    using variant::variant;
};

inline bool menu_item::Submenu::operator==(Submenu const& other) const
{
    return label == other.label && enabled == other.enabled && primary == other.primary
        && secondary == other.secondary && items == other.items;
}

// One frame for one presenter channel.
struct ChannelFrame {
    std::string channel;
    SharedVideoSample sample;
};

using CreateWindowReply = rt::OneshotSender<Result<WindowId>>;

// The packets the event loop takes, in the order they were posted.
namespace packet {
    struct CreateWindow {
        WindowOptions options;
        // Gets the new window's id or the creation error; none: nobody waits.
        std::optional<CreateWindowReply> reply;
    };
    struct UpdateFramebufferViews {
        WindowId window = 0;
        std::vector<FramebufferView> views;
    };
    struct PushChannelData {
        std::vector<ChannelFrame> items;
    };
    struct ToggleMaximize {
        WindowId window = 0;
    };
    struct StartDragging {
        WindowId window = 0;
    };
    struct OpenDevtools { };
    struct Show {
        WindowId window = 0;
    };
    struct Hide {
        WindowId window = 0;
    };
    struct Close {
        WindowId window = 0;
    };
    struct Minimize {
        WindowId window = 0;
    };
    struct UpdateAppMenu {
        std::vector<WindowMenuItem> items;
    };
    struct ShowContextMenu {
        WindowId window = 0;
        std::vector<WindowMenuItem> items;
    };
    struct ShowMenu {
        WindowId window = 0;
    };
    struct SetMinSize {
        WindowId window = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct SetSize {
        WindowId window = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct SetTransparency {
        WindowId window = 0;
        std::optional<double> transparency;
    };
    // A page's key chord, matched against the application menu's accelerators.
    struct Shortcut {
        std::string code;
        bool ctrl = false;
        bool shift = false;
        bool meta = false;
        bool alt = false;
    };
    struct Exit { };
    struct Activate {
        WindowId window = 0;
    };
    struct StaleSnapshot {
        WindowId window = 0;
    };
    // `payload`, a compact JSON text, goes to the page of `window`, or of
    // every window when none. It is written by the sender, off the loop's
    // thread; the loop only wraps it in the page's call.
    struct SendIpcMessage {
        std::optional<WindowId> window;
        IpcPayload payload;
    };
}

using WindowManagerPacket = std::variant<packet::CreateWindow, packet::UpdateFramebufferViews,
    packet::PushChannelData, packet::ToggleMaximize, packet::StartDragging, packet::OpenDevtools, packet::Show,
    packet::Hide, packet::Close, packet::Minimize, packet::UpdateAppMenu, packet::ShowContextMenu, packet::ShowMenu,
    packet::SetMinSize, packet::SetSize, packet::SetTransparency, packet::Shortcut, packet::Exit, packet::Activate,
    packet::StaleSnapshot, packet::SendIpcMessage>;

// A packet with the monotonic instant its poster built the envelope at (the
// loop drops frames that waited too long).
struct PacketEnvelope {
    WindowManagerPacket packet;
    std::chrono::steady_clock::time_point sent_at;
};

// What the event loop and its helper threads broadcast.
namespace event {
    struct OpenFileRequested {
        std::filesystem::path path;
    };
    struct DeepLinkRequested {
        std::string url;
    };
    // The user asked to close the window; it stays open.
    struct CloseWindowRequested {
        WindowId window = 0;
    };
    struct CriticalError {
        std::shared_ptr<Error const> error;
    };
    struct MenuClicked {
        std::string id;
    };
    // The outer top-left corner, physical pixels.
    struct WindowMoved {
        WindowId window = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    // The outer size, physical pixels.
    struct WindowResized {
        WindowId window = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct WindowVisibilityChanged {
        WindowId window = 0;
        bool visible = false;
    };
    struct WindowClosed {
        WindowId window = 0;
    };
    struct StaleSnapshot {
        WindowId window = 0;
    };
    // The engine's process behind the window's page ended (`reason`: "crashed",
    // "exceeded its memory limit", "ended by the host"). `reloading`: the page
    // is being loaded again, and a `StaleSnapshot` follows once its new
    // document exists; false when it ended too often to be reloaded again and
    // stays without a page.
    struct PageProcessEnded {
        WindowId window = 0;
        std::string reason;
        bool reloading = false;
    };
}

using WindowManagerEvent = std::variant<event::OpenFileRequested, event::DeepLinkRequested,
    event::CloseWindowRequested, event::CriticalError, event::MenuClicked, event::WindowMoved, event::WindowResized,
    event::WindowVisibilityChanged, event::WindowClosed, event::StaleSnapshot, event::PageProcessEnded>;

// What the user of `window` asked for, in the order they asked: a text its
// page posted that is not for the loop itself (a command, or a key chord for
// the menus, as the page wrote it), or an entry of a native menu chosen over
// that window (`menu_item`, its id; `text` then empty). Both go on the one
// page-message queue, so a window's menu choices keep their turn among its
// page's requests.
struct PageMessage {
    WindowId window = 0;
    std::string text;
    std::optional<std::string> menu_item;
};

}
