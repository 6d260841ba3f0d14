#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace zevrat::window {

namespace {
    constexpr std::string_view handle_log_target = "zevrat_window::handle";
}

namespace detail {
    // The queue is a list of batches: a batch posted at once joins it whole,
    // single posts gather in a batch of their own, and the loop takes the list
    // by swapping; so the lock is held for a few pointer moves, whatever the
    // batch sizes, and no envelope is moved under it.
    struct LoopQueueState {
        std::mutex mutex;
        std::vector<std::vector<PacketEnvelope>> batches; // none of them empty
        bool last_takes_posts = false; // the last batch was begun by `post`
        bool closed = false;
        // Copied out under the lock and called outside it.
        std::shared_ptr<std::function<void()> const> wake;
    };

    // The texts of the patch lists written last, one slot per first sequence
    // number (modulo the slot count), each behind its own lock: windows in a
    // burst of a thousand updates find every list another window wrote
    // before them, and rarely wait for each other; they share the text
    // itself, not copies of it. A slot holds its records, so the address of
    // a patch it compares by cannot be reused by another patch meanwhile;
    // patches never change once shared, so the same sequence and the same
    // patch give the same text.
    class PatchTexts {
    public:
        std::optional<IpcPayload> find(std::vector<store::GenericPatchRecord> const& records)
        {
            if (records.empty())
                return std::nullopt;
            auto& slot = slot_of(records);
            std::lock_guard lock(slot.mutex);
            if (same_records(slot.records, records))
                return slot.text;
            return std::nullopt;
        }

        // Texts of large lists are not kept. Nor is a text that would take the
        // slots past their byte budget: its slot is emptied instead, so the
        // budget frees up as slots are reused (keepers racing on different
        // slots may pass it by one text each).
        void keep(std::vector<store::GenericPatchRecord> const& records, IpcPayload const& text)
        {
            auto size = text.text().size();
            if (records.empty() || size > largest_text)
                return;
            // Copied before locking; the slot's old contents are freed after.
            auto kept_records = records;
            auto kept_text = text;
            auto& slot = slot_of(records);
            std::lock_guard lock(slot.mutex);
            auto old_size = slot.text.text().size();
            if (m_bytes.load(std::memory_order_relaxed) - old_size + size > text_budget) {
                kept_records.clear();
                kept_text = {};
                size = 0;
            }
            slot.records.swap(kept_records);
            std::swap(slot.text, kept_text);
            m_bytes.fetch_add(size - old_size, std::memory_order_relaxed); // wraps when it shrinks
        }

    private:
        static constexpr std::size_t slot_count = 1024;
        static constexpr std::size_t largest_text = std::size_t(64) << 10;
        static constexpr std::size_t text_budget = std::size_t(4) << 20;

        struct Slot {
            std::mutex mutex;
            std::vector<store::GenericPatchRecord> records;
            IpcPayload text;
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
        std::atomic<std::size_t> m_bytes = 0; // the slots' text sizes, summed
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
            if (state.batches.empty())
                wake = state.wake;
            append(state);
        }
        if (wake && *wake)
            (*wake)();
        return true;
    }
}

std::optional<PacketEnvelope> EventLoopProxy::post(PacketEnvelope envelope) const
{
    if (!m_state || !append_and_wake(*m_state, [&](detail::LoopQueueState& state) {
            if (!state.last_takes_posts) {
                state.batches.emplace_back();
                state.last_takes_posts = true;
            }
            state.batches.back().push_back(std::move(envelope));
        }))
        return envelope;
    return std::nullopt;
}

std::vector<PacketEnvelope> EventLoopProxy::post_all(std::vector<PacketEnvelope> envelopes) const
{
    if (envelopes.empty())
        return {};
    if (!m_state || !append_and_wake(*m_state, [&](detail::LoopQueueState& state) {
            state.batches.push_back(std::move(envelopes));
            state.last_takes_posts = false;
        }))
        return envelopes;
    return {};
}

std::size_t DrainedPackets::size() const
{
    std::size_t count = 0;
    for (auto const& batch : m_batches)
        count += batch.size();
    return count;
}

PacketEnvelope& DrainedPackets::operator[](std::size_t index)
{
    for (auto& batch : m_batches) {
        if (index < batch.size())
            return batch[index];
        index -= batch.size();
    }
    ::zevrat::check_failed("index < size()", __FILE__, __LINE__);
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

namespace {
    std::vector<std::vector<PacketEnvelope>> take_batches(detail::LoopQueueState& state)
    {
        std::vector<std::vector<PacketEnvelope>> taken;
        taken.swap(state.batches);
        state.last_takes_posts = false;
        return taken;
    }
}

DrainedPackets EventLoopQueue::drain() const
{
    std::lock_guard lock(m_state->mutex);
    return DrainedPackets(take_batches(*m_state));
}

std::vector<PacketEnvelope> EventLoopQueue::close() const
{
    std::shared_ptr<std::function<void()> const> wake;
    std::vector<std::vector<PacketEnvelope>> batches;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        batches = take_batches(*m_state);
        wake.swap(m_state->wake);
    }
    std::vector<PacketEnvelope> taken;
    for (auto& batch : batches)
        taken.insert(taken.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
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
    std::vector<PacketEnvelope> envelopes;
    envelopes.reserve(packets.size());
    for (auto& packet : packets)
        envelopes.push_back(PacketEnvelope { std::move(packet), {} });
    post_all(std::move(envelopes));
}

void WindowManagerHandle::post_all(std::vector<PacketEnvelope> envelopes) const
{
    auto now = std::chrono::steady_clock::now();
    for (auto& envelope : envelopes)
        envelope.sent_at = now;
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
    ZV_TRY(auto json, main_event_json(payload));
    IpcPayload text(json);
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
