#pragma once

// `select`: wait for the first of several sources and take from that one only.
//
//   auto event = co_await rt::select(m_requests, m_store_updates, m_shutdown,
//                                    rt::Timeout::after(100ms));
//   switch (event.index()) { ... }
//
// Branches, and what each yields in the resulting `std::variant` (by position,
// so two branches of one type stay apart):
// - `Receiver<T>&`: `std::optional<T>` (nothing: the queue is finished);
// - `BroadcastReceiver<T>&`: `BroadcastRecv<T>` (a value, `Lagged`, `Closed`);
// - `OneshotReceiver<T>&`: `Result<T>`;
// - `CancellationToken`: `Cancelled`;
// - `Timeout`: `TimedOut`.
//
// Anything else is awaited through one of these: a child process's exit, for
// one, reaches its owner as a one-shot filled by the task that waits for it.
//
// Fair: every call polls the branches starting from a random one, so a busy
// branch cannot starve the others. Lossless: only the winning branch takes
// anything; the others keep their values for a later call. A receiver must
// not be waited on by two tasks at once.

#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/detail/source.hpp>
#include <zevrat/rt/runtime.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace zevrat::rt {

namespace detail {

    struct TimeoutSource {
        using Output = TimedOut;
        Timeout timeout;
        Clock clock = Clock::system();
        TimePoint at {};

        void bind(Clock const& runtime_clock)
        {
            clock = runtime_clock;
            at = timeout.deadline() ? *timeout.deadline() : clock.now() + timeout.duration();
        }
        std::optional<TimedOut> try_take()
        {
            if (clock.now() >= at)
                return TimedOut {};
            return std::nullopt;
        }
        bool park(WaitLink&) { return clock.now() < at; }
        void unpark(WaitLink&) { }
        std::optional<TimePoint> deadline() const { return at; }
    };

    template<typename Branch> auto to_source(Branch&& branch) -> decltype(source_of(branch))
    {
        return source_of(branch);
    }
    // A temporary token dies with the full expression, which may end before
    // the select is awaited: the source holds it.
    inline CancellationToken::Source to_source(CancellationToken&& token)
    {
        return owning_source_of(token);
    }
    inline TimeoutSource to_source(Timeout const& timeout)
    {
        return TimeoutSource { timeout };
    }

    template<std::size_t N, typename F> void with_index(std::size_t index, F&& f)
    {
        [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            ((index == I ? (f(std::integral_constant<std::size_t, I> {}), 0) : 0), ...);
        }
        (std::make_index_sequence<N> {});
    }

    template<typename Source>
    concept NeedsClock = requires(Source& source, Clock const& clock)
    {
        source.bind(clock);
    };

    // Parks the task on every source until one may be ready or the earliest
    // deadline passes. Kept apart so that the ready path's frame stays small.
    template<typename... Sources> asio::awaitable<void> park_on_all(std::tuple<Sources...>& sources)
    {
        constexpr std::size_t count = sizeof...(Sources);
        auto executor = co_await asio::this_coro::executor;
        TaskWaiter waiter(executor);
        std::array<WaitLink, count> links;
        for (auto& link : links)
            link.waiter = &waiter;
        std::size_t parked = 0;
        bool ready = false;
        while (parked < count && !ready) {
            with_index<count>(parked, [&](auto index) { ready = !std::get<index()>(sources).park(links[index()]); });
            if (!ready)
                ++parked;
        }
        ScopeExit unpark([&] {
            for (std::size_t i = 0; i < parked; ++i)
                with_index<count>(i, [&](auto index) { std::get<index()>(sources).unpark(links[index()]); });
        });
        if (ready)
            co_return;
        std::optional<TimePoint> deadline;
        std::apply(
            [&](auto const&... source) {
                (
                    [&](std::optional<TimePoint> d) {
                        if (d && (!deadline || *d < *deadline))
                            deadline = d;
                    }(source.deadline()),
                    ...);
            },
            sources);
        co_await waiter.wait(deadline);
    }

    template<typename... Sources>
    asio::awaitable<std::variant<typename Sources::Output...>> select_sources(Sources... given)
    {
        using Output = std::variant<typename Sources::Output...>;
        constexpr std::size_t count = sizeof...(Sources);
        std::tuple<Sources...> sources(std::move(given)...);
        if constexpr ((NeedsClock<Sources> || ...)) {
            Clock clock = clock_of(co_await asio::this_coro::executor);
            std::apply(
                [&](auto&... source) {
                    (
                        [&](auto& s) {
                            if constexpr (NeedsClock<std::remove_cvref_t<decltype(s)>>)
                                s.bind(clock);
                        }(source),
                        ...);
                },
                sources);
        }

        // Polls the branches from a random one on, wrapping around, and stops
        // at the first that yields: two passes over the branches in their
        // static order, so no branch index is dispatched at run time.
        auto poll_all = [&](std::optional<Output>& out) {
            std::size_t start = count == 1 ? 0 : random_below(count);
            auto poll = [&](auto index) {
                if (auto value = std::get<index()>(sources).try_take()) {
                    out.emplace(std::in_place_index<index()>, std::move(*value));
                    return true;
                }
                return false;
            };
            return [&]<std::size_t... I>(std::index_sequence<I...>)
            {
                return ((I >= start && poll(std::integral_constant<std::size_t, I> {})) || ...)
                    || ((I < start && poll(std::integral_constant<std::size_t, I> {})) || ...);
            }
            (std::make_index_sequence<count> {});
        };

        for (int round = 0;; ++round) {
            std::optional<Output> out;
            if (poll_all(out))
                co_return std::move(*out);
            if (round == 0)
                co_await yield_once();
            else
                co_await park_on_all(sources);
        }
    }

}

template<typename... Branches> auto select(Branches&&... branches)
{
    static_assert(sizeof...(Branches) > 0, "select needs at least one branch");
    return detail::select_sources(detail::to_source(std::forward<Branches>(branches))...);
}

}
