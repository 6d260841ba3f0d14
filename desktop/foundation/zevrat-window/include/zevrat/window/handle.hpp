#pragma once

// How the actors reach the window event loop on the main thread.
//
// - `EventLoopProxy` posts packet envelopes to the loop. Posting never waits:
//   it appends to one ordered, mutex-guarded queue, and the post that finds
//   the queue empty calls the loop's wake-up hook (outside the lock); so the
//   loop must drain the whole queue at each wake-up. It takes packets in the
//   order they were posted, from whatever threads. Once the loop has ended,
//   posting gives the envelope back.
// - `EventLoopQueue` is the loop's end: it installs the wake-up hook (the GTK
//   loop attaches a source to its main context; the tests' fake loop signals
//   its thread), drains the queue and ends it. Destroying it ends the loop.
// - `WindowManagerHandle` bundles the proxy with the sender of the manager
//   event broadcast (128 entries, created without a receiver, so every reader
//   subscribes through the sender) and the sender of the page-message queue.
//   That queue has one reader, the actor that takes it, and no bound: the
//   loop's thread hands every text on without waiting, and what the reader
//   has not taken yet waits in order, so no page message is lost however far
//   the reader falls behind. It is cloned freely and used from any thread.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/unbounded.hpp>
#include <zevrat/window/messages.hpp>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zevrat::window {

namespace detail {
    struct LoopQueueState;
}

class EventLoopProxy {
public:
    EventLoopProxy() = default;
    explicit EventLoopProxy(std::shared_ptr<detail::LoopQueueState> state)
        : m_state(std::move(state))
    {
    }

    // Appends `envelope` and wakes the loop. Gives the envelope back, untouched,
    // when the loop has ended (or this proxy is empty).
    std::optional<PacketEnvelope> post(PacketEnvelope envelope) const;

    // Appends every envelope in order under one lock and wakes the loop at
    // most once. Gives them all back, untouched, when the loop has ended;
    // nothing otherwise.
    std::vector<PacketEnvelope> post_all(std::vector<PacketEnvelope> envelopes) const;

    // The error a poster reports for a packet the ended loop gave back.
    static Error closed_error();

private:
    std::shared_ptr<detail::LoopQueueState> m_state;
};

// What one drain takes: every envelope posted since the last, oldest first,
// still in the batches they were posted in, so that a batch reaches the loop
// without its envelopes being moved one by one under the queue's lock.
class DrainedPackets {
    using Batches = std::vector<std::vector<PacketEnvelope>>;

public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PacketEnvelope;
        using difference_type = std::ptrdiff_t;
        using pointer = PacketEnvelope*;
        using reference = PacketEnvelope&;

        iterator() = default;
        reference operator*() const { return (*m_batch)[m_index]; }
        pointer operator->() const { return &(*m_batch)[m_index]; }
        iterator& operator++()
        {
            if (++m_index == m_batch->size()) {
                ++m_batch;
                m_index = 0;
            }
            return *this;
        }
        iterator operator++(int)
        {
            auto old = *this;
            ++*this;
            return old;
        }
        bool operator==(iterator const&) const = default;

    private:
        friend class DrainedPackets;
        iterator(Batches::iterator batch, std::size_t index)
            : m_batch(batch)
            , m_index(index)
        {
        }
        Batches::iterator m_batch {};
        std::size_t m_index = 0;
    };

    DrainedPackets() = default;
    explicit DrainedPackets(Batches batches)
        : m_batches(std::move(batches))
    {
    }

    iterator begin() { return { m_batches.begin(), 0 }; }
    iterator end() { return { m_batches.end(), 0 }; }
    bool empty() const { return m_batches.empty(); }
    std::size_t size() const;
    // Walks the batches: for tests and short drains.
    PacketEnvelope& operator[](std::size_t index);

private:
    Batches m_batches; // none of them empty
};

class EventLoopQueue {
public:
    EventLoopQueue() = default;
    explicit EventLoopQueue(std::shared_ptr<detail::LoopQueueState> state)
        : m_state(std::move(state))
    {
    }
    EventLoopQueue(EventLoopQueue&&) noexcept = default;
    EventLoopQueue& operator=(EventLoopQueue&&) noexcept;
    ~EventLoopQueue();

    // Called after a post that found the queue empty, on the posting thread,
    // without any lock held. Set it before the first post matters; it
    // replaces the last.
    void set_wake(std::function<void()> wake) const;

    // Every envelope posted so far, oldest first.
    DrainedPackets drain() const;

    // Ends the loop: later posts are given back. Envelopes still queued are
    // returned so the caller can release what they hold (reply senders).
    std::vector<PacketEnvelope> close() const;

private:
    std::shared_ptr<detail::LoopQueueState> m_state;
};

// A proxy and the loop's end of one fresh queue.
std::pair<EventLoopProxy, EventLoopQueue> event_loop_queue();

class WindowManagerHandle {
public:
    static constexpr std::size_t broadcast_capacity = 128;

    // A handle over a fresh loop queue, a fresh event broadcast without
    // receivers and a fresh page-message queue. The event loop keeps the
    // returned queue.
    static std::pair<WindowManagerHandle, EventLoopQueue> create();

    // `page_messages` is the reader `take_page_messages` hands out.
    WindowManagerHandle(EventLoopProxy proxy, rt::BroadcastSender<WindowManagerEvent> events,
        rt::UnboundedSender<PageMessage> page_messages, rt::UnboundedReceiver<PageMessage> page_reader);

    // Stamps the packet and posts it. When the loop has ended, logs
    // "failed to send packet to window manager event loop: " with the
    // closed-loop error (never the packet) and drops it; the caller goes on.
    void post(WindowManagerPacket packet) const;

    // Stamps the packets and posts them together, in order (`post` for many).
    // An ended loop is logged as `post` does, once per packet.
    void post_all(std::vector<WindowManagerPacket> packets) const;
    // The same for packets their sender gathered in envelopes already (one
    // vector less per batch); each `sent_at` is set now.
    void post_all(std::vector<PacketEnvelope> envelopes) const;

    EventLoopProxy const& proxy() const { return m_proxy; }
    // Sending does not change the handle; copies share the channels.
    rt::BroadcastSender<WindowManagerEvent>& events() const { return m_events; }
    rt::UnboundedSender<PageMessage>& page_messages() const { return m_page_messages; }

    rt::BroadcastReceiver<WindowManagerEvent> subscribe_events() const { return m_events.subscribe(); }
    // The page-message queue's one reader, with every text posted so far:
    // the first call of any copy of the handle takes it, later calls get an
    // empty receiver (already finished).
    rt::UnboundedReceiver<PageMessage> take_page_messages() const;

private:
    struct PageReaderSlot {
        std::mutex mutex;
        rt::UnboundedReceiver<PageMessage> reader;
    };

    EventLoopProxy m_proxy;
    mutable rt::BroadcastSender<WindowManagerEvent> m_events;
    mutable rt::UnboundedSender<PageMessage> m_page_messages;
    std::shared_ptr<PageReaderSlot> m_page_reader;
};

}
