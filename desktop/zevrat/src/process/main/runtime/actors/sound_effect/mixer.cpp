/*
 * Sums short sounds into the buffers an output stream asks for. `add` lists a sound with a read
 * position and a step, `fill` moves every position on, drops the sounds that reached their end and
 * then counts silent frames, and the two drain checks compare that count with the wanted tail.
 */
#include "process/main/runtime/actors/sound_effect/mixer.hpp"

#include <algorithm>
#include <cmath>

namespace zevrat::process::main::runtime::actors::sound_effect {

Mixer::Mixer(std::uint16_t channels, std::uint32_t rate)
    : m_channels(channels)
    , m_rate(rate)
{
}

Result<void> Mixer::add(DecodedAudio sound)
{
    if (sound.frames() == 0 || sound.rate == 0)
        return Error("Empty sound");
    // Sound frames per output frame: 44100 Hz into 48000 Hz gives 0.91875.
    double const step = static_cast<double>(sound.rate) / static_cast<double>(m_rate);
    // Allocated before the lock is taken, so the audio thread does not wait for it.
    auto shared = std::make_shared<DecodedAudio const>(std::move(sound));
    std::lock_guard lock(m_mutex);
    if (m_playing.size() >= max_sounds)
        return Error("Too many sounds playing");
    m_playing.push_back({ std::move(shared), 0.0, step });
    // Silence from before this sound must not count towards its tail.
    m_idle_frames = 0;
    return {};
}

void Mixer::fill(std::span<float> output)
{
    std::fill(output.begin(), output.end(), 0.0f);
    std::size_t const frames = m_channels ? output.size() / m_channels : 0;
    std::lock_guard lock(m_mutex);
    bool const was_playing = !m_playing.empty();
    for (auto& playing : m_playing) {
        auto const& sound = *playing.sound;
        std::size_t const length = sound.frames();
        for (std::size_t frame = 0; frame < frames && playing.position < static_cast<double>(length); ++frame) {
            auto const index = static_cast<std::size_t>(playing.position);
            // The last frame has no successor and is blended with itself, which keeps the read in
            // range.
            auto const next = std::min(index + 1, length - 1);
            // At position 2.25 the output is frame 2 plus a quarter of the way to frame 3.
            auto const fraction = static_cast<float>(playing.position - static_cast<double>(index));
            for (std::uint16_t channel = 0; channel < m_channels; ++channel) {
                std::size_t const from = std::min<std::size_t>(channel, sound.channels - 1);
                float const a = sound.samples[index * sound.channels + from];
                float const b = sound.samples[next * sound.channels + from];
                output[frame * m_channels + channel] += a + (b - a) * fraction;
            }
            playing.position += playing.step;
        }
    }
    // Clamped after all sounds are summed, so 0.8 and 0.7 give 1.0, not 1.5.
    for (auto& value : output)
        value = std::clamp(value, -1.0f, 1.0f);
    std::erase_if(m_playing,
        [](Playing const& playing) { return playing.position >= static_cast<double>(playing.sound->frames()); });
    if (m_playing.empty()) {
        // The buffer that ended the last sound counts as its own, not as
        // silence after it.
        if (!was_playing)
            m_idle_frames += frames;
        // Notified for every silent buffer, as waiters also depend on the growing idle count.
        m_changed.notify_all();
    }
}

bool Mixer::wait_drained(std::chrono::milliseconds tail, std::chrono::milliseconds limit)
{
    // 200 ms at 48000 Hz are 9600 frames.
    auto const tail_frames = static_cast<std::uint64_t>(tail.count()) * m_rate / 1000;
    std::unique_lock lock(m_mutex);
    // The count grows only while `fill` is called; with a stalled stream, `limit` ends the wait.
    return m_changed.wait_for(lock, limit, [&] { return m_playing.empty() && m_idle_frames >= tail_frames; });
}

bool Mixer::drained(std::chrono::milliseconds tail)
{
    auto const tail_frames = static_cast<std::uint64_t>(tail.count()) * m_rate / 1000;
    std::lock_guard lock(m_mutex);
    return m_playing.empty() && m_idle_frames >= tail_frames;
}

}
