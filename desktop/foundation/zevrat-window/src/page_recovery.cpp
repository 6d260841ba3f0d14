/*
 * Decides whether an ended page is reloaded or given up, and counts what is dropped until a new
 * page commits. Send times wait in a queue that each answer shortens from the front.
 */
#include <zevrat/window/page_recovery.hpp>

#include <utility>

namespace zevrat::window {

PageRecovery::Ended PageRecovery::ended(Clock::time_point now)
{
    m_gone = true;
    while (!m_reloads.empty() && now - m_reloads.front() >= reload_span)
        m_reloads.pop_front();
    if (m_reloads.size() >= reload_limit)
        return Ended::GiveUp;
    m_reloads.push_back(now);
    return Ended::Reload;
}

bool PageRecovery::deliverable()
{
    if (!m_gone)
        return true;
    ++m_dropped;
    return false;
}

void PageRecovery::sent(Clock::time_point now)
{
    m_unanswered.push_back(now);
}

void PageRecovery::answered()
{
    if (!m_unanswered.empty())
        m_unanswered.pop_front();
}

bool PageRecovery::failed()
{
    answered();
    if (m_gone || m_failing) {
        ++m_dropped;
        return false;
    }
    m_failing = true;
    return true;
}

std::uint64_t PageRecovery::ran()
{
    answered();
    // The exchange comes first, so a success ends the failing state even while the page is gone.
    if (!std::exchange(m_failing, false) || m_gone)
        return 0;
    return take_dropped();
}

bool PageRecovery::committed()
{
    if (!m_gone)
        return false;
    m_gone = false;
    m_failing = false;
    return true;
}

}
