#include <zevrat/audio_sink/reckoning.hpp>

#include <algorithm>

namespace zevrat::audio_sink {

double Reckoning::counted(Anchor const& anchor, Clock::time_point now, std::int64_t given) const
{
    return anchor.latency + static_cast<double>(given - anchor.given) / m_rate
        - std::chrono::duration<double>(now - anchor.at).count();
}

std::optional<double> Reckoning::at(
    Clock::time_point now, std::int64_t given, std::optional<double> told, std::uint64_t underflows)
{
    if (m_rate == 0)
        return told;
    if (underflows != m_underflows) {
        m_underflows = underflows;
        m_anchor.reset();
        m_sooner.reset();
    }
    if (!m_anchor) {
        if (told)
            m_anchor = Anchor { now, given, *told };
        return told;
    }
    double const count = counted(*m_anchor, now, given);
    if (!told)
        return std::max(0.0, count);
    if (*told >= count || count < 0) {
        m_sooner.reset();
        // Followed by at most the drift since the anchor; a count that says
        // the device played more than it was given is wrong outright.
        double const elapsed = std::chrono::duration<double>(now - m_anchor->at).count();
        double const latency = count < 0 ? *told : std::min(*told, count + clock_drift * elapsed);
        m_anchor = Anchor { now, given, latency };
        return latency;
    }
    if (m_sooner) {
        // Two in a row: the later of them, brought to now.
        double const before = counted(*m_sooner, now, given);
        m_anchor = Anchor { now, given, std::max(*told, std::min(before, count)) };
        m_sooner.reset();
        return m_anchor->latency;
    }
    m_sooner = Anchor { now, given, *told };
    return count;
}

}
