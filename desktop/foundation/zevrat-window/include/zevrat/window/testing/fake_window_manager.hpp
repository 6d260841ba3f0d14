#pragma once

// A stand-in for the GTK event loop, for tests: a thread that drains the
// packet queue as packets arrive and answers the way the real loop does
// (creates windows with ids from 1 on, announces closes, visibility changes and
// stale-snapshot requests, delivers page events to its window table). Every
// packet is written down as a short text ("Show(1)", "Close(2)") in posting
// order; the scripts the pages would evaluate are kept per window.

#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::window::testing {

// A packet as one short line: its kind and its window and sizes, "Show(1)",
// "SetSize(2, 300, 200)", "PushChannelData(a,b)", "CreateWindow(main)".
inline std::string describe_packet(WindowManagerPacket const& packet)
{
    return std::visit(
        [](auto const& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, packet::CreateWindow>) {
                return fmt::format("CreateWindow({})", p.options.root.value_or(""));
            } else if constexpr (std::is_same_v<P, packet::UpdateFramebufferViews>) {
                return fmt::format("UpdateFramebufferViews({}, {})", p.window, p.views.size());
            } else if constexpr (std::is_same_v<P, packet::PushChannelData>) {
                std::string names;
                for (auto const& item : p.items)
                    names += (names.empty() ? "" : ",") + item.channel;
                return fmt::format("PushChannelData({})", names);
            } else if constexpr (std::is_same_v<P, packet::OpenDevtools>) {
                return "OpenDevtools";
            } else if constexpr (std::is_same_v<P, packet::Exit>) {
                return "Exit";
            } else if constexpr (std::is_same_v<P, packet::UpdateAppMenu>) {
                return fmt::format("UpdateAppMenu({})", p.items.size());
            } else if constexpr (std::is_same_v<P, packet::ShowContextMenu>) {
                return fmt::format("ShowContextMenu({}, {})", p.window, p.items.size());
            } else if constexpr (std::is_same_v<P, packet::SetMinSize>) {
                return fmt::format("SetMinSize({}, {}, {})", p.window, p.width, p.height);
            } else if constexpr (std::is_same_v<P, packet::SetSize>) {
                return fmt::format("SetSize({}, {}, {})", p.window, p.width, p.height);
            } else if constexpr (std::is_same_v<P, packet::SetTransparency>) {
                return p.transparency ? fmt::format("SetTransparency({}, {})", p.window, *p.transparency)
                                      : fmt::format("SetTransparency({}, none)", p.window);
            } else if constexpr (std::is_same_v<P, packet::Shortcut>) {
                return fmt::format("Shortcut({}, {}, {}, {}, {})", p.code, p.ctrl, p.shift, p.meta, p.alt);
            } else if constexpr (std::is_same_v<P, packet::SendIpcMessage>) {
                return p.window ? fmt::format("SendIpcMessage({})", *p.window) : "SendIpcMessage(all)";
            } else {
                constexpr std::string_view names[] = { "CreateWindow", "UpdateFramebufferViews", "PushChannelData",
                    "ToggleMaximize", "StartDragging", "OpenDevtools", "Show", "Hide", "Close", "Minimize",
                    "UpdateAppMenu", "ShowContextMenu", "ShowMenu", "SetMinSize", "SetSize", "SetTransparency",
                    "Shortcut", "Exit", "Activate", "StaleSnapshot", "SendIpcMessage" };
                return fmt::format("{}({})", names[WindowManagerPacket(P(p)).index()], p.window);
            }
        },
        packet);
}

class FakeWindowManager {
public:
    FakeWindowManager()
    {
        auto [handle, queue] = WindowManagerHandle::create();
        m_handle.emplace(std::move(handle));
        m_queue = std::move(queue);
        // As the real loop's wake-up, it costs the poster one signal: the
        // loop thread is notified after the lock is let go, so it does not
        // wake only to wait for that lock. The signal outlives this object
        // for a poster still in the wake-up.
        m_queue.set_wake([signal = m_signal] {
            {
                std::lock_guard lock(signal->mutex);
                signal->pending = true;
            }
            signal->changed.notify_one();
        });
        m_thread = std::thread([this] { run(); });
    }
    ~FakeWindowManager()
    {
        {
            std::lock_guard lock(m_signal->mutex);
            m_signal->stop = true;
        }
        m_signal->changed.notify_one();
        m_thread.join();
        (void)m_queue.close();
    }
    FakeWindowManager(FakeWindowManager const&) = delete;
    FakeWindowManager& operator=(FakeWindowManager const&) = delete;

    WindowManagerHandle const& handle() const { return *m_handle; }

    // Ends the loop: later posts are given back to their posters.
    void end_loop() { (void)m_queue.close(); }

    // The next `CreateWindow` replies with this error instead of an id.
    void fail_next_create(std::string message)
    {
        std::lock_guard lock(m_mutex);
        m_create_failure = std::move(message);
    }

    // With false, a `Close` takes the window out of the table without
    // announcing `WindowClosed` (the test raises it when it wants).
    void announce_closes(bool announce)
    {
        std::lock_guard lock(m_mutex);
        m_announce_closes = announce;
    }

    // Broadcasts `event` as the loop would.
    void raise(WindowManagerEvent event) { (void)m_handle->events().send(std::move(event)); }

    // Called on the loop thread with each pushed channel frame and the
    // instant the loop took its packet, before the packet is written down.
    // The frame is only lent: keep what it shows, not the sample (its
    // shared memory would stay taken).
    using FrameObserver = std::function<void(ChannelFrame const&, std::chrono::steady_clock::time_point)>;
    void observe_frames(FrameObserver observer)
    {
        std::lock_guard lock(m_mutex);
        m_frame_observer = std::move(observer);
    }

    std::vector<std::string> packets() const
    {
        std::lock_guard lock(m_mutex);
        return m_packets;
    }
    std::vector<WindowOptions> created() const
    {
        std::lock_guard lock(m_mutex);
        return m_created;
    }
    // The scripts evaluated in the page of `window`, in order.
    std::vector<std::string> scripts(WindowId window) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_scripts.find(window);
        return found == m_scripts.end() ? std::vector<std::string> {} : found->second;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_packets.clear();
        m_scripts.clear();
    }

    // Waits up to five seconds for `done` to hold (checked whenever a packet
    // was handled, and every 10 ms); returns whether it did.
    bool wait_for(std::function<bool()> const& done) const
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::unique_lock lock(m_mutex);
        for (;;) {
            lock.unlock();
            if (done())
                return true;
            lock.lock();
            if (std::chrono::steady_clock::now() >= until)
                return false;
            m_handled.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    bool wait_for_packets(std::size_t count) const
    {
        return wait_for([&] { return packets().size() >= count; });
    }

private:
    void run()
    {
        for (;;) {
            {
                std::unique_lock lock(m_signal->mutex);
                m_signal->changed.wait(lock, [&] { return m_signal->pending || m_signal->stop; });
                if (m_signal->stop)
                    return;
                m_signal->pending = false;
            }
            auto drained = m_queue.drain();
            // Frames are observed at the instant the loop took them, before
            // any of this fake's own bookkeeping.
            auto const taken_at = std::chrono::steady_clock::now();
            for (auto& envelope : drained)
                handle(std::move(envelope.packet), taken_at);
            std::lock_guard lock(m_mutex);
            m_handled.notify_all();
        }
    }

    void note(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_packets.push_back(std::move(text));
    }

    // A packet is written down once its effects (events, scripts) are done,
    // and a created window before its id is replied.
    void handle(WindowManagerPacket packet, std::chrono::steady_clock::time_point taken_at)
    {
        auto text = describe_packet(packet);
        if (!std::holds_alternative<packet::CreateWindow>(packet))
            handle_effects(packet, taken_at);
        note(std::move(text));
        if (std::holds_alternative<packet::CreateWindow>(packet))
            handle_effects(packet, taken_at);
    }

    void handle_effects(WindowManagerPacket& packet, std::chrono::steady_clock::time_point taken_at)
    {
        if (auto* create = std::get_if<packet::CreateWindow>(&packet)) {
            std::optional<std::string> failure;
            WindowId id = 0;
            {
                std::lock_guard lock(m_mutex);
                failure = std::exchange(m_create_failure, std::nullopt);
                if (!failure) {
                    id = m_next_id++;
                    m_windows.push_back(id);
                    m_created.push_back(create->options);
                }
            }
            if (create->reply && failure)
                (void)create->reply->send(Error(*failure));
            else if (create->reply)
                (void)create->reply->send(id);
        } else if (auto* show = std::get_if<packet::Show>(&packet); show && known(show->window)) {
            raise(event::WindowVisibilityChanged { show->window, true });
        } else if (auto* hide = std::get_if<packet::Hide>(&packet); hide && known(hide->window)) {
            raise(event::WindowVisibilityChanged { hide->window, false });
        } else if (auto* close = std::get_if<packet::Close>(&packet)) {
            bool announce;
            {
                std::lock_guard lock(m_mutex);
                std::erase(m_windows, close->window);
                announce = m_announce_closes;
            }
            if (announce)
                raise(event::WindowClosed { close->window });
        } else if (auto* stale = std::get_if<packet::StaleSnapshot>(&packet)) {
            raise(event::StaleSnapshot { stale->window });
        } else if (auto* push = std::get_if<packet::PushChannelData>(&packet)) {
            FrameObserver observer;
            {
                std::lock_guard lock(m_mutex);
                observer = m_frame_observer;
            }
            if (observer)
                for (auto const& item : push->items)
                    observer(item, taken_at);
        } else if (auto* message = std::get_if<packet::SendIpcMessage>(&packet)) {
            auto const& script = message->payload.script();
            std::lock_guard lock(m_mutex);
            for (auto window : m_windows)
                if (!message->window || *message->window == window)
                    m_scripts[window].push_back(script);
        }
    }

    bool known(WindowId window) const
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
    }

    std::optional<WindowManagerHandle> m_handle;
    EventLoopQueue m_queue;
    // What wakes the loop thread: a post, or the end.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        bool pending = false;
        bool stop = false;
    };
    std::shared_ptr<Signal> m_signal = std::make_shared<Signal>();
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_handled;
    bool m_announce_closes = true;
    WindowId m_next_id = 1;
    std::vector<WindowId> m_windows;
    std::optional<std::string> m_create_failure;
    std::vector<std::string> m_packets;
    std::vector<WindowOptions> m_created;
    std::map<WindowId, std::vector<std::string>> m_scripts;
    FrameObserver m_frame_observer;
    std::thread m_thread;
};

}
