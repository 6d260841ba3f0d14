/*
 * Sums audio blocks into one buffer of interleaved floats whose first value belongs to frame
 * `m_origin`. Each `add` places its block there by time, records how far that source has reached,
 * then cuts off the front that is ready and moves the origin past it. Blocks must therefore come
 * through one mixer, whose state carries over between calls.
 */
#include "service/services/player/mixer.hpp"

#include <zevrat/time/time.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::service::services::player {

TimelineAudioMixer::TimelineAudioMixer(std::vector<std::string> sources, double stale_after)
    : m_stale_after(stale_after)
{
    for (auto& source : sources)
        m_covered[std::move(source)] = std::nullopt;
}

// Sound still pending is dropped, not sent; the rate and layout of the first block stay in force.
void TimelineAudioMixer::restart(std::int64_t origin)
{
    m_origin = origin;
    m_start = origin;
    m_started = true;
    m_pending.clear();
    for (auto& [name, covered] : m_covered)
        covered.reset();
}

std::vector<sample::AudioSamplePtr> TimelineAudioMixer::add(std::string const& source, sample::AudioSamplePtr block)
{
    if (!m_rate) {
        m_rate = block->sample_rate();
        m_layout = block->channel_layout();
        m_channels = std::max<std::uint32_t>(1, sample::channel_count(*m_layout));
    }
    // Such a block leaves `m_covered` alone, so its source does not advance here.
    if (block->sample_rate() != *m_rate || !(block->channel_layout() == *m_layout))
        return { std::move(block) };

    auto const rate = static_cast<std::int64_t>(*m_rate);
    auto start = static_cast<std::int64_t>(std::llround(time::to_seconds(block->time()) * static_cast<double>(rate)));
    auto frames = static_cast<std::int64_t>(block->values().size() / m_channels);
    auto end = start + frames;

    auto newest_end = [this] {
        std::int64_t newest = m_origin;
        for (auto const& [name, covered] : m_covered)
            newest = std::max(newest, covered.value_or(m_start));
        return newest;
    };
    // At 48000 Hz: a block ending over 24000 frames before the origin, or starting over 48000 past
    // the newest end.
    if (!m_started || end < m_origin - rate / 2 || start > newest_end() + rate)
        restart(start);

    // What lies before the origin has gone out already.
    auto skip = std::max<std::int64_t>(0, m_origin - start);
    if (skip < frames) {
        // Counted in values, not frames. Stereo, origin 1000, block 900 to 1380: skip 100, offset
        // 0, needed 760, read from value 200.
        auto offset = static_cast<std::size_t>((start + skip - m_origin) * m_channels);
        auto needed = static_cast<std::size_t>((end - m_origin) * m_channels);
        if (m_pending.size() < needed)
            m_pending.resize(needed, 0.0f);
        auto values = block->values().subspan(static_cast<std::size_t>(skip * m_channels));
        for (std::size_t i = 0; i < values.size() && offset + i < m_pending.size(); ++i)
            m_pending[offset + i] += values[i];
    }
    auto& covered = m_covered[source];
    // A late block must not move its source back.
    covered = std::max(covered.value_or(m_start), end);

    // Sources that have delivered nothing count from the start, so one that
    // never delivers stops holding the others back once they are
    // `stale_after` past it.
    auto const newest = newest_end();
    auto const stale = static_cast<std::int64_t>(m_stale_after * static_cast<double>(rate));
    auto ready = newest;
    for (auto const& [name, until] : m_covered) {
        auto reached = until.value_or(m_start);
        // With `stale` 12000 and newest 24000, a source at 14000 limits `ready` to 14000; one at
        // 10000 is ignored.
        if (reached >= newest - stale)
            ready = std::min(ready, reached);
    }
    // A source back from being stale can lie behind the origin, which never moves back for it.
    if (ready <= m_origin)
        return {};
    auto count = static_cast<std::size_t>((ready - m_origin) * m_channels);
    count = std::min(count, m_pending.size());
    std::vector<float> out(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    auto mixed = std::make_shared<sample::OwnedAudioSample const>(
        *m_rate, *m_layout, time::Time { m_origin, static_cast<std::int32_t>(*m_rate) }, std::move(out));
    // Must match the erase above, or later blocks land at the wrong frame.
    m_origin = ready;
    return { std::move(mixed) };
}

}
