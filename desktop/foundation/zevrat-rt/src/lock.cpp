#include <zevrat/rt/lock.hpp>

#include <asio/this_coro.hpp>

namespace zevrat::rt::detail {

bool RwLockCore::can_acquire(Mode mode) const
{
    if (mode == Mode::Read)
        return !m_writer;
    return !m_writer && m_readers == 0;
}

void RwLockCore::take(Mode mode)
{
    if (mode == Mode::Read)
        ++m_readers;
    else
        m_writer = true;
}

bool RwLockCore::try_acquire(Mode mode)
{
    std::lock_guard lock(m_mutex);
    // Queued waiters go first: a newcomer never overtakes them.
    if (!m_queue.empty() || !can_acquire(mode))
        return false;
    take(mode);
    return true;
}

void RwLockCore::grant_waiting()
{
    while (auto* head = m_queue.front()) {
        auto* node = static_cast<Node*>(head->owner);
        if (!can_acquire(node->mode))
            break;
        // Read before the notification: once notified, the waiting task may
        // resume on another worker and its frame (and `node`) may be gone as
        // soon as it can take `m_mutex`.
        Mode mode = node->mode;
        take(mode);
        node->granted = true;
        m_queue.notify_one();
        if (mode == Mode::Write)
            break;
    }
}

void RwLockCore::release(Mode mode)
{
    std::lock_guard lock(m_mutex);
    if (mode == Mode::Read)
        --m_readers;
    else
        m_writer = false;
    grant_waiting();
}

asio::awaitable<void> RwLockCore::acquire(Mode mode)
{
    if (try_acquire(mode))
        co_return;
    auto executor = co_await asio::this_coro::executor;
    TaskWaiter waiter(executor);
    Node node { WaitLink { &waiter }, mode };
    node.link.owner = &node;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty() && can_acquire(mode)) {
            take(mode);
            co_return;
        }
        m_queue.push_back(node.link);
    }
    bool handed_over = false;
    ScopeExit leave([&] {
        // Always under the lock, also after a hand-over: the releasing task
        // notifies the waiter while it holds `m_mutex`, and the waiter (on this
        // frame) must not be destroyed before that notification has returned.
        std::lock_guard lock(m_mutex);
        if (handed_over)
            return;
        // The task is being destroyed while it waits.
        if (node.link.linked) {
            m_queue.remove(node.link);
            grant_waiting(); // a writer at the head may have held back readers behind it
        } else if (node.granted) {
            if (node.mode == Mode::Read)
                --m_readers;
            else
                m_writer = false;
            grant_waiting();
        }
    });
    co_await waiter.wait();
    handed_over = true;
}

void RwLockCore::blocking_acquire(Mode mode)
{
    ThreadWaiter waiter;
    Node node { WaitLink { &waiter }, mode };
    node.link.owner = &node;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty() && can_acquire(mode)) {
            take(mode);
            return;
        }
        m_queue.push_back(node.link);
    }
    waiter.wait();
    // The releaser notifies while it holds `m_mutex`: wait for it to let go
    // before the waiter on this frame goes.
    std::lock_guard lock(m_mutex);
}

}
