#pragma once

// A cancellation token: a flag that goes from not cancelled to cancelled once,
// with any number of tasks waiting for it.
//
// - Copies share the same token. `cancel` may be called from any thread (the
//   main thread cancels the runtime's token); it wakes every waiter.
// - `cancelled()` completes at once when the token already is cancelled.
// - `child_token()` makes a token that is cancelled with this one (and with
//   every ancestor), while cancelling the child leaves this one alone.

#include <zevrat/rt/detail/source.hpp>

#include <memory>
#include <optional>

namespace zevrat::rt {

struct Cancelled {
    bool operator==(Cancelled const&) const = default;
};

namespace detail {
    struct TokenState;
}

class CancellationToken {
public:
    struct Source : detail::NoDeadline {
        using Output = Cancelled;
        std::shared_ptr<detail::TokenState> state;
        std::optional<Cancelled> try_take();
        bool park(detail::WaitLink&);
        void unpark(detail::WaitLink&);
    };
    // The same without holding the token: for a wait during which the token
    // is known to live (a select on a named token, a wait on a copy in the
    // waiting frame). Saves two reference count updates per poll.
    struct BorrowedSource : detail::NoDeadline {
        using Output = Cancelled;
        detail::TokenState* state;
        std::optional<Cancelled> try_take();
        bool park(detail::WaitLink&);
        void unpark(detail::WaitLink&);
    };

    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;

    // Completes once the token is cancelled.
    asio::awaitable<void> cancelled() const;
    // Blocks a thread outside any runtime until the token is cancelled.
    void blocking_wait() const;

    CancellationToken child_token() const;

    bool operator==(CancellationToken const& other) const { return m_state == other.m_state; }
    friend BorrowedSource source_of(CancellationToken const& token)
    {
        return BorrowedSource { {}, token.m_state.get() };
    }
    // For a select given a temporary token, which must keep it alive.
    friend Source owning_source_of(CancellationToken const& token) { return Source { {}, token.m_state }; }

private:
    explicit CancellationToken(std::shared_ptr<detail::TokenState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::TokenState> m_state;
};

}
