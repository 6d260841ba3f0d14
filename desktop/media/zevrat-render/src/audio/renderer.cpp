/*
 * Mixes a timeline's sound into consecutive mono blocks of up to 1024 frames. render works out the
 * next block from the position, lets each audio layer gather its segments in a buffer of its own,
 * and sums the layers into the output. Segment times become sample indices, and each file's sound
 * comes from a state kept per path, so successive blocks can go on from cached sound. seek moves
 * only the position; the file states find their own place at the next fetch.
 */
#include "audio/renderer.hpp"

#include <zevrat/render/cursor.hpp>

#include <zevrat/base/log.hpp>

#include <cmath>
#include <limits>

namespace zevrat::render::audio {

namespace {

    constexpr char const* renderer_log_target = "zevrat_render::audio";
    constexpr std::uint64_t block_frames = 1024;

    // Truncates toward zero; NaN gives 0, values outside the range its nearest
    // limit.
    std::int64_t saturate_i64(double x)
    {
        if (std::isnan(x))
            return 0;
        // As a double this limit is 2^63, the first value that no longer fits, hence >= and not >.
        if (x >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (x <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(x);
    }

    std::uint64_t saturate_u64(double x)
    {
        // Written as a negation so that NaN, for which each comparison is false, also gives 0.
        if (!(x > 0.0))
            return 0;
        if (x >= 18446744073709551615.0)
            return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(x);
    }

    Error integer_conversion() { return Error("out of range integral type conversion attempted"); }

}

Result<AudioRenderer> AudioRenderer::create(AudioRendererOptions options)
{
    if (!std::holds_alternative<sample::channel_layout::Mono>(options.channel_layout))
        return Error("AudioRenderer only supports mono audio at the moment");
    return AudioRenderer(std::move(options));
}

void AudioRenderer::seek(double seconds)
{
    if (seconds < 0.0) {
        ZV_WARN(renderer_log_target, "Time must be >= 0 for audio decoding, but received {}", format_time(seconds));
        seconds = 0.0;
    }
    // Rounds down to a whole frame: 0.5 s at 48000 Hz is frame 24000. NaN passes the check above
    // and becomes 0.
    m_position = saturate_u64(std::trunc(static_cast<double>(m_options.sample_rate) * seconds));
}

MediaAudioState const* AudioRenderer::media(std::filesystem::path const& path) const
{
    auto it = m_states.find(path);
    return it == m_states.end() ? nullptr : it->second.get();
}

Result<MediaAudioState*> AudioRenderer::media_state(std::filesystem::path const& path)
{
    // Segments that use the same path share one state, and with it one decoder position and cache.
    if (auto it = m_states.find(path); it != m_states.end())
        return it->second.get();
    if (m_options.sample_rate != 48000)
        return Error("AudioGraph only supports 48kHz sample rate, because the noise removal filter currently only supports 48kHz");
    ZV_TRY(auto graph, create_graph(path, m_options.channel_layout, m_noise_models ? &*m_noise_models : nullptr));
    // The entry is made only once the graph exists, so a file that fails to open leaves none
    // behind and is tried again next time.
    auto& state = m_states[path];
    state = std::make_unique<MediaAudioState>(std::move(graph), m_options.auto_prefers_speed);
    return state.get();
}

Result<std::optional<RenderedAudioFramePtr>> AudioRenderer::render(Timeline const& timeline, double duration)
{
    auto const pos = m_position;
    auto const rate = m_options.sample_rate;
    if (duration <= static_cast<double>(pos) / rate)
        return std::optional<RenderedAudioFramePtr> {};
    // The last block is short: at 48000 Hz, 0.05 s ends at frame 2400, so a block from 2048 has
    // 352 frames.
    auto const end = saturate_u64(std::round(duration * rate));
    auto const frame_end = std::min(pos + block_frames, end);
    // Catches a remainder that rounds away: at position 2400, a duration of 0.050001 s still ends
    // at frame 2400. A NaN duration ends here too, as its end becomes 0.
    if (frame_end <= pos)
        return std::optional<RenderedAudioFramePtr> {};
    constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The block's bounds and the rate are cast to signed types below, so values that would not fit
    // are refused first.
    if (frame_end > i64_max || rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return integer_conversion();
    auto const n = frame_end - pos;

    auto mix = [&]() -> Result<AudioFrame> {
        std::optional<AudioFrame> output;
        if (m_options.pool) {
            ZV_TRY(auto buffer, m_options.pool->allocate(n * sizeof(float)));
            output.emplace(std::move(buffer), n, 1);
        } else {
            output.emplace(n, 1);
        }
        auto const t0 = static_cast<double>(pos) / rate;
        auto const t1 = static_cast<double>(frame_end) / rate;
        auto const first_of_block = static_cast<std::int64_t>(pos);
        auto const end_of_block = static_cast<std::int64_t>(frame_end);
        for (auto const& layer : timeline.audio) {
            // Within a layer a later segment replaces an earlier one where they overlap; only
            // whole layers are summed.
            AudioFrame layer_buffer(n, 1);
            for (auto const& segment : cursor::clips_in_range(timeline, layer->id, t0, t1)) {
                auto const w = saturate_i64(segment->segment_start_time * rate);
                auto const e = saturate_i64(segment->segment_end_time * rate);
                auto const first = std::max(first_of_block, w);
                auto const last = std::min(e, end_of_block);
                if (last <= first)
                    continue; // touches the block only at an edge
                auto const count = static_cast<std::uint64_t>(last - first);
                std::optional<AudioFrame> segment_buffer;
                // A segment without a path is silence, yet it is still copied and so replaces what
                // lies under it in this layer.
                if (!segment->path) {
                    segment_buffer.emplace(count, 1);
                } else {
                    ZV_TRY(auto* state, media_state(*segment->path));
                    auto const m = saturate_i64(segment->media_start_time * rate);
                    // Moves timeline frames to media frames. For a segment at 1 s (w = 48000) that
                    // starts 2 s into its media (m = 96000), timeline frame 49152 is media frame
                    // 97152.
                    ZV_TRY(auto fetched, state->fetch(segment->filters, first - w + m, last - w + m, count),
                        "Failed to get audio frame in range");
                    segment_buffer.emplace(std::move(fetched));
                }
                // The offset places a segment that begins inside the block: with a block from
                // 47104 to 48128 and a segment from 48000, 128 frames go in at 896.
                ZV_TRY_VOID(layer_buffer.copy_from(*segment_buffer, static_cast<std::uint64_t>(first - first_of_block), count));
            }
            ZV_TRY_VOID(output->add(layer_buffer));
        }
        return std::move(*output);
    };
    ZV_TRY(auto output, mix(), "Failed to render audio frame");
    auto frame = std::make_shared<RenderedAudioFrame const>(std::move(output),
        time::Time { static_cast<std::int64_t>(pos), static_cast<std::int32_t>(rate) }, rate);
    // Advances only after the whole mix succeeded, so a call after an error renders the same block
    // again.
    m_position = frame_end;
    return std::optional<RenderedAudioFramePtr> { std::move(frame) };
}

}
