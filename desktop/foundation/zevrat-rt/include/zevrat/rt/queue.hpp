#pragma once

// The bounded multi-producer, single-consumer queue that carries every actor's
// requests and every stream of messages between tasks.
//
// - `bounded<T>(capacity)` makes the two ends. `Sender` is copyable (every copy
//   is one more producer) and may be used from any thread; `Receiver` is
//   move-only and belongs to one consumer.
// - `Sender::try_send` never waits: `Sent`, `Full` or `Closed`, and it moves
//   from its argument only when the value was queued, so a caller can log a
//   `Full` and then `send` the same value.
// - `Sender::send` waits for room and fails with "channel closed" as soon as
//   the receiver is gone, also when it was already waiting: a blocked sender
//   never hangs on a closed queue.
// - `Receiver::recv` yields values in queue order (per producer, in the order
//   it sent them), and nothing (`std::nullopt`) once every sender is gone and
//   the queue is empty.
// - `Receiver::close` (and the receiver's destruction) closes the queue:
//   values still queued are discarded and every send fails from then on.

#include <zevrat/base/check.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/detail/source.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zevrat::rt {

enum class TrySend {
    Sent,
    Full,
    Closed,
};

namespace detail {

    template<typename T> struct QueueState {
        explicit QueueState(std::size_t capacity)
            : capacity(capacity)
        {
        }
        std::mutex mutex;
        std::deque<T> items;
        std::size_t capacity;
        std::size_t senders = 1;
        bool receiver_alive = true;
        WaitList receiver_waiters;
        WaitList sender_waiters;
        // Written under the mutex, read without it as a hint: the receiver skips
        // the lock while nothing can be taken (a `select` polling idle queues).
        // A stale hint only costs a park, which checks again under the lock.
        std::atomic<bool> maybe_ready = false;

        void update_hint()
        {
            maybe_ready.store(!items.empty() || senders == 0 || !receiver_alive, std::memory_order_release);
        }
    };

    // Waits for room (or for the receiver to go); the sending side as a source.
    template<typename T> struct RoomSource : NoDeadline {
        using Output = bool; // true: room; false: closed
        QueueState<T>* state;

        std::optional<bool> try_take()
        {
            std::lock_guard lock(state->mutex);
            if (!state->receiver_alive)
                return false;
            if (state->items.size() < state->capacity)
                return true;
            return std::nullopt;
        }
        bool park(WaitLink& link)
        {
            return park_unless(state, &QueueState<T>::sender_waiters, link,
                [](auto& s) { return !s.receiver_alive || s.items.size() < s.capacity; });
        }
        void unpark(WaitLink& link) { unpark_from(state, &QueueState<T>::sender_waiters, link); }
    };

}

template<typename T> class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::QueueState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender const& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` if there is room, without waiting. Moves from `value`
    // only when the result is `Sent`.
    TrySend try_send(T&& value)
    {
        if (!m_state)
            return TrySend::Closed;
        std::lock_guard lock(m_state->mutex);
        if (!m_state->receiver_alive)
            return TrySend::Closed;
        if (m_state->items.size() >= m_state->capacity)
            return TrySend::Full;
        m_state->items.push_back(std::move(value));
        m_state->update_hint();
        m_state->receiver_waiters.notify_one();
        return TrySend::Sent;
    }
    TrySend try_send(T const& value)
    {
        T copy = value;
        return try_send(std::move(copy));
    }

    // Waits for room, then queues `value`. Fails with "channel closed" when the
    // receiver is gone, before or during the wait; `value` is then dropped.
    asio::awaitable<Result<void>> send(T value)
    {
        // (An if-chain: g++ 12 miscompiles a switch around co_await here.)
        for (;;) {
            TrySend outcome = try_send(std::move(value));
            if (outcome == TrySend::Sent)
                co_return Result<void> {};
            if (outcome == TrySend::Closed)
                co_return detail::channel_closed();
            bool room = co_await detail::wait_for(detail::RoomSource<T> { {}, m_state.get() });
            if (!room)
                co_return detail::channel_closed();
        }
    }

    // The same for a thread outside any runtime; blocks the thread.
    Result<void> blocking_send(T value)
    {
        for (;;) {
            switch (try_send(std::move(value))) {
            case TrySend::Sent:
                return {};
            case TrySend::Closed:
                return detail::channel_closed();
            case TrySend::Full:
                break;
            }
            if (!detail::blocking_wait_for(detail::RoomSource<T> { {}, m_state.get() }))
                return detail::channel_closed();
        }
    }

    // True once the receiver is gone.
    bool is_closed() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

    std::size_t capacity() const { return m_state ? m_state->capacity : 0; }
    explicit operator bool() const { return m_state != nullptr; }

private:
    void release()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
            m_state->update_hint();
            if (m_state->senders == 0)
                m_state->receiver_waiters.notify_all();
        }
        m_state.reset();
    }
    std::shared_ptr<detail::QueueState<T>> m_state;
};

template<typename T> class Receiver {
public:
    struct Source : detail::NoDeadline {
        using Output = std::optional<T>;
        detail::QueueState<T>* state;

        std::optional<Output> try_take()
        {
            if (!state)
                return Output();
            if (!state->maybe_ready.load(std::memory_order_acquire))
                return std::nullopt;
            std::lock_guard lock(state->mutex);
            if (!state->items.empty()) {
                Output value(std::move(state->items.front()));
                state->items.pop_front();
                state->update_hint();
                state->sender_waiters.notify_one();
                return value;
            }
            if (state->senders == 0 || !state->receiver_alive)
                return Output();
            return std::nullopt;
        }
        bool park(detail::WaitLink& link)
        {
            return detail::park_unless(state, &detail::QueueState<T>::receiver_waiters, link,
                [](auto& s) { return !s.items.empty() || s.senders == 0 || !s.receiver_alive; });
        }
        void unpark(detail::WaitLink& link)
        {
            detail::unpark_from(state, &detail::QueueState<T>::receiver_waiters, link);
        }
    };

    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value, or nothing once the queue is closed and empty. One task
    // at a time may wait on a receiver.
    asio::awaitable<std::optional<T>> recv() { return detail::wait_for(Source { {}, m_state.get() }); }
    std::optional<T> blocking_recv() { return detail::blocking_wait_for(Source { {}, m_state.get() }); }

    // The next value if one is queued. Nothing both when the queue is empty
    // and when it is finished; `is_finished` tells them apart.
    std::optional<T> try_recv()
    {
        auto taken = Source { {}, m_state.get() }.try_take();
        return taken ? std::move(*taken) : std::nullopt;
    }

    // True when no value is queued and none can come.
    bool is_finished() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->items.empty() && (m_state->senders == 0 || !m_state->receiver_alive);
    }

    std::size_t size() const
    {
        if (!m_state)
            return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->items.size();
    }

    // Closes the queue from the receiving side: queued values are dropped,
    // waiting and later sends fail with "channel closed". Idempotent.
    void close()
    {
        if (!m_state)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            dropped.swap(m_state->items);
            m_state->update_hint();
            m_state->sender_waiters.notify_all();
        }
    }

    explicit operator bool() const { return m_state != nullptr; }
    friend Source source_of(Receiver& receiver) { return Source { {}, receiver.m_state.get() }; }

private:
    std::shared_ptr<detail::QueueState<T>> m_state;
};

// A queue holding at most `capacity` values (at least 1).
template<typename T> std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity)
{
    ZV_CHECK(capacity > 0);
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    return { Sender<T>(state), Receiver<T>(state) };
}

}
