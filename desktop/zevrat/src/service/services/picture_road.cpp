#include "service/services/picture_road.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zevrat::service::services {

void PictureRoad::handed(double time, Instant at)
{
    m_handed.emplace_back(time, at);
    if (m_handed.size() > remembered)
        m_handed.pop_front();
}

std::optional<double> PictureRoad::shown(double time, Instant at)
{
    // The paint is of the latest handing of that time before it: a frame
    // handed out again (the picture at a seek's time, played before the
    // seek) may have its earlier paint told after the new handing.
    auto found = std::find_if(m_handed.rbegin(), m_handed.rend(),
        [&](auto const& handed) { return handed.first == time && handed.second <= at; });
    if (found == m_handed.rend())
        return std::nullopt;
    m_ways.push_back(std::chrono::duration<double>(at - found->second).count());
    if (m_ways.size() > window)
        m_ways.pop_front();
    auto sorted = std::vector<double>(m_ways.begin(), m_ways.end());
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    m_way = sorted[sorted.size() / 2];
    double const lead = std::clamp(m_way - sound_road + m_age, 0.0, 0.9);
    if (std::fabs(lead - m_lead) < 0.002)
        return std::nullopt;
    m_lead = lead;
    return lead;
}

}
