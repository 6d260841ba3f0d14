#include <zevrat/rt/cancel.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace zevrat::rt {

namespace detail {

    struct TokenState {
        std::mutex mutex;
        bool cancelled = false;
        std::atomic<bool> cancelled_hint = false; // read without the lock by polls
        WaitList waiters;
        // Children are held weakly: a child that nobody holds any more is pruned
        // when the next child is made, so long-lived parents do not grow.
        std::vector<std::weak_ptr<TokenState>> children;
        // A child keeps its parent alive so that the chain up to a cancelling
        // ancestor stays intact.
        std::shared_ptr<TokenState> parent;
    };

}

CancellationToken::CancellationToken()
    : m_state(std::make_shared<detail::TokenState>())
{
}

void CancellationToken::cancel() const
{
    std::vector<std::shared_ptr<detail::TokenState>> pending { m_state };
    while (!pending.empty()) {
        auto state = std::move(pending.back());
        pending.pop_back();
        std::lock_guard lock(state->mutex);
        if (state->cancelled)
            continue;
        state->cancelled = true;
        state->cancelled_hint.store(true, std::memory_order_release);
        state->waiters.notify_all();
        for (auto& weak : state->children) {
            if (auto child = weak.lock())
                pending.push_back(std::move(child));
        }
        state->children.clear();
    }
}

bool CancellationToken::is_cancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

asio::awaitable<void> CancellationToken::cancelled() const
{
    // The token is copied into this frame so that it outlives the wait.
    CancellationToken self = *this;
    co_await detail::wait_for(source_of(self));
}

void CancellationToken::blocking_wait() const
{
    detail::blocking_wait_for(source_of(*this));
}

CancellationToken CancellationToken::child_token() const
{
    auto child = std::make_shared<detail::TokenState>();
    child->parent = m_state;
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled) {
        child->cancelled = true;
        child->cancelled_hint.store(true, std::memory_order_release);
    } else {
        std::erase_if(m_state->children, [](auto const& weak) { return weak.expired(); });
        m_state->children.push_back(child);
    }
    return CancellationToken(std::move(child));
}

std::optional<Cancelled> CancellationToken::BorrowedSource::try_take()
{
    if (state->cancelled_hint.load(std::memory_order_acquire))
        return Cancelled {};
    return std::nullopt;
}

bool CancellationToken::BorrowedSource::park(detail::WaitLink& link)
{
    return detail::park_unless(state, &detail::TokenState::waiters, link, [](auto& s) { return s.cancelled; });
}

void CancellationToken::BorrowedSource::unpark(detail::WaitLink& link)
{
    detail::unpark_from(state, &detail::TokenState::waiters, link);
}

std::optional<Cancelled> CancellationToken::Source::try_take()
{
    return BorrowedSource { {}, state.get() }.try_take();
}

bool CancellationToken::Source::park(detail::WaitLink& link)
{
    return BorrowedSource { {}, state.get() }.park(link);
}

void CancellationToken::Source::unpark(detail::WaitLink& link)
{
    BorrowedSource { {}, state.get() }.unpark(link);
}

}
