#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>

#include <zevrat/base/log.hpp>

#include <algorithm>
#include <array>
#include <mutex>

namespace zevrat::window {

namespace {
    constexpr std::string_view handle_log_target = "zevrat_window::handle";
}

namespace detail {
    // The queue is a vector: the loop takes it whole by swapping, and a batch
    // posted to an empty queue becomes the queue, so an envelope is moved
    // once on its way and no node is allocated per envelope.
    struct LoopQueueState {
        std::mutex mutex;
        std::vector<PacketEnvelope> queue;
        bool closed = false;
        // Copied out under the lock and called outside it.
        std::shared_ptr<std::function<void()> const> wake;
    };

    // The texts of the patch lists written last, one slot per first sequence
    // number (modulo the slot count), each behind its own lock: windows in a
    // burst find the lists another window wrote up to a few hundred updates
    // before, and rarely wait for each other. A slot holds its records, so the
    // address of a patch it compares by cannot be reused by another patch
    // meanwhile; patches never change once shared, so the same sequence and
    // the same patch give the same text.
    class PatchTexts {
    public:
        std::optional<std::string> find(std::vector<store::GenericPatchRecord> const& records)
        {
            if (records.empty())
                return std::nullopt;
            auto& slot = slot_of(records);
            std::lock_guard lock(slot.mutex);
            if (same_records(slot.records, records))
                return slot.text;
            return std::nullopt;
        }

        // Texts of large lists are not kept, which bounds what the slots hold
        // (at most `slot_count` times `largest_text`).
        void keep(std::vector<store::GenericPatchRecord> const& records, std::string const& text)
        {
            if (records.empty() || text.size() > largest_text)
                return;
            // Copied before locking; the slot's old contents are freed after.
            auto kept_records = records;
            auto kept_text = text;
            auto& slot = slot_of(records);
            std::lock_guard lock(slot.mutex);
            slot.records.swap(kept_records);
            slot.text.swap(kept_text);
        }

    private:
        static constexpr std::size_t slot_count = 256;
        static constexpr std::size_t largest_text = std::size_t(64) << 10;

        struct Slot {
            std::mutex mutex;
            std::vector<store::GenericPatchRecord> records;
            std::string text;
        };

        Slot& slot_of(std::vector<store::GenericPatchRecord> const& records)
        {
            return m_slots[records.front().sequence % slot_count];
        }

        static bool same_records(
            std::vector<store::GenericPatchRecord> const& a, std::vector<store::GenericPatchRecord> const& b)
        {
            return !a.empty() && a.size() == b.size()
                && std::equal(a.begin(), a.end(), b.begin(), [](auto const& x, auto const& y) {
                       return x.sequence == y.sequence && x.patch == y.patch;
                   });
        }

        std::array<Slot, slot_count> m_slots;
    };
}

namespace {
    // Runs `append` under the queue's lock unless the loop has ended (false).
    // The loop drains the whole queue at each wake-up: only the post that
    // finds it empty needs to wake it.
    template<typename Append> bool append_and_wake(detail::LoopQueueState& state, Append&& append)
    {
        std::shared_ptr<std::function<void()> const> wake;
        {
            std::lock_guard lock(state.mutex);
            if (state.closed)
                return false;
            if (state.queue.empty())
                wake = state.wake;
            append(state.queue);
        }
        if (wake && *wake)
            (*wake)();
        return true;
    }
}

std::optional<PacketEnvelope> EventLoopProxy::post(PacketEnvelope envelope) const
{
    if (!m_state || !append_and_wake(*m_state, [&](auto& queue) { queue.push_back(std::move(envelope)); }))
        return envelope;
    return std::nullopt;
}

std::vector<PacketEnvelope> EventLoopProxy::post_all(std::vector<PacketEnvelope> envelopes) const
{
    if (envelopes.empty())
        return {};
    if (!m_state || !append_and_wake(*m_state, [&](auto& queue) {
            if (queue.empty())
                queue.swap(envelopes);
            else
                queue.insert(queue.end(), std::make_move_iterator(envelopes.begin()), std::make_move_iterator(envelopes.end()));
        }))
        return envelopes;
    return {};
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
    std::vector<PacketEnvelope> taken;
    std::lock_guard lock(m_state->mutex);
    taken.swap(m_state->queue);
    return taken;
}

std::vector<PacketEnvelope> EventLoopQueue::close() const
{
    std::shared_ptr<std::function<void()> const> wake;
    std::vector<PacketEnvelope> taken;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        taken.swap(m_state->queue);
        wake.swap(m_state->wake);
    }
    return taken;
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

WindowManagerHandle::WindowManagerHandle(EventLoopProxy proxy, rt::BroadcastSender<WindowManagerEvent> events,
    rt::BroadcastSender<PageCommand> page_commands)
    : m_proxy(std::move(proxy))
    , m_patch_texts(std::make_shared<detail::PatchTexts>())
    , m_events(std::move(events))
    , m_page_commands(std::move(page_commands))
{
}

void WindowManagerHandle::post(WindowManagerPacket packet) const
{
    PacketEnvelope envelope { std::move(packet), std::chrono::steady_clock::now() };
    if (m_proxy.post(std::move(envelope)))
        ZV_ERROR(handle_log_target, "failed to send packet to window manager event loop: {}", EventLoopProxy::closed_error().to_string());
}

void WindowManagerHandle::post_all(std::vector<WindowManagerPacket> packets) const
{
    auto now = std::chrono::steady_clock::now();
    std::vector<PacketEnvelope> envelopes;
    envelopes.reserve(packets.size());
    for (auto& packet : packets)
        envelopes.push_back(PacketEnvelope { std::move(packet), now });
    auto given_back = m_proxy.post_all(std::move(envelopes));
    for (std::size_t i = 0; i < given_back.size(); ++i)
        ZV_ERROR(handle_log_target, "failed to send packet to window manager event loop: {}", EventLoopProxy::closed_error().to_string());
}

Result<WindowManagerPacket> WindowManagerHandle::main_event_packet(
    std::optional<WindowId> window, MainEventPayload const& payload) const
{
    auto const* patch = std::get_if<main_event::StorePatch>(&payload);
    if (patch) {
        if (auto text = m_patch_texts->find(patch->records))
            return packet::SendIpcMessage { window, std::move(*text) };
    }
    ZV_TRY(auto text, main_event_json(payload));
    if (patch)
        m_patch_texts->keep(patch->records, text);
    return packet::SendIpcMessage { window, std::move(text) };
}

Result<void> WindowManagerHandle::send_main_event(std::optional<WindowId> window, MainEventPayload const& payload) const
{
    ZV_TRY(auto packet, main_event_packet(window, payload));
    post(std::move(packet));
    return {};
}

}
