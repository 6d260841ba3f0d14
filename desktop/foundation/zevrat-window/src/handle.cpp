/*
 * Carries packets from the threads that post them to the window manager's event loop, through one
 * queue state that the proxy and the queue share. Posts append under a mutex, the loop takes
 * everything at once with `drain`, and after `close` the posts hand their envelopes back to the
 * poster. The manager handle wraps the proxy, stamps send times and logs refused packets. It also
 * holds the event sender and the page message channel, whose reading end can be taken once.
 */
#include <zevrat/window/handle.hpp>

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
        // With the lock already released, a callback that posts or drains on the spot does not
        // deadlock on the mutex. The shared pointer keeps the function alive even if `close` drops
        // the queue's own copy meanwhile.
        if (wake && *wake)
            (*wake)();
        return true;
    }
}

// An empty result means the envelope was queued; a closed queue or a proxy without state gives it
// back. The lambda moves the envelope only when it runs, so a refused one returns intact.
std::optional<PacketEnvelope> EventLoopProxy::post(PacketEnvelope envelope) const
{
    if (!m_state || !append_and_wake(*m_state, [&](detail::LoopQueueState& state) {
            // The flag is false after a drain or a `post_all`, which starts a new batch here.
            // Posting a, b, then the batch [c, d], then e gives [a, b], [c, d], [e], so posting
            // order holds.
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
    // Queuing an empty batch would break the rule that no batch is empty and could wake the loop
    // for nothing.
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

// Walks the batches and takes each size off the index: with batches of 2 and 3, index 3 becomes 1
// and picks the second envelope of the second batch. An index past the end fails the check.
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

// Closes the queue held so far before taking over the other, so its proxies get their envelopes
// back instead of filling a queue that is no longer drained. The moved-from queue is left without
// state, which the destructor tests for.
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
    // The caller must hold the mutex. The flag has to be cleared along with the swap: left true,
    // the next `post` would call `back()` on an empty list.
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

// Closing and taking the rest happen under one lock, so an undrained envelope ends up either in
// this result or back with its poster. The result keeps posting order, and a second call returns
// nothing.
std::vector<PacketEnvelope> EventLoopQueue::close() const
{
    std::shared_ptr<std::function<void()> const> wake;
    std::vector<std::vector<PacketEnvelope>> batches;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        batches = take_batches(*m_state);
        // Swapped into a local so that the queue's hold on the callback is released after the
        // lock.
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
    auto [page_messages, page_reader] = rt::unbounded<PageMessage>();
    return { WindowManagerHandle(std::move(proxy), std::move(events), std::move(page_messages), std::move(page_reader)),
        std::move(queue) };
}

WindowManagerHandle::WindowManagerHandle(EventLoopProxy proxy, rt::BroadcastSender<WindowManagerEvent> events,
    rt::UnboundedSender<PageMessage> page_messages, rt::UnboundedReceiver<PageMessage> page_reader)
    : m_proxy(std::move(proxy))
    , m_events(std::move(events))
    , m_page_messages(std::move(page_messages))
    , m_page_reader(std::make_shared<PageReaderSlot>())
{
    m_page_reader->reader = std::move(page_reader);
}

// The first caller gets the real reader and leaves a default-constructed one behind for later
// callers. The mutex keeps two simultaneous callers from both taking it.
rt::UnboundedReceiver<PageMessage> WindowManagerHandle::take_page_messages() const
{
    std::lock_guard lock(m_page_reader->mutex);
    return std::exchange(m_page_reader->reader, rt::UnboundedReceiver<PageMessage> {});
}

void WindowManagerHandle::post(WindowManagerPacket packet) const
{
    PacketEnvelope envelope { std::move(packet), std::chrono::steady_clock::now() };
    // A returned envelope means the loop refused the packet; it is logged and then dropped.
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

// Reads the clock once, so a batch shares one send time, and overwrites any time already set. A
// batch is queued or refused whole, so a closed loop logs one line per packet.
void WindowManagerHandle::post_all(std::vector<PacketEnvelope> envelopes) const
{
    auto now = std::chrono::steady_clock::now();
    for (auto& envelope : envelopes)
        envelope.sent_at = now;
    auto given_back = m_proxy.post_all(std::move(envelopes));
    for (std::size_t i = 0; i < given_back.size(); ++i)
        ZV_ERROR(handle_log_target, "failed to send packet to window manager event loop: {}", EventLoopProxy::closed_error().to_string());
}

}
