#pragma once

// A one-shot reply channel: one value, from one sender to one receiver. The
// usual shape of an actor request is a message carrying a `OneshotSender` and a
// caller awaiting the `OneshotReceiver`.
//
// - `OneshotSender::send` fails with "channel closed" when the receiver is gone
//   (the requester stopped waiting); the value is then dropped.
// - A sender destroyed without sending wakes the receiver with the error
//   "channel closed", so a requester never waits for a reply that cannot come.
// - Both ends are move-only and may live on any thread; `recv` is awaited by
//   one task at a time.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/detail/source.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zevrat::rt {

namespace detail {

    template<typename T> struct OneshotState {
        std::mutex mutex;
        std::optional<T> value;
        bool sender_alive = true;
        bool receiver_alive = true;
        bool taken = false;
        WaitList waiters;
    };

}

template<typename T> class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : m_state(std::move(state))
    {
    }
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Delivers `value` and consumes the sender. Fails with "channel closed"
    // when the receiver is gone or the sender was already used.
    Result<void> send(T value)
    {
        auto state = std::move(m_state);
        if (!state)
            return detail::channel_closed();
        std::unique_lock lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) {
            lock.unlock();
            return detail::channel_closed(); // `value` is destroyed outside the lock
        }
        state->value.emplace(std::move(value));
        // The awaiting task goes on on this worker: it asked and now waits
        // for the answer, so its request and reply stay on one thread.
        state->waiters.notify_all(detail::Wake::Follow);
        return {};
    }

    // True when the receiver is gone, so a reply would be dropped.
    bool is_closed() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

    // True while the receiver is parked in `recv`, waiting for the value.
    bool is_awaited() const
    {
        if (!m_state)
            return false;
        std::lock_guard lock(m_state->mutex);
        return !m_state->waiters.empty();
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    void release()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_alive = false;
            m_state->waiters.notify_all();
        }
        m_state.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> m_state;
};

template<typename T> class OneshotReceiver {
public:
    struct Source : detail::NoDeadline {
        using Output = Result<T>;
        detail::OneshotState<T>* state;

        std::optional<Output> try_take()
        {
            if (!state)
                return Output(detail::channel_closed());
            std::lock_guard lock(state->mutex);
            if (state->value) {
                state->taken = true;
                Output out(std::move(*state->value));
                state->value.reset();
                return out;
            }
            if (!state->sender_alive)
                return Output(detail::channel_closed());
            return std::nullopt;
        }
        bool park(detail::WaitLink& link)
        {
            return detail::park_unless(
                state, &detail::OneshotState<T>::waiters, link, [](auto& s) { return s.value || !s.sender_alive; });
        }
        void unpark(detail::WaitLink& link) { detail::unpark_from(state, &detail::OneshotState<T>::waiters, link); }
    };

    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : m_state(std::move(state))
    {
    }
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~OneshotReceiver() { release(); }

    // The value, or "channel closed" when the sender was dropped unanswered
    // (also on a second receive after the value was taken).
    asio::awaitable<Result<T>> recv() { return detail::wait_for(Source { {}, m_state.get() }); }
    Result<T> blocking_recv() { return detail::blocking_wait_for(Source { {}, m_state.get() }); }

    // The value if it has arrived; the error if the sender is gone; nothing yet otherwise.
    std::optional<Result<T>> try_recv() { return Source { {}, m_state.get() }.try_take(); }

    friend Source source_of(OneshotReceiver& receiver) { return Source { {}, receiver.m_state.get() }; }

private:
    void release()
    {
        if (!m_state)
            return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            dropped = std::move(m_state->value);
        }
        m_state.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> m_state;
};

template<typename T> std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot()
{
    auto state = std::make_shared<detail::OneshotState<T>>();
    return { OneshotSender<T>(state), OneshotReceiver<T>(state) };
}

}
