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
        m_settling_until = now + settle_span;
    }
    if (!m_anchor) {
        if (told)
            m_anchor = Anchor { now, given, *told };
        return told;
    }
    double const count = counted(*m_anchor, now, given);
    if (!told)
        return std::max(0.0, count);
    // Followed by at most the drift since the anchor either way; a count
    // that says the device played more than it was given is wrong outright.
    double const drift = clock_drift * std::chrono::duration<double>(now - m_anchor->at).count();
    if (*told >= count || count < 0) {
        m_sooner.reset();
        double const latency = count < 0 || now < m_settling_until ? *told : std::min(*told, count + drift);
        m_anchor = Anchor { now, given, latency };
        return latency;
    }
    if (!m_sooner) {
        m_sooner = Anchor { now, given, *told };
        m_sooner_since = now;
    } else if (*told > counted(*m_sooner, now, given)) {
        m_sooner = Anchor { now, given, *told };
    }
    if (now - m_sooner_since >= sooner_span) {
        m_anchor = Anchor { now, given, std::min(count, counted(*m_sooner, now, given)) };
        m_sooner.reset();
    } else {
        m_anchor = Anchor { now, given, std::max(*told, count - drift) };
    }
    return m_anchor->latency;
}

}
