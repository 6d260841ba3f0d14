#pragma once

// Locks that a task awaits instead of blocking its worker thread.
//
// - `RwLock<T>`: any number of readers or one writer. Waiters are served in
//   arrival order, and a waiting writer holds back readers that come after
//   it, so a stream of readers cannot starve a writer.
// - `Mutex<T>`: one holder at a time, in arrival order.
//
// A thread outside any runtime (a device's audio thread) may take a `Mutex`
// by blocking itself (`blocking_lock`); it queues in the same arrival order
// as the tasks. A task must never call it: it would block its worker.
//
// A guard releases its lock when destroyed and may be destroyed on any thread.
// Holding a guard across `co_await` is what these locks are for (unlike a
// std::mutex), but keep such sections short: every waiter waits for them. A
// task destroyed while it waits (runtime shutdown) leaves the queue cleanly,
// also when the lock had just been handed to it.

#include <zevrat/rt/detail/wait.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace zevrat::rt {

namespace detail {

    class RwLockCore {
    public:
        enum class Mode {
            Read,
            Write,
        };

        bool try_acquire(Mode);
        asio::awaitable<void> acquire(Mode);
        // Blocks the calling thread until granted.
        void blocking_acquire(Mode);
        void release(Mode);

        struct Node {
            WaitLink link;
            Mode mode;
            bool granted = false;
        };

    private:
        bool can_acquire(Mode) const;
        void take(Mode);
        void grant_waiting();

        std::mutex m_mutex;
        std::size_t m_readers = 0;
        bool m_writer = false;
        WaitList m_queue;
    };

}

template<typename T> class RwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept
            : m_lock(std::exchange(other.m_lock, nullptr))
        {
        }
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard()
        {
            if (m_lock)
                m_lock->m_core.release(detail::RwLockCore::Mode::Read);
        }
        T const& operator*() const { return m_lock->m_value; }
        T const* operator->() const { return &m_lock->m_value; }

    private:
        friend class RwLock;
        explicit ReadGuard(RwLock* lock)
            : m_lock(lock)
        {
        }
        RwLock* m_lock;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept
            : m_lock(std::exchange(other.m_lock, nullptr))
        {
        }
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard()
        {
            if (m_lock)
                m_lock->m_core.release(detail::RwLockCore::Mode::Write);
        }
        T& operator*() const { return m_lock->m_value; }
        T* operator->() const { return &m_lock->m_value; }

    private:
        friend class RwLock;
        explicit WriteGuard(RwLock* lock)
            : m_lock(lock)
        {
        }
        RwLock* m_lock;
    };

    RwLock() = default;
    explicit RwLock(T value)
        : m_value(std::move(value))
    {
    }
    RwLock(RwLock const&) = delete;
    RwLock& operator=(RwLock const&) = delete;

    asio::awaitable<ReadGuard> read()
    {
        co_await m_core.acquire(detail::RwLockCore::Mode::Read);
        co_return ReadGuard(this);
    }
    asio::awaitable<WriteGuard> write()
    {
        co_await m_core.acquire(detail::RwLockCore::Mode::Write);
        co_return WriteGuard(this);
    }
    std::optional<ReadGuard> try_read()
    {
        if (!m_core.try_acquire(detail::RwLockCore::Mode::Read))
            return std::nullopt;
        return ReadGuard(this);
    }
    std::optional<WriteGuard> try_write()
    {
        if (!m_core.try_acquire(detail::RwLockCore::Mode::Write))
            return std::nullopt;
        return WriteGuard(this);
    }

private:
    detail::RwLockCore m_core;
    T m_value {};
};

template<typename T> class Mutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_mutex(std::exchange(other.m_mutex, nullptr))
        {
        }
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_mutex)
                m_mutex->m_core.release(detail::RwLockCore::Mode::Write);
        }
        T& operator*() const { return m_mutex->m_value; }
        T* operator->() const { return &m_mutex->m_value; }

    private:
        friend class Mutex;
        explicit Guard(Mutex* mutex)
            : m_mutex(mutex)
        {
        }
        Mutex* m_mutex;
    };

    Mutex() = default;
    explicit Mutex(T value)
        : m_value(std::move(value))
    {
    }
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    asio::awaitable<Guard> lock()
    {
        co_await m_core.acquire(detail::RwLockCore::Mode::Write);
        co_return Guard(this);
    }
    std::optional<Guard> try_lock()
    {
        if (!m_core.try_acquire(detail::RwLockCore::Mode::Write))
            return std::nullopt;
        return Guard(this);
    }
    // Blocks the calling thread, which must not be a runtime's worker.
    Guard blocking_lock()
    {
        m_core.blocking_acquire(detail::RwLockCore::Mode::Write);
        return Guard(this);
    }

private:
    detail::RwLockCore m_core;
    T m_value {};
};

}
