#pragma once

// The window host as the main process sees it until the real one is wired
// in: no window is shown. The main thread runs a loop over window-manager
// packets; `CreateWindow` is answered with a fresh id (from 1), and `Exit`
// ends the loop. The loop also ends when every handle is gone.
//
// The runtime reaches the loop only through `WindowManagerHandle` (any
// thread). The resource manager takes handler registrations and keeps the
// tags they serve; nothing serves them yet.

#include "process/main/main_process.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::window_stand_in {

namespace packet {
    struct CreateWindow {
        rt::OneshotSender<std::uint32_t> reply;
    };
    struct Exit { };
}
using Packet = std::variant<packet::CreateWindow, packet::Exit>;

inline constexpr std::size_t packet_capacity = 1024;

class WindowManagerHandle {
public:
    WindowManagerHandle() = default;
    explicit WindowManagerHandle(rt::Sender<Packet> packets)
        : m_packets(std::move(packets))
    {
    }

    // Asks the loop for a window and waits for its id. Fails with "window
    // manager is gone" once the loop has ended.
    asio::awaitable<Result<std::uint32_t>> create_window() const;

    // Ends the loop after the packets already posted, without waiting.
    Result<void> post_exit() const;

private:
    rt::Sender<Packet> m_packets;
};

// A resource handler as the resource manager keeps it: the tags it serves.
struct ResourceHandler {
    std::vector<std::string> tags;
};

class ResourceManagerHandle {
public:
    ResourceManagerHandle()
        : m_state(std::make_shared<State>())
    {
    }

    asio::awaitable<Result<void>> register_handler(ResourceHandler handler) const;
    // Every tag registered so far, in registration order.
    std::vector<std::string> tags() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<ResourceHandler> handlers;
    };
    std::shared_ptr<State> m_state;
};

class EventLoop {
public:
    explicit EventLoop(rt::Receiver<Packet> packets)
        : m_packets(std::move(packets))
    {
    }
    // Runs on the main thread until `Exit` or until every handle is gone.
    void run();
    // After the loop: every packet still queued or sent later fails at once,
    // so nothing waits for a window that will never come.
    void close() { m_packets.close(); }

private:
    rt::Receiver<Packet> m_packets;
};

struct WindowManager {
    EventLoop event_loop;
    WindowManagerHandle window_manager;
    ResourceManagerHandle resource_manager;
};

// Builds the window manager on the calling (main) thread. Cannot fail yet;
// the result type is the one the real window host has.
Result<WindowManager> start(UiTarget, std::string app_version);

}
