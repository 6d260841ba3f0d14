/*
 * Runs a packet loop that hands out window ids without opening windows, and keeps a list of
 * registered resource tags. Handles put packets on a bounded queue; EventLoop::run takes them in
 * order and answers a window request through the one-shot sender inside its packet. The tag list
 * is separate from the queue: copies of a resource handle share it under a mutex.
 */
#include "process/main/runtime/stand_ins/window_manager.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/ranges.h>

namespace zevrat::process::main::window_stand_in {

namespace {
    constexpr char const* target = "zevrat::window";
}

asio::awaitable<Result<std::uint32_t>> WindowManagerHandle::create_window() const
{
    auto [reply, answer] = rt::oneshot<std::uint32_t>();
    Packet request { packet::CreateWindow { std::move(reply) } };
    // The method is const, so the send goes through a local copy of the sender.
    auto sender = m_packets;
    if ((co_await sender.send(std::move(request))).is_error())
        co_return Error("window manager is gone");
    // Fails when the reply sender is destroyed unused, as happens to a request dropped from the
    // queue after the loop has ended.
    auto id = co_await answer.recv();
    if (id.is_error())
        co_return Error("window manager is gone");
    co_return id.value();
}

Result<void> WindowManagerHandle::post_exit() const
{
    auto sender = m_packets;
    if (sender.try_send(Packet { packet::Exit {} }) == rt::TrySend::Sent)
        return {};
    // Full: the loop is far behind; a blocking send still ends it in order.
    if (sender.blocking_send(Packet { packet::Exit {} }).is_error())
        return Error("window manager is gone");
    return {};
}

asio::awaitable<Result<void>> ResourceManagerHandle::register_handler(ResourceHandler handler) const
{
    // Nothing is awaited while the lock is held, so the coroutine cannot suspend with the mutex
    // locked.
    std::lock_guard lock(m_state->mutex);
    ZV_DEBUG(target, "Registered resource handler for: {}", fmt::join(handler.tags, ", "));
    m_state->handlers.push_back(std::move(handler));
    co_return Result<void> {};
}

std::vector<std::string> ResourceManagerHandle::tags() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> out;
    // Tags are appended as registered, so one that two handlers serve appears twice.
    for (auto const& handler : m_state->handlers)
        out.insert(out.end(), handler.tags.begin(), handler.tags.end());
    return out;
}

void EventLoop::run()
{
    // Local to this call: the first window gets 1, the next 2.
    std::uint32_t next_id = 1;
    for (;;) {
        auto packet = m_packets.blocking_recv();
        if (!packet)
            return;
        if (std::holds_alternative<packet::Exit>(*packet))
            return;
        // Exit has been handled above, so CreateWindow is the only alternative left and std::get
        // cannot throw.
        auto& create = std::get<packet::CreateWindow>(*packet);
        std::uint32_t id = next_id++;
        ZV_DEBUG(target, "Created headless window {}", id);
        (void)create.reply.send(id);
    }
}

Result<WindowManager> start(UiTarget, std::string)
{
    auto [sender, receiver] = rt::bounded<Packet>(packet_capacity);
    return WindowManager { EventLoop(std::move(receiver)), WindowManagerHandle(std::move(sender)),
        ResourceManagerHandle() };
}

}
