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
    if (m_head || !can_acquire(mode))
        return false;
    take(mode);
    return true;
}

void RwLockCore::unlink(Node& node)
{
    if (node.prev)
        node.prev->next = node.next;
    else
        m_head = node.next;
    if (node.next)
        node.next->prev = node.prev;
    else
        m_tail = node.prev;
    node.prev = node.next = nullptr;
    node.queued = false;
}

void RwLockCore::grant_waiting()
{
    while (m_head && can_acquire(m_head->mode)) {
        Node* node = m_head;
        take(node->mode);
        unlink(*node);
        node->granted = true;
        node->waiter->notify();
        if (node->mode == Mode::Write)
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
    Node node { &waiter, mode };
    {
        std::lock_guard lock(m_mutex);
        if (!m_head && can_acquire(mode)) {
            take(mode);
            co_return;
        }
        node.prev = m_tail;
        if (m_tail)
            m_tail->next = &node;
        else
            m_head = &node;
        m_tail = &node;
        node.queued = true;
    }
    bool handed_over = false;
    ScopeExit leave([&] {
        if (handed_over)
            return;
        // The task is being destroyed while it waits.
        std::lock_guard lock(m_mutex);
        if (node.queued) {
            unlink(node);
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

}
