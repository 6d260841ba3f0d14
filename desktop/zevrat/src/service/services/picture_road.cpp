#include "service/services/picture_road.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/time/time.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zevrat::service::services {

namespace {

    double median(std::deque<double> const& values)
    {
        auto sorted = std::vector<double>(values.begin(), values.end());
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }

}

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
    auto const painted = found->second;
    auto const count = [&](Instant handed) {
        m_ways.push_back(std::chrono::duration<double>(at - handed).count());
        if (m_ways.size() > window)
            m_ways.pop_front();
    };
    // The frames handed after the one painted last and before this one were
    // replaced before the window painted them, so their pictures' place was
    // taken by this one at this paint, as a flash that began in one of them
    // would be: each counts its way to it. Left out, a window that paints
    // fewer frames than it is given would tell only the shortest ways (of
    // the frames that came just before a paint), and the picture would come
    // late. Frames replaced long before (before a seek) are not counted.
    auto const after = m_painted ? std::max(*m_painted, painted - replaced_span) : painted - replaced_span;
    for (auto const& handing : m_handed)
        if (handing.second > after && handing.second < painted)
            count(handing.second);
    count(painted);
    m_painted = painted;
    m_way = median(m_ways);
    return relead();
}

std::size_t PictureRoad::in_flight() const
{
    if (!m_painted)
        return 0;
    return static_cast<std::size_t>(std::count_if(
        m_handed.begin(), m_handed.end(), [&](auto const& handed) { return handed.second > *m_painted; }));
}

bool PictureRoad::follows(double time, Instant due) const
{
    // A chunk follows the last on when it starts where that one ended, in
    // its time and on the clock (within a millisecond: times in samples).
    return m_sound_end && std::fabs(time - m_sound_end->first) < 0.001
        && std::chrono::abs(due - m_sound_end->second) < std::chrono::milliseconds(1);
}

double PictureRoad::silence_before(double time, Instant due, Instant heard) const
{
    if (follows(time, due))
        return 0;
    double const way = std::chrono::duration<double>(heard - due).count();
    double const silence = m_settled - way;
    // Below a millisecond the sink's own reckoning is no closer.
    return silence < 0.001 ? 0.0 : std::min(silence, longest_silence);
}

sample::AudioSamplePtr PictureRoad::silence_before(sample::AudioSample const& chunk, Instant due, Instant& heard) const
{
    double const seconds = silence_before(time::to_seconds(chunk.time()), due, heard);
    if (seconds <= 0)
        return nullptr;
    auto const channels = std::max<std::uint32_t>(1, sample::channel_count(chunk.channel_layout()));
    auto const frames = static_cast<std::size_t>(std::llround(seconds * chunk.sample_rate()));
    heard += std::chrono::round<Instant::duration>(std::chrono::duration<double>(seconds));
    return std::make_shared<sample::OwnedAudioSample>(
        chunk.sample_rate(), chunk.channel_layout(), chunk.time(), std::vector<float>(frames * channels, 0.0f));
}

std::optional<double> PictureRoad::sound(double time, double length, Instant due, Instant heard)
{
    if (!follows(time, due))
        m_sounds.clear();
    m_sound_end = std::pair { time + length,
        due + std::chrono::round<Instant::duration>(std::chrono::duration<double>(length)) };
    m_sounds.push_back(std::chrono::duration<double>(heard - due).count());
    if (m_sounds.size() > window)
        m_sounds.pop_front();
    m_sound = median(m_sounds);
    if (m_sounds.size() == window) {
        m_settled = m_sound;
        m_settled_measured = true;
    }
    return relead();
}

std::optional<double> PictureRoad::pass_over(
    double time, double length, Instant due, Instant heard, audio_sink::StoodStill const& stood)
{
    bool const was_catching_up = m_catching_up;
    m_catching_up = false;
    if (m_settled_measured && follows(time, due)) {
        double const late = std::chrono::duration<double>(heard - due).count() - m_settled;
        double const stood_since = std::chrono::duration<double>(stood.ended + stood.standing - m_stood_before).count();
        double const passing = was_catching_up ? m_passing.length : 0.0;
        m_catching_up = late > (was_catching_up ? length / 2 : longest_late) && passing + length <= stood_since;
        if (m_catching_up) {
            if (!was_catching_up)
                m_passing = PassedOver { 0, 0 };
            m_passing.length += length;
            m_passing.late = std::max(m_passing.late, late);
            m_sound_end = std::pair { time + length,
                due + std::chrono::round<Instant::duration>(std::chrono::duration<double>(length)) };
            return late;
        }
    }
    if (was_catching_up)
        m_passed = m_passing;
    // A run that begins with a later chunk may pass over the stand-stills
    // that end from here on, and the one the device stands in now.
    m_stood_before = stood.ended;
    return std::nullopt;
}

std::optional<PictureRoad::PassedOver> PictureRoad::passed_over()
{
    return std::exchange(m_passed, std::nullopt);
}

std::optional<double> PictureRoad::pass_over(
    sample::AudioSample const& chunk, Instant due, Instant heard, audio_sink::StoodStill const& stood)
{
    auto const rate = chunk.sample_rate();
    return pass_over(time::to_seconds(chunk.time()), rate > 0 ? static_cast<double>(chunk.samples()) / rate : 0.0, due,
        heard, stood);
}

std::optional<double> PictureRoad::sound(sample::AudioSample const& chunk, Instant due, Instant heard)
{
    auto const rate = chunk.sample_rate();
    return sound(
        time::to_seconds(chunk.time()), rate > 0 ? static_cast<double>(chunk.samples()) / rate : 0.0, due, heard);
}

std::optional<double> PictureRoad::relead()
{
    // Until the first paint, the frames' way of a quiet machine.
    double const way = m_ways.empty() ? picture_road + sound_road : m_way;
    double const lead = std::clamp(way - m_sound + m_age, 0.0, 0.9);
    if (std::fabs(lead - m_lead) < 0.002)
        return std::nullopt;
    m_lead = lead;
    return lead;
}

void follow_lead(::zevrat::playback::PlaybackSession& session, PictureRoad const& road, std::optional<double> lead,
    double& logged, char const* target)
{
    if (!lead)
        return;
    if (std::fabs(*lead - logged) >= 0.01) {
        logged = *lead;
        ZV_INFO(target,
            "Frames reach the screen in {:.3f} s, the sound is heard {:+.3f} s from its time: picture lead {:.3f} s",
            road.way(), road.sound_way(), *lead);
    }
    session.set_picture_lead(*lead);
}

}
