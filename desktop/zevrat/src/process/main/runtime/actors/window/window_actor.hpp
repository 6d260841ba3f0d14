#pragma once

// The window actor owns the application's windows: the main window, the
// floating recorder, the full recorder and the teleprompter, at most one of
// each. It never touches a window: it posts packets to the window event loop
// and learns what happened from the loop's event broadcast. It gives every
// window it opens a first store snapshot and a store-sync task, reads the
// texts the pages' commands come in as (page_bridge.hpp) and forwards the
// commands to the command actor stamped with their window (a menu entry
// chosen over a window, and a page's key chord that matches an accelerator of
// the application menu, come on the same queue and go out the same way, as
// the item's command stamped with the window), turns window
// events into commands, and keeps the main window hidden while a recorder is
// visible or while someone holds the main-window invisibility lock.
//
// One task on the main runtime, with a request queue of 8, an event broadcast
// of 32 (store-sync tasks, the menu actor and the source-preview actor
// subscribe) and a shutdown token; it follows the host's event broadcast
// (128) and is the one reader of its page-message queue, which has no bound:
// while a full command queue holds the actor up, the pages' later texts wait
// there in order, and none is lost. A request wakes it on the worker of the
// task that queued it (`rt::Wake::Follow`), so a preview frame reaches the
// loop's queue without a thread wake-up on the way. Only that task touches the actor's
// state; the page-event texts it shares with its store-sync tasks
// (`PageEvents`) are the one thing they share.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/window/handle.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::dialog {
class DialogBackend;
}

namespace zevrat::process::main::runtime::actors::window {

// The target of the actor's and its sync tasks' log records.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::window";

using zevrat::window::ChannelFrame;
using zevrat::window::UiLocation;
using zevrat::window::WindowId;

// Item id (compared exactly) to the command a choice of it sends. A later
// item with the same id replaces the earlier one's command.
using MenuCommands = std::unordered_map<std::string, store::commands::GenericCommand>;

namespace request {
    struct CreateMainWindow {
        rt::OneshotSender<WindowId> reply;
    };
    struct ActivateMainWindow { };
    // `floating`: the floating recorder, else the full recorder.
    struct CreateRecorderWindow {
        bool floating = true;
        rt::OneshotSender<WindowId> reply;
    };
    struct CloseRecorderWindows { };
    struct CreateTeleprompterWindow {
        rt::OneshotSender<WindowId> reply;
    };
    struct CloseTeleprompterWindow { };
    struct SetTeleprompterTransparency {
        std::optional<double> transparency;
    };
    struct ExitApplication { };
    // These ask for nothing but their packet.
    using OpenDevtools = zevrat::window::packet::OpenDevtools;
    using PushChannelData = zevrat::window::packet::PushChannelData;
    struct SendAudioStats {
        WindowId window = 0;
        float peak = 0;
        std::string source_id;
    };
    // The menus, with the command each item's choice sends: the actor
    // keeps them, so that a choice over a window, and a key chord its page
    // posts, become that window's command in their turn among its page's
    // requests. A context menu's commands replace the last one's.
    struct UpdateAppMenu {
        std::vector<zevrat::window::WindowMenuItem> items;
        MenuCommands commands;
    };
    struct ShowContextMenu {
        WindowId window = 0;
        std::vector<zevrat::window::WindowMenuItem> items;
        MenuCommands commands;
    };
    using ShowMenu = zevrat::window::packet::ShowMenu;
    struct AcquireMainWindowInvisibility {
        rt::OneshotSender<std::monostate> reply;
    };
    struct ReleaseMainWindowInvisibility { };
}

using WindowActorRequest = std::variant<request::CreateMainWindow, request::ActivateMainWindow,
    request::CreateRecorderWindow, request::CloseRecorderWindows, request::CreateTeleprompterWindow,
    request::CloseTeleprompterWindow, request::SetTeleprompterTransparency, request::ExitApplication,
    request::OpenDevtools, request::PushChannelData, request::SendAudioStats, request::UpdateAppMenu,
    request::ShowContextMenu, request::ShowMenu, request::AcquireMainWindowInvisibility,
    request::ReleaseMainWindowInvisibility>;

namespace actor_event {
    struct WindowClosed {
        WindowId window = 0;
    };
    struct MenuClicked {
        std::string id;
    };
    // A page asked for a fresh snapshot.
    struct StaleSnapshot {
        WindowId window = 0;
    };
}

using WindowActorEvent = std::variant<actor_event::WindowClosed, actor_event::MenuClicked, actor_event::StaleSnapshot>;

// What the main runtime's start-up hands the actor.
struct WindowActorContext {
    zevrat::window::WindowManagerHandle manager;
    // The command actor's queue.
    rt::Sender<store::commands::GenericCommand> commands;
    store_manager::StoreManager store_manager;
    // Where every window's page comes from (the UI target's location); an
    // error fails the window's creation.
    std::function<Result<UiLocation>()> ui_location;
    // The runtime the actor, its sync tasks and lock releases run on.
    rt::Executor executor;
    // Where the box that tells of a page that keeps dying goes; none: the
    // native dialogs.
    dialog::DialogBackend* dialogs = nullptr;
};

class MainWindowInvisibilityLock;

// Cloneable; every clone reaches the same actor.
class WindowActorHandle {
public:
    static constexpr std::size_t request_capacity = 8;
    static constexpr std::size_t event_capacity = 32;

    // Waits for room in the queue; fails only once the actor has ended.
    asio::awaitable<Result<void>> send(WindowActorRequest request) const;

    // Creation requests: the new window's id, or an error when it was not
    // created (also when the main window is open already; an open recorder
    // of that kind or an open teleprompter answers its id).
    asio::awaitable<Result<WindowId>> create_main_window() const;
    asio::awaitable<Result<WindowId>> create_recorder_window(bool floating) const;
    asio::awaitable<Result<WindowId>> create_teleprompter_window() const;
    asio::awaitable<Result<void>> activate_main_window() const;

    // Never waits: a full queue drops the batch (the next one carries newer
    // frames) and still succeeds; fails with "window actor request channel
    // closed" once the actor has ended.
    Result<void> try_push_channel_data(std::vector<ChannelFrame> items) const;

    // Keeps the main window hidden until the returned lock is dropped.
    asio::awaitable<Result<MainWindowInvisibilityLock>> acquire_main_window_invisibility_lock() const;

    rt::BroadcastReceiver<WindowActorEvent> subscribe() const { return m_events.subscribe(); }

    // Asks the actor to stop and waits until its loop has ended.
    asio::awaitable<void> shutdown() const;

    rt::CancellationToken const& stopped() const { return m_stopped; }

private:
    friend Result<WindowActorHandle> spawn(WindowActorContext);
    friend class MainWindowInvisibilityLock;

    WindowActorHandle(rt::Sender<WindowActorRequest> requests, rt::BroadcastSender<WindowActorEvent> events,
        rt::CancellationToken shutdown, rt::CancellationToken stopped, rt::Executor executor)
        : m_requests(std::move(requests))
        , m_events(std::move(events))
        , m_shutdown(std::move(shutdown))
        , m_stopped(std::move(stopped))
        , m_executor(std::move(executor))
    {
    }

    // Sending does not change the handle; clones share the channels.
    mutable rt::Sender<WindowActorRequest> m_requests;
    mutable rt::BroadcastSender<WindowActorEvent> m_events;
    rt::CancellationToken m_shutdown;
    rt::CancellationToken m_stopped;
    rt::Executor m_executor;
};

// While it exists the main window stays hidden. Dropping it releases the hold
// exactly once, through a task of its own (a drop cannot wait), which logs
// "Failed to release main window invisibility lock: " if the actor is gone.
class MainWindowInvisibilityLock {
public:
    MainWindowInvisibilityLock(MainWindowInvisibilityLock&& other) noexcept
        : m_handle(std::exchange(other.m_handle, std::nullopt))
    {
    }
    MainWindowInvisibilityLock& operator=(MainWindowInvisibilityLock&& other) noexcept
    {
        if (this != &other) {
            release();
            m_handle = std::exchange(other.m_handle, std::nullopt);
        }
        return *this;
    }
    ~MainWindowInvisibilityLock() { release(); }

private:
    friend class WindowActorHandle;
    explicit MainWindowInvisibilityLock(WindowActorHandle handle)
        : m_handle(std::move(handle))
    {
    }
    void release() noexcept;
    std::optional<WindowActorHandle> m_handle;
};

// Starts the actor on `context.executor` and detaches it; its end is seen
// through `WindowActorHandle::stopped`. Nothing in it fails today.
Result<WindowActorHandle> spawn(WindowActorContext context);

}
