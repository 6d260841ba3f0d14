#include <zevrat/audio_sink/sink.hpp>

#include <zevrat/audio_sink/output.hpp>

#include <zevrat/base/log.hpp>

#include <algorithm>
#include <cmath>

namespace zevrat::audio_sink {

Result<AudioSink> AudioSink::create()
{
    return create(*default_host());
}

Result<AudioSink> AudioSink::create(Host& host)
{
    auto device = host.default_output_device();
    if (!device)
        return Error("Default output device is not available");
    ZV_TRY(auto chosen, choose_output_config(*device));

    audio_buffer::AudioBuffer buffer(chosen.config.rate, chosen.config.channels);
    auto queued = std::make_shared<Queued>(0);
    auto given = std::make_shared<Given>(0);
    auto calls = std::make_shared<Calls>();
    std::int64_t const channels = std::max<std::int64_t>(1, chosen.config.channels);
    auto filler = std::make_shared<OutputFiller>(
        [buffer, queued, given, calls, channels](std::span<float> destination) mutable {
            // A long gap since the last call is counted before this call is
            // marked, so that a reader that sees the mark sees the gap.
            auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
            auto const last = calls->last.load(std::memory_order_relaxed);
            if (last != 0 && std::chrono::steady_clock::duration(now - last) > still_gap)
                calls->stood.fetch_add(now - last, std::memory_order_relaxed);
            calls->last.store(now, std::memory_order_release);
            // The device gets the whole request, silence where the sink has none.
            given->fetch_add(static_cast<std::int64_t>(destination.size()) / channels, std::memory_order_release);
            auto read = buffer.read(destination);
            if (read)
                queued->fetch_sub(static_cast<std::int64_t>(*read) / channels, std::memory_order_relaxed);
            return read;
        });
    ZV_TRY(auto stream,
        device->build_output_stream(
            chosen.config, chosen.format, [filler](OutputBuffer const& output) { (*filler)(output); },
            [](std::string const& message) {
                ZV_ERROR("zevrat_audio_sink::sink", "Error building output sound stream: {}", message);
            }));
    ZV_TRY_VOID(stream->start());
    return AudioSink(std::move(device), std::move(buffer), chosen, std::move(queued), std::move(given),
        std::move(calls), std::move(stream));
}

asio::awaitable<Result<void>> AudioSink::push_sample(sample::AudioSamplePtr sample)
{
    // At the device's rate, as the buffer resamples it, with the fraction of
    // a frame each push leaves carried to the next: rounded push by push, a
    // long play at another rate than the device's (1024 values at 44.1 kHz are
    // 1114.56 frames at 48 kHz) would count ever more sound held than there is.
    auto const rate = sample->sample_rate();
    std::int64_t frames = 0;
    if (rate > 0) {
        double const exact
            = static_cast<double>(sample->samples()) * m_config.rate / static_cast<double>(rate) + m_frames_carried;
        frames = static_cast<std::int64_t>(std::floor(exact));
        m_frames_carried = exact - static_cast<double>(frames);
    }
    auto pushed = co_await m_buffer.push(std::move(sample));
    if (pushed)
        m_queued->fetch_add(frames, std::memory_order_relaxed);
    co_return pushed;
}

std::optional<std::chrono::steady_clock::time_point> AudioSink::heard_at() const
{
    // The device's reckoning without the buffer's lock: its back-end holds
    // its own lock while the callback waits for the buffer's. A reckoning
    // that a callback came beside is not taken: it may or may not count that
    // callback's frames.
    auto const given_before = m_given->load(std::memory_order_acquire);
    auto told = m_stream->latency();
    auto const underflows = m_stream->underflows();
    auto const given = m_given->load(std::memory_order_acquire);
    if (given != given_before)
        told.reset();
    auto const now = std::chrono::steady_clock::now();
    std::optional<double> latency;
    {
        std::lock_guard lock(m_followed->mutex);
        latency = m_followed->reckoning.at(now, given, told, underflows);
    }
    if (!latency || m_config.rate == 0)
        return std::nullopt;
    auto const held
        = static_cast<double>(std::max<std::int64_t>(0, m_queued->load(std::memory_order_relaxed))) / m_config.rate;
    return now
        + std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*latency + held));
}

StoodStill AudioSink::stood_still() const
{
    // The mark first: a gap counted after it was read is then counted
    // twice at most, never missed.
    auto const last = m_calls->last.load(std::memory_order_acquire);
    auto const stood = m_calls->stood.load(std::memory_order_relaxed);
    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
    StoodStill still { std::chrono::steady_clock::duration(stood), {} };
    if (last != 0 && std::chrono::steady_clock::duration(now - last) > still_gap)
        still.standing = std::chrono::steady_clock::duration(now - last);
    return still;
}

}
