#pragma once

// A broadcast channel of fixed capacity: every receiver gets its own copy of
// every value sent after it subscribed, in sending order.
//
// - The sender never waits. The channel keeps the last `capacity` values; a
//   receiver that falls further behind is told once, on its next receive,
//   `Lagged { missed }`, and then continues with the oldest value still kept.
// - `BroadcastSender::send` fails with "channel closed" when no receiver
//   exists; the value is dropped. `receiver_count` lets a sender skip building
//   a value nobody would get.
// - A receiver yields `Closed` once every sender is gone and it has taken every
//   value still kept for it.
// - Values are copied once per receiver: keep `T` cheap to copy (a shared,
//   immutable payload). A kept value is released as soon as every receiver
//   that was to see it has taken it or gone.
// - Senders are copyable, receivers move-only (`resubscribe` makes a new one
//   at the current end); both may be used from any thread.

#include <zevrat/base/check.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/detail/source.hpp>
#include <zevrat/rt/oneshot.hpp>

#include <algorithm>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::rt {

struct Lagged {
    std::uint64_t missed;
    bool operator==(Lagged const&) const = default;
};

struct Closed {
    bool operator==(Closed const&) const = default;
};

// What a broadcast receive yields: a value, a notice of lost values, or the end.
template<typename T> using BroadcastRecv = std::variant<T, Lagged, Closed>;

namespace detail {

    template<typename T> struct BroadcastState {
        BroadcastState(std::size_t capacity, Wake reader_wake)
            : slots(capacity)
            , reader_wake(reader_wake)
        {
        }
        struct Slot {
            std::optional<T> value;
            std::size_t remaining = 0; // receivers that have yet to take it
        };
        std::mutex mutex;
        std::vector<Slot> slots;
        Wake const reader_wake;
        std::uint64_t tail = 0; // sequence number of the next value
        std::size_t senders = 1;
        std::size_t receivers = 0;
        WaitList waiters;
        // Mirrors of `tail` and of `senders == 0`, written under the mutex and read
        // without it, so that polling an idle receiver takes no lock.
        std::atomic<std::uint64_t> tail_hint = 0;
        std::atomic<bool> closed_hint = false;

        std::uint64_t oldest() const { return tail > slots.size() ? tail - slots.size() : 0; }
        Slot& slot(std::uint64_t sequence) { return slots[sequence % slots.size()]; }
    };

}

template<typename T> class BroadcastReceiver {
public:
    struct Source : detail::NoDeadline {
        using Output = BroadcastRecv<T>;
        BroadcastReceiver* receiver;

        std::optional<Output> try_take()
        {
            auto* state = receiver->m_state.get();
            if (!state)
                return Output(std::in_place_index<2>);
            if (state->tail_hint.load(std::memory_order_acquire) == receiver->m_next
                && !state->closed_hint.load(std::memory_order_acquire))
                return std::nullopt;
            std::lock_guard lock(state->mutex);
            std::uint64_t& next = receiver->m_next;
            if (next < state->oldest()) {
                std::uint64_t missed = state->oldest() - next;
                next = state->oldest();
                return Output(std::in_place_index<1>, Lagged { missed });
            }
            if (next < state->tail) {
                auto& slot = state->slot(next++);
                if (--slot.remaining == 0) {
                    Output out(std::in_place_index<0>, std::move(*slot.value));
                    slot.value.reset();
                    return out;
                }
                return Output(std::in_place_index<0>, *slot.value);
            }
            if (state->senders == 0)
                return Output(std::in_place_index<2>);
            return std::nullopt;
        }
        bool park(detail::WaitLink& link)
        {
            std::uint64_t next = receiver->m_next; // only this receiver's task moves it
            return detail::park_unless(receiver->m_state.get(), &detail::BroadcastState<T>::waiters, link,
                [next](auto& s) { return next < s.tail || s.senders == 0; });
        }
        void unpark(detail::WaitLink& link)
        {
            detail::unpark_from(receiver->m_state.get(), &detail::BroadcastState<T>::waiters, link);
        }
    };

    BroadcastReceiver() = default;
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : m_state(std::move(other.m_state))
        , m_next(other.m_next)
    {
    }
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
            m_next = other.m_next;
        }
        return *this;
    }
    ~BroadcastReceiver() { release(); }

    // The next value, `Lagged` after values were lost, or `Closed`. One task at
    // a time may wait on a receiver.
    asio::awaitable<BroadcastRecv<T>> recv() { return detail::wait_for(Source { {}, this }); }
    BroadcastRecv<T> blocking_recv() { return detail::blocking_wait_for(Source { {}, this }); }

    // The same without waiting; nothing when no value is pending yet.
    std::optional<BroadcastRecv<T>> try_recv() { return Source { {}, this }.try_take(); }

    // A new receiver of the same channel that starts at the current end.
    BroadcastReceiver resubscribe() const
    {
        if (!m_state)
            return {};
        return BroadcastReceiver(m_state);
    }

    explicit operator bool() const { return m_state != nullptr; }
    friend Source source_of(BroadcastReceiver& receiver) { return Source { {}, &receiver }; }

private:
    template<typename> friend class BroadcastSender;

    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
        : m_state(std::move(state))
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->receivers;
        m_next = m_state->tail;
    }

    void release()
    {
        if (!m_state)
            return;
        std::vector<T> released;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->receivers;
            for (auto sequence = std::max(m_next, m_state->oldest()); sequence < m_state->tail; ++sequence) {
                auto& slot = m_state->slot(sequence);
                if (--slot.remaining == 0) {
                    released.push_back(std::move(*slot.value));
                    slot.value.reset();
                }
            }
        }
        m_state.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> m_state;
    std::uint64_t m_next = 0;
};

template<typename T> class BroadcastSender {
public:
    BroadcastSender() = default;
    BroadcastSender(BroadcastSender const& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~BroadcastSender() { release(); }

    // Keeps `value` for every current receiver and wakes those that wait.
    // Returns the number of receivers, or "channel closed" when there is none.
    // Never waits.
    Result<std::size_t> send(T value)
    {
        if (!m_state)
            return detail::channel_closed();
        std::optional<T> overwritten;
        std::unique_lock lock(m_state->mutex);
        std::size_t receivers = m_state->receivers;
        if (receivers == 0) {
            lock.unlock();
            return detail::channel_closed();
        }
        auto& slot = m_state->slot(m_state->tail++);
        m_state->tail_hint.store(m_state->tail, std::memory_order_release);
        overwritten = std::move(slot.value);
        slot.value.emplace(std::move(value));
        slot.remaining = receivers;
        m_state->waiters.notify_all(m_state->reader_wake);
        lock.unlock();
        return receivers;
    }

    std::size_t receiver_count() const
    {
        if (!m_state)
            return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->receivers;
    }

    // A receiver of every value sent after this call.
    BroadcastReceiver<T> subscribe() const
    {
        ZV_CHECK(m_state != nullptr);
        return BroadcastReceiver<T>(m_state);
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    template<typename U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t, Wake);

    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
        : m_state(std::move(state))
    {
    }

    void release()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders == 0) {
                m_state->closed_hint.store(true, std::memory_order_release);
                m_state->waiters.notify_all();
            }
        }
        m_state.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> m_state;
};

// A broadcast channel keeping the last `capacity` values (at least 1), with
// its first receiver. Drop that receiver when only later subscribers matter.
// `reader_wake` says where a waiting receiver goes on (see `Wake`); a send
// that wakes several goes on with each on its own worker.
template<typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity, Wake reader_wake = Wake::Home)
{
    ZV_CHECK(capacity > 0);
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity, reader_wake);
    BroadcastSender<T> sender(state);
    auto receiver = sender.subscribe();
    return { std::move(sender), std::move(receiver) };
}

}
