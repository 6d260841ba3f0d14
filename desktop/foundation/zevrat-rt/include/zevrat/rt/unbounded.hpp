#pragma once

// A multi-producer, single-consumer queue without a bound, for a producer
// that must never wait and must lose nothing: a toolkit's main thread handing
// what its pages post to the actors. The consumer sets the pace; what it has
// not taken yet is held in order, so only what the producers send bounds it.
// A producer that may wait uses `bounded` (queue.hpp), whose full queue holds
// it back instead.
//
// - `UnboundedSender::send` never waits; it fails with "channel closed" once
//   the receiver is gone (the value is dropped). Senders are copyable and may
//   be used from any thread.
// - `UnboundedReceiver::recv` yields values in queue order (per producer, in
//   the order it sent them), and nothing (`std::nullopt`) once every sender is
//   gone and the queue is empty. It is a branch of `select` as a `Receiver` is.
// - `UnboundedReceiver::close` (and its destruction) closes the queue: values
//   still queued are dropped and every send fails from then on.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/detail/source.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zevrat::rt {

template<typename T> class UnboundedSender;
template<typename T> class UnboundedReceiver;
// A queue without a bound and its two ends; `reader_wake` says where its
// waiting reader goes on (see `Wake`).
template<typename T> std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded(Wake reader_wake = Wake::Home);

namespace detail {

    template<typename T> struct UnboundedState {
        explicit UnboundedState(Wake reader_wake)
            : reader_wake(reader_wake)
        {
        }
        std::mutex mutex;
        std::deque<T> values;
        std::size_t senders = 1;
        bool receiver_closed = false;
        WaitList waiters;
        Wake const reader_wake;

        bool ready() const { return !values.empty() || senders == 0 || receiver_closed; }
    };

}

template<typename T> class UnboundedSender {
public:
    UnboundedSender() = default;
    UnboundedSender(UnboundedSender const& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    UnboundedSender(UnboundedSender&&) noexcept = default;
    UnboundedSender& operator=(UnboundedSender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~UnboundedSender() { release(); }

    // Queues `value` behind every value sent before; never waits.
    Result<void> send(T value)
    {
        if (!m_state)
            return detail::channel_closed();
        std::lock_guard lock(m_state->mutex);
        if (m_state->receiver_closed)
            return detail::channel_closed();
        m_state->values.push_back(std::move(value));
        m_state->waiters.notify_all(m_state->reader_wake);
        return {};
    }

    // True once the receiver is gone.
    bool is_closed() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->receiver_closed;
    }

    // Values queued at this moment (a snapshot).
    std::size_t size() const
    {
        if (!m_state)
            return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->values.size();
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    template<typename U> friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded(Wake);

    explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> state)
        : m_state(std::move(state))
    {
    }

    void release()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders == 0)
                m_state->waiters.notify_all();
        }
        m_state.reset();
    }

    std::shared_ptr<detail::UnboundedState<T>> m_state;
};

template<typename T> class UnboundedReceiver {
public:
    struct Source : detail::NoDeadline {
        using Output = std::optional<T>;
        detail::UnboundedState<T>* state;

        std::optional<Output> try_take()
        {
            if (!state)
                return Output();
            std::lock_guard lock(state->mutex);
            if (!state->values.empty()) {
                Output out(std::move(state->values.front()));
                state->values.pop_front();
                return out;
            }
            if (state->senders == 0 || state->receiver_closed)
                return Output();
            return std::nullopt;
        }
        bool park(detail::WaitLink& link)
        {
            return detail::park_unless(
                state, &detail::UnboundedState<T>::waiters, link, [](auto& s) { return s.ready(); });
        }
        void unpark(detail::WaitLink& link) { detail::unpark_from(state, &detail::UnboundedState<T>::waiters, link); }
    };

    UnboundedReceiver() = default;
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~UnboundedReceiver() { close(); }

    // The next value, or nothing once every sender is gone and the queue is
    // empty. One task at a time may wait on a receiver.
    asio::awaitable<std::optional<T>> recv() { return detail::wait_for(Source { {}, m_state.get() }); }
    std::optional<T> blocking_recv() { return detail::blocking_wait_for(Source { {}, m_state.get() }); }

    // The next value if one is queued; `is_finished` tells an empty queue
    // from an ended one.
    std::optional<T> try_recv()
    {
        auto taken = Source { {}, m_state.get() }.try_take();
        return taken ? std::move(*taken) : std::nullopt;
    }

    bool is_finished() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->values.empty() && (m_state->senders == 0 || m_state->receiver_closed);
    }

    std::size_t size() const
    {
        if (!m_state)
            return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->values.size();
    }

    // Drops what is queued; later sends fail. Idempotent.
    void close()
    {
        if (!m_state)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_closed = true;
            dropped.swap(m_state->values);
        }
    }

    explicit operator bool() const { return m_state != nullptr; }
    friend Source source_of(UnboundedReceiver& receiver) { return Source { {}, receiver.m_state.get() }; }

private:
    template<typename U> friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded(Wake);

    explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<detail::UnboundedState<T>> m_state;
};

template<typename T> std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded(Wake reader_wake)
{
    auto state = std::make_shared<detail::UnboundedState<T>>(reader_wake);
    return { UnboundedSender<T>(state), UnboundedReceiver<T>(state) };
}

}
