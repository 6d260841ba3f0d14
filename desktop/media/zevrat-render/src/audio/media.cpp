/*
 * Serves ranges of a file's sound from cached blocks and decodes more only when those run out.
 * fetch drops blocks made with other filters, collects the cached ones that overlap the range,
 * seeks if none can start it, reads on until the range is covered, then copies the overlaps into
 * the output. Filters are applied only on the seek path; a changed filter empties the cache and so
 * leads there. Block starts must keep rising, since both the cache search and the copy rely on
 * that order.
 */
#include "audio/media.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::render::audio {

namespace {

    constexpr char const* media_log_target = "zevrat_render::audio::pipeline::source::audio";

    // Float comparison, so a NaN setting never counts as applied.
    bool same_filters(AudioFilters const& a, AudioFilters const& b)
    {
        return a.volume == b.volume && a.noise_cancelling_strength == b.noise_cancelling_strength
            && a.noise_cancelling_mode.index() == b.noise_cancelling_mode.index();
    }

}

void MediaAudioState::apply(AudioFilters const& filters)
{
    // With nothing applied yet, each setting is sent whatever its value; later only those that
    // differ are.
    bool const first = !m_applied;
    if (first || m_applied->volume != filters.volume)
        m_graph.volume->set_volume(filters.volume);
    if (!m_graph.noise) {
        m_applied = filters;
        return; // no noise models: every clip sounds unfiltered, its strength aside
    }
    if (first || m_applied->noise_cancelling_strength != filters.noise_cancelling_strength)
        m_graph.noise->set_strength(filters.noise_cancelling_strength);
    if (first || m_applied->noise_cancelling_mode.index() != filters.noise_cancelling_mode.index()) {
        bool const recurrent = std::visit(
            [this](auto const& mode) {
                using Mode = std::decay_t<decltype(mode)>;
                // Speed selects the recurrent model and Quality does not; the remaining mode
                // follows the preference given at construction.
                if constexpr (std::is_same_v<Mode, noise_mode::Speed>)
                    return true;
                else if constexpr (std::is_same_v<Mode, noise_mode::Quality>)
                    return false;
                else
                    return m_auto_prefers_speed;
            },
            static_cast<NoiseCancellingMode::variant const&>(filters.noise_cancelling_mode));
        m_graph.noise->set_use_nnnoiseless(recurrent);
    }
    m_applied = filters;
}

Result<AudioFrame> MediaAudioState::fetch(
    AudioFilters const& filters, std::int64_t media_start, std::int64_t media_end, std::uint64_t count)
{
    AudioFrame buffer(count, channels);
    // Blocks hold filtered sound, so one decoded with other settings cannot be reused. When the
    // filters change this removes every block, which forces the seek and apply() below.
    std::erase_if(m_cache, [&](auto const& chunk) { return !same_filters(chunk->filters, filters); });

    std::vector<std::shared_ptr<AudioChunk const>> collected;
    for (auto const& chunk : m_cache) {
        auto const end = chunk->start + static_cast<std::int64_t>(chunk->frames);
        if (chunk->start > media_end || end < media_start)
            continue;
        // The cache is in rising order, so if the first candidate starts after the range, no later
        // block can supply its beginning. With blocks from 5000 on, a range starting at 4000 needs
        // a seek.
        if (chunk->start > media_start && collected.empty())
            break;
        collected.push_back(chunk);
    }

    if (collected.empty()) {
        // Seeks 2000 frames early, but not before the file's start: 48000 gives 46000, and 1500
        // gives 0. Blocks that end before the range are cached but not collected.
        auto const target = std::max<std::int64_t>(media_start - 2000, 0);
        apply(filters);
        ZV_TRY_VOID(m_graph.volume->seek(target), "Failed to seek to the start time of the audio range when finding samples in range");
        m_ended = false;
        // Blocks read after the seek may lie before those held, so the old ones go to keep the
        // cache in order.
        m_cache.clear();
    }

    auto reaches_end = [&] {
        return !collected.empty() && collected.back()->start + static_cast<std::int64_t>(collected.back()->frames) >= media_end;
    };
    while (!reaches_end() && !m_ended) {
        // Dropping the oldest block does not take it from `collected`, which shares ownership, so
        // a range longer than the cache still completes.
        if (m_cache.size() >= max_cached)
            m_cache.pop_front();
        auto chunk = std::make_shared<AudioChunk>();
        chunk->samples.assign(AudioChunk::capacity, 0.0f);
        ZV_TRY(auto read, m_graph.volume->read(channels, chunk->samples), "Failed to read frame when finding samples in range");
        auto const* samples = std::get_if<audio_filter::Samples>(&read);
        if (!samples) {
            // Stays set across calls, so later ranges do not read past the end; only a seek clears
            // it.
            m_ended = true;
            break;
        }
        chunk->start = samples->start;
        chunk->frames = samples->frames;
        chunk->filters = filters;
        if (!collected.empty() && chunk->start <= collected.back()->start)
            return Error(fmt::format("Frame out of order. Last frame time: {}, new frame time: {}",
                collected.back()->start, chunk->start));
        m_cache.push_back(chunk);
        // A block past the range ends the search even when nothing was
        // found: the media has a gap there (or starts later), and reading on
        // would decode the rest of the file for nothing. The block stays
        // cached for the ranges that follow.
        if (chunk->start > media_end)
            break;
        if (chunk->start + static_cast<std::int64_t>(chunk->frames) < media_start)
            continue;
        collected.push_back(std::move(chunk));
    }

    auto out = buffer.values();
    std::size_t o = 0;
    for (auto const& chunk : collected) {
        // Clips the block to the range. For [1500, 2500), a block at 1000 with 1024 frames gives a
        // = 1500, b = 2024: 524 frames from its frame 500. The next block, at 2024, adds the last
        // 476.
        auto const a = std::max(chunk->start, media_start);
        auto const b = std::min(chunk->start + static_cast<std::int64_t>(chunk->frames), media_end);
        // The overlap tests above let in blocks that only touch the range at an edge; those add
        // nothing.
        if (b <= a)
            continue;
        auto len = static_cast<std::size_t>(b - a) * channels;
        auto const src = static_cast<std::size_t>(a - chunk->start) * channels;
        auto dst_end = o + len;
        if (dst_end > out.size()) {
            ZV_DEBUG(media_log_target, "Frame end index exceeds frame data length by {}, clipping it", dst_end - out.size());
            dst_end = out.size();
        }
        if (len > dst_end - o) {
            ZV_DEBUG(media_log_target, "Sample end index exceeds frame range size by {}, clipping it", len - (dst_end - o));
            len = dst_end - o;
        }
        std::copy_n(chunk->samples.begin() + static_cast<std::ptrdiff_t>(src), len, out.begin() + static_cast<std::ptrdiff_t>(o));
        o = dst_end;
    }
    return buffer;
}

}
