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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace zevrat::rt {

enum class TrySend {
    Sent,
    Full,
    Closed,
};

namespace detail {

    // The queue is a ring of `capacity` slots (Vyukov's bounded queue, with one
    // consumer). Each slot carries a sequence number that says whose turn it is:
    // `2 pos` when free for the producer that claims position `pos`, `2 pos + 1`
    // once that producer has published its value, and `2 (pos + capacity)` once
    // the consumer has taken it (doubled so that a capacity of 1 stays
    // unambiguous). Producers claim positions by advancing `tail`; the
    // consumer alone advances `head`. So a send costs one compare-and-swap and
    // one publishing store, a receive no read-modify-write at all, and neither
    // takes a lock unless the other side is parked.
    //
    // The receiver closes the queue by setting the top bit of `tail`: no
    // position can be claimed after that, and the receiver then waits for the
    // few producers that claimed one before to publish, and drops their values.
    //
    // Parking: a side that is about to wait links itself under `mutex`, raises
    // its `*_waiting` flag and then checks again; the other side publishes and
    // then reads the flag. Both pairs are sequentially consistent, so either the
    // waiter sees the new state or the publisher sees the flag: no wake-up is
    // lost, and while nobody waits, nobody locks.
    template<typename T> struct QueueState {
        static constexpr std::uint64_t closed_bit = std::uint64_t(1) << 63;

        struct Slot {
            std::atomic<std::uint64_t> sequence;
            // Set by a producer whose value's constructor threw after it had
            // claimed the slot: the consumer skips it.
            bool hole = false;
            alignas(T) unsigned char storage[sizeof(T)];

            T* value() { return std::launder(reinterpret_cast<T*>(storage)); }
        };

        QueueState(std::size_t capacity, Wake reader_wake)
            : capacity(capacity)
            , mask(std::has_single_bit(capacity) ? capacity - 1 : 0)
            , slots(new Slot[capacity])
            , reader_wake(reader_wake)
        {
            for (std::size_t i = 0; i < capacity; ++i)
                slots[i].sequence.store(free_mark(i), std::memory_order_relaxed);
        }
        ~QueueState()
        {
            std::uint64_t end = tail.load(std::memory_order_relaxed) & ~closed_bit;
            for (std::uint64_t h = head.load(std::memory_order_relaxed); h != end; ++h) {
                Slot& s = slot(h);
                if (s.sequence.load(std::memory_order_relaxed) == published_mark(h) && !s.hole)
                    s.value()->~T();
            }
        }
        QueueState(QueueState const&) = delete;
        QueueState& operator=(QueueState const&) = delete;

        static std::uint64_t free_mark(std::uint64_t position) { return 2 * position; }
        static std::uint64_t published_mark(std::uint64_t position) { return 2 * position + 1; }
        Slot& slot(std::uint64_t position) { return slots[mask ? position & mask : position % capacity]; }

        std::size_t const capacity;
        std::size_t const mask; // capacity - 1 when it is a power of two, else 0
        std::unique_ptr<Slot[]> const slots;
        Wake const reader_wake;

        // Written by producers.
        alignas(64) std::atomic<std::uint64_t> tail = 0;
        // Written by the consumer only.
        alignas(64) std::atomic<std::uint64_t> head = 0;
        std::atomic<bool> receiver_closed = false;
        // Rarely written.
        alignas(64) std::atomic<std::size_t> senders = 1;
        std::atomic<bool> receiver_waiting = false; // receiver_waiters is not empty
        std::atomic<bool> sender_waiting = false; // sender_waiters is not empty
        std::mutex mutex; // guards the two wait lists
        WaitList receiver_waiters;
        WaitList sender_waiters;

        bool is_closed() const { return (tail.load(std::memory_order_seq_cst) & closed_bit) != 0; }

        // Claims a position and publishes `value` there; moves from it only
        // when the answer is `Sent`.
        TrySend try_push(T& value)
        {
            std::uint64_t position = tail.load(std::memory_order_relaxed);
            Slot* target;
            for (;;) {
                if (position & closed_bit)
                    return TrySend::Closed;
                target = &slot(position);
                std::uint64_t sequence = target->sequence.load(std::memory_order_acquire);
                auto lead = static_cast<std::int64_t>(sequence - free_mark(position));
                if (lead == 0) {
                    if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                        break;
                } else if (lead < 0) {
                    // The slot still holds the value from one lap ago: full,
                    // unless another producer moved on meanwhile.
                    std::uint64_t now = tail.load(std::memory_order_relaxed);
                    if (now == position)
                        return TrySend::Full;
                    position = now;
                } else {
                    position = tail.load(std::memory_order_relaxed);
                }
            }
            if constexpr (std::is_nothrow_move_constructible_v<T>) {
                new (target->storage) T(std::move(value));
            } else {
                try {
                    new (target->storage) T(std::move(value));
                } catch (...) {
                    // The position is claimed: publish it as a hole, or the
                    // consumer would wait for it forever.
                    target->hole = true;
                    publish(*target, position);
                    throw;
                }
                target->hole = false;
            }
            publish(*target, position);
            return TrySend::Sent;
        }

        void publish(Slot& target, std::uint64_t position)
        {
            target.sequence.store(published_mark(position), std::memory_order_seq_cst);
            if (receiver_waiting.load(std::memory_order_seq_cst)) {
                std::lock_guard lock(mutex);
                notify_receiver();
            }
        }

        // Consumer side. Takes the value at `head` if it is published.
        std::optional<T> try_pop()
        {
            for (;;) {
                std::uint64_t h = head.load(std::memory_order_relaxed);
                Slot& s = slot(h);
                if (s.sequence.load(std::memory_order_acquire) != published_mark(h))
                    return std::nullopt;
                std::optional<T> out;
                if (!s.hole) {
                    out.emplace(std::move(*s.value()));
                    s.value()->~T();
                }
                head.store(h + 1, std::memory_order_relaxed);
                s.sequence.store(free_mark(h + capacity), std::memory_order_seq_cst);
                if (sender_waiting.load(std::memory_order_seq_cst)) {
                    std::lock_guard lock(mutex);
                    sender_waiters.notify_one();
                    sender_waiting.store(!sender_waiters.empty(), std::memory_order_relaxed);
                }
                if (out)
                    return out;
            }
        }

        bool has_value()
        {
            std::uint64_t h = head.load(std::memory_order_relaxed);
            return slot(h).sequence.load(std::memory_order_seq_cst) == published_mark(h);
        }

        // No value can come any more (the queue may still hold some).
        bool is_ended()
        {
            return receiver_closed.load(std::memory_order_relaxed) || senders.load(std::memory_order_seq_cst) == 0;
        }

        // Called with `mutex` held.
        void notify_receiver()
        {
            receiver_waiters.notify_all(reader_wake);
            receiver_waiting.store(false, std::memory_order_relaxed);
        }

        // Drops every value still queued and lets no more in; consumer side.
        void close()
        {
            receiver_closed.store(true, std::memory_order_relaxed);
            std::uint64_t end = tail.fetch_or(closed_bit, std::memory_order_seq_cst) & ~closed_bit;
            std::uint64_t h = head.load(std::memory_order_relaxed);
            for (; h != end; ++h) {
                Slot& s = slot(h);
                // A producer that claimed this position before the close is
                // between its claim and its publishing store: a few
                // instructions, unless it was preempted.
                while (s.sequence.load(std::memory_order_acquire) != published_mark(h))
                    std::this_thread::yield();
                if (!s.hole)
                    s.value()->~T();
                s.sequence.store(free_mark(h + capacity), std::memory_order_release);
            }
            head.store(h, std::memory_order_relaxed);
            std::lock_guard lock(mutex);
            sender_waiters.notify_all();
            sender_waiting.store(false, std::memory_order_relaxed);
        }
    };

    // Waits for room (or for the receiver to go); the sending side as a source.
    template<typename T> struct RoomSource : NoDeadline {
        using Output = bool; // true: room; false: closed
        QueueState<T>* state;

        static std::optional<bool> room(QueueState<T>& s)
        {
            std::uint64_t position = s.tail.load(std::memory_order_seq_cst);
            if (position & QueueState<T>::closed_bit)
                return false;
            auto sequence = s.slot(position).sequence.load(std::memory_order_seq_cst);
            // A slot ahead of `position` means another producer moved on: look again.
            if (static_cast<std::int64_t>(sequence - QueueState<T>::free_mark(position)) >= 0)
                return true;
            return std::nullopt;
        }

        std::optional<bool> try_take() { return room(*state); }
        bool park(WaitLink& link)
        {
            std::lock_guard lock(state->mutex);
            state->sender_waiters.push_back(link);
            state->sender_waiting.store(true, std::memory_order_seq_cst);
            if (room(*state)) {
                state->sender_waiters.remove(link);
                state->sender_waiting.store(!state->sender_waiters.empty(), std::memory_order_relaxed);
                return false;
            }
            return true;
        }
        void unpark(WaitLink& link)
        {
            std::lock_guard lock(state->mutex);
            if (!link.linked)
                return;
            state->sender_waiters.remove(link);
            state->sender_waiting.store(!state->sender_waiters.empty(), std::memory_order_relaxed);
        }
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
        if (m_state)
            m_state->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` if there is room, without waiting. Moves from `value`
    // only when the result is `Sent`. An exception from `T`'s move constructor
    // reaches the caller with nothing queued.
    TrySend try_send(T&& value)
    {
        if (!m_state)
            return TrySend::Closed;
        return m_state->try_push(value);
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
    bool is_closed() const { return !m_state || m_state->is_closed(); }
    // True while the reader waits for a value (a snapshot).
    bool is_awaited() const { return m_state && m_state->receiver_waiting.load(std::memory_order_seq_cst); }
    // True when a value sent now would be queued (another producer may take
    // the room first).
    bool has_room() const { return m_state && detail::RoomSource<T>::room(*m_state).value_or(false); }

    std::size_t capacity() const { return m_state ? m_state->capacity : 0; }
    // Values queued at this moment; a snapshot that the consumer and other
    // producers may change right away.
    std::size_t size() const
    {
        if (!m_state)
            return 0;
        // Head first: the tail read after it is never behind it.
        auto head = m_state->head.load(std::memory_order_acquire);
        auto tail = m_state->tail.load(std::memory_order_acquire) & ~detail::QueueState<T>::closed_bit;
        return tail > head ? std::size_t(tail - head) : 0;
    }
    explicit operator bool() const { return m_state != nullptr; }

private:
    void release()
    {
        if (!m_state)
            return;
        if (m_state->senders.fetch_sub(1, std::memory_order_seq_cst) == 1) {
            std::lock_guard lock(m_state->mutex);
            m_state->notify_receiver();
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
            if (auto value = state->try_pop())
                return Output(std::move(value));
            if (!state->is_ended())
                return std::nullopt;
            // The last sender published everything before it left.
            if (auto value = state->try_pop())
                return Output(std::move(value));
            return Output();
        }
        bool park(detail::WaitLink& link)
        {
            if (!state)
                return false;
            std::lock_guard lock(state->mutex);
            state->receiver_waiters.push_back(link);
            state->receiver_waiting.store(true, std::memory_order_seq_cst);
            if (state->has_value() || state->is_ended()) {
                state->receiver_waiters.remove(link);
                state->receiver_waiting.store(!state->receiver_waiters.empty(), std::memory_order_relaxed);
                return false;
            }
            return true;
        }
        void unpark(detail::WaitLink& link)
        {
            if (!state)
                return;
            std::lock_guard lock(state->mutex);
            if (!link.linked)
                return;
            state->receiver_waiters.remove(link);
            state->receiver_waiting.store(!state->receiver_waiters.empty(), std::memory_order_relaxed);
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
    bool is_finished() const { return !m_state || (m_state->is_ended() && !m_state->has_value()); }

    std::size_t size() const
    {
        if (!m_state)
            return 0;
        auto tail = m_state->tail.load(std::memory_order_acquire) & ~detail::QueueState<T>::closed_bit;
        return std::size_t(tail - m_state->head.load(std::memory_order_relaxed));
    }

    // Closes the queue from the receiving side: queued values are dropped,
    // waiting and later sends fail with "channel closed". Idempotent.
    void close()
    {
        if (m_state)
            m_state->close();
    }

    explicit operator bool() const { return m_state != nullptr; }
    friend Source source_of(Receiver& receiver) { return Source { {}, receiver.m_state.get() }; }

private:
    std::shared_ptr<detail::QueueState<T>> m_state;
};

// A queue holding at most `capacity` values (at least 1); `reader_wake` says
// where its waiting reader goes on (see `Wake`).
template<typename T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity, Wake reader_wake = Wake::Home)
{
    ZV_CHECK(capacity > 0);
    auto state = std::make_shared<detail::QueueState<T>>(capacity, reader_wake);
    return { Sender<T>(state), Receiver<T>(state) };
}

}
