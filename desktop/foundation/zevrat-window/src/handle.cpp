#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>

#include <zevrat/base/log.hpp>

#include <deque>
#include <mutex>

namespace zevrat::window {

namespace {
    constexpr std::string_view handle_log_target = "zevrat_window::handle";
}

namespace detail {
    struct LoopQueueState {
        std::mutex mutex;
        std::deque<PacketEnvelope> queue;
        bool closed = false;
        // Copied out under the lock and called outside it.
        std::shared_ptr<std::function<void()> const> wake;
    };
}

std::optional<PacketEnvelope> EventLoopProxy::post(PacketEnvelope envelope) const
{
    if (!m_state)
        return envelope;
    std::shared_ptr<std::function<void()> const> wake;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return envelope;
        // The loop drains the whole queue at each wake-up: only the packet
        // that finds it empty needs to wake it.
        if (m_state->queue.empty())
            wake = m_state->wake;
        m_state->queue.push_back(std::move(envelope));
    }
    if (wake && *wake)
        (*wake)();
    return std::nullopt;
}

Error EventLoopProxy::closed_error()
{
    return Error("event loop closed");
}

EventLoopQueue& EventLoopQueue::operator=(EventLoopQueue&& other) noexcept
{
    if (this != &other) {
        if (m_state)
            (void)close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

EventLoopQueue::~EventLoopQueue()
{
    if (m_state)
        (void)close();
}

void EventLoopQueue::set_wake(std::function<void()> wake) const
{
    auto shared = std::make_shared<std::function<void()> const>(std::move(wake));
    std::lock_guard lock(m_state->mutex);
    m_state->wake = std::move(shared);
}

std::vector<PacketEnvelope> EventLoopQueue::drain() const
{
    std::deque<PacketEnvelope> taken;
    {
        std::lock_guard lock(m_state->mutex);
        taken.swap(m_state->queue);
    }
    return { std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()) };
}

std::vector<PacketEnvelope> EventLoopQueue::close() const
{
    std::shared_ptr<std::function<void()> const> wake;
    std::deque<PacketEnvelope> taken;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        taken.swap(m_state->queue);
        wake.swap(m_state->wake);
    }
    return { std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()) };
}

std::pair<EventLoopProxy, EventLoopQueue> event_loop_queue()
{
    auto state = std::make_shared<detail::LoopQueueState>();
    return { EventLoopProxy(state), EventLoopQueue(state) };
}

std::pair<WindowManagerHandle, EventLoopQueue> WindowManagerHandle::create()
{
    auto [proxy, queue] = event_loop_queue();
    auto [events, first_event_receiver] = rt::broadcast<WindowManagerEvent>(broadcast_capacity);
    auto [page_commands, first_command_receiver] = rt::broadcast<PageCommand>(broadcast_capacity);
    return { WindowManagerHandle(std::move(proxy), std::move(events), std::move(page_commands)), std::move(queue) };
}

void WindowManagerHandle::post(WindowManagerPacket packet) const
{
    PacketEnvelope envelope { std::move(packet), std::chrono::steady_clock::now() };
    if (m_proxy.post(std::move(envelope)))
        ZV_ERROR(handle_log_target, "failed to send packet to window manager event loop: {}", EventLoopProxy::closed_error().to_string());
}

Result<void> WindowManagerHandle::send_main_event(std::optional<WindowId> window, MainEventPayload const& payload) const
{
    ZV_TRY(auto text, main_event_json(payload));
    post(packet::SendIpcMessage { window, std::move(text) });
    return {};
}

}
