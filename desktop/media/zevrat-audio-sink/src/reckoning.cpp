#include <zevrat/audio_sink/reckoning.hpp>

#include <algorithm>
#include <utility>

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
    auto const given_before = std::exchange(m_given_seen, given);
    if (told)
        m_largest_told = std::max(m_largest_told.value_or(0.0), *told);
    if (underflows != m_underflows) {
        m_underflows = underflows;
        m_anchor.reset();
        m_sooner.reset();
        m_settling_until = now + settle_span;
        m_untold = false;
        // Until the device tells again, it holds what it was given since it
        // ran dry, and plays it from here on: without a count the sound
        // handed out meanwhile would go out as if in step, however late. No
        // more than the device ever told it held: the call before may have
        // been long before it ran dry.
        if (!told && given_before && m_largest_told) {
            double const since = static_cast<double>(std::max<std::int64_t>(0, given - *given_before)) / m_rate;
            m_anchor = Anchor { now, given, std::min(since, *m_largest_told) };
            m_untold = true;
            return m_anchor->latency;
        }
    }
    if (!m_anchor) {
        if (told)
            m_anchor = Anchor { now, given, *told };
        return told;
    }
    double const count = counted(*m_anchor, now, given);
    if (!told)
        return std::max(0.0, count);
    // The device's first reckoning after that count is taken as it is,
    // sooner or later.
    if (std::exchange(m_untold, false)) {
        m_anchor = Anchor { now, given, *told };
        return *told;
    }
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
