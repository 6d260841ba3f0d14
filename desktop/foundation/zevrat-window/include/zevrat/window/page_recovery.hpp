#pragma once

// What becomes of a page whose engine process ended (a crash, a kill, the
// memory limit), and of what is sent to it while it is gone. The page is
// loaded again, as at its first load, unless it has already been loaded
// again `reload_limit` times within `reload_span`: a page that keeps dying is
// not reloaded in a loop. From the end until a new document of the page
// exists, scripts sent to it cannot run; they are dropped and counted, not
// queued (the page is given the whole state again once it is back) and not
// logged one by one; nor are the failures of scripts that were on their way
// as it ended, or of any other run of failures: the first is logged, the rest
// counted. It also keeps when each script still unanswered was handed to
// the page (the page answers them in order), so that an end can say whether
// the page had stopped answering before it. Toolkit-free, so the rules can
// be checked with a clock of the test's; the GTK window record drives it on
// the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace zevrat::window {

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t reload_limit = 3;
    static constexpr std::chrono::seconds reload_span { 60 };

    enum class Ended {
        // Load the page again.
        Reload,
        // It ended too often: it stays without a page.
        GiveUp,
    };

    // The page's process ended at `now`.
    Ended ended(Clock::time_point now);

    // Whether a script may be handed to the page now; when not, it is
    // counted as dropped.
    bool deliverable();

    // A script was handed to the page at `now`; the next `failed` or `ran`
    // answers the oldest one unanswered.
    void sent(Clock::time_point now);
    // How many scripts handed to the page are unanswered, and when the
    // oldest of them was handed (nothing when none is).
    std::size_t unanswered() const { return m_unanswered.size(); }
    std::optional<Clock::time_point> oldest_unanswered() const
    {
        return m_unanswered.empty() ? std::nullopt : std::optional(m_unanswered.front());
    }

    // A script the page was handed failed. True for the first failure since
    // the page last ran one, which is to be logged; the later ones of the
    // run, and those of a page that is gone (scripts in flight when its
    // process ended), are counted as dropped.
    bool failed();
    // A script ran: the number of failures counted since the first one of
    // a run that this ends (0 when there was none), to be logged as one.
    std::uint64_t ran();

    // A document of the page has been committed (a first load, or a reload
    // after an end). True when it is the reload after an end: the page is
    // back and is to be given the state again.
    bool committed();

    bool gone() const { return m_gone; }
    // What was dropped since the page last went away; `take_dropped` also
    // starts the count again.
    std::uint64_t dropped() const { return m_dropped; }
    std::uint64_t take_dropped() { return std::exchange(m_dropped, 0); }

private:
    void answered();

    std::deque<Clock::time_point> m_reloads;
    std::deque<Clock::time_point> m_unanswered;
    bool m_gone = false;
    bool m_failing = false;
    std::uint64_t m_dropped = 0;
};

}
