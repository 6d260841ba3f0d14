#pragma once

// The bounded channels over which playback sources hand samples to a playback
// session: an `rt` queue with fixed error texts on the sending side and a
// one-item look-ahead on the receiving side, so the session can look at the
// next item (its time, its request id) and leave it in place when it is not
// yet due.
//
// - `Sender` is copyable; any thread may send. `send` must be awaited on a
//   runtime, `send_blocking` only on a plain thread, `try_send` never waits.
//   Every failure is an error value ("failed to send value on channel: "
//   followed by "channel closed" or "no available capacity"), the item is
//   dropped with it, and nothing logs.
// - `Receiver` belongs to one task (the session's); nothing guards its held
//   item. `peek`, `pop` and `drain` never wait. "channel disconnected" comes
//   only once nothing is left: items sent before the last sender went away
//   are delivered first.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zevrat::playback::channel {

Error send_closed_error();
Error send_full_error();
Error disconnected_error();

template<typename T> class Sender {
public:
    Sender() = default;
    explicit Sender(rt::Sender<T> inner)
        : m_inner(std::move(inner))
    {
    }

    // Room left at this moment (a snapshot); 0 once the receiver is gone.
    std::size_t free_slots() const
    {
        if (m_inner.is_closed())
            return 0;
        auto queued = m_inner.size();
        return queued < m_inner.capacity() ? m_inner.capacity() - queued : 0;
    }

    // Waits for room, then queues `item`.
    asio::awaitable<Result<void>> send(T item)
    {
        auto sent = co_await m_inner.send(std::move(item));
        if (!sent)
            co_return send_closed_error();
        co_return Result<void> {};
    }

    // Blocks the calling thread until there is room; never from inside a runtime.
    Result<void> send_blocking(T item)
    {
        if (!m_inner.blocking_send(std::move(item)))
            return send_closed_error();
        return {};
    }

    Result<void> try_send(T item)
    {
        auto outcome = m_inner.try_send(std::move(item));
        if (outcome == rt::TrySend::Full)
            return send_full_error();
        if (outcome == rt::TrySend::Closed)
            return send_closed_error();
        return {};
    }

    // True once the receiver is gone.
    bool is_closed() const { return m_inner.is_closed(); }
    // True when an item sent now would be queued without waiting.
    bool has_room() const { return m_inner.has_room(); }
    explicit operator bool() const { return static_cast<bool>(m_inner); }

private:
    rt::Sender<T> m_inner;
};

template<typename T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(rt::Receiver<T> inner)
        : m_inner(std::move(inner))
    {
    }

    // A copy of the next item, which stays in place (shared references in it
    // are shared again, never deep-copied). Nothing when the channel is empty.
    Result<std::optional<T>> peek()
    {
        if (!m_held) {
            auto taken = take();
            if (!taken)
                return std::move(taken).error();
            if (!*taken)
                return std::optional<T> {};
            m_held = std::move(**taken);
        }
        return std::optional<T>(*m_held);
    }

    // The next item, held or queued. Nothing when the channel is empty.
    Result<std::optional<T>> pop()
    {
        if (m_held) {
            std::optional<T> out = std::move(m_held);
            m_held.reset();
            return out;
        }
        return take();
    }

    // The held item and every item queued at this moment, in arrival order.
    Result<std::vector<T>> drain()
    {
        std::vector<T> out;
        if (m_held) {
            out.push_back(std::move(*m_held));
            m_held.reset();
        }
        for (;;) {
            auto taken = take();
            if (!taken)
                return std::move(taken).error();
            if (!*taken)
                return out;
            out.push_back(std::move(**taken));
        }
    }

    // Items queued, plus one when an item is held.
    std::size_t len() const { return m_inner.size() + (m_held ? 1 : 0); }

private:
    Result<std::optional<T>> take()
    {
        if (auto item = m_inner.try_recv())
            return std::optional<T>(std::move(*item));
        if (m_inner.is_finished())
            return disconnected_error();
        return std::optional<T> {};
    }

    rt::Receiver<T> m_inner;
    std::optional<T> m_held;
};

// A channel of `capacity` items (at least 1).
template<typename T> std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity)
{
    auto [tx, rx] = rt::bounded<T>(capacity);
    return { Sender<T>(std::move(tx)), Receiver<T>(std::move(rx)) };
}

}
