#pragma once

// A small mixer for short sounds: each added sound plays from its start,
// summed with whatever else is sounding, so sounds added close together
// overlap instead of queueing. The device's callback pulls interleaved float
// frames of the output's channel count and rate; a sound of another rate is
// resampled linearly, a mono sound goes to every channel and a sound with
// more channels than the output keeps its first ones. Sums are clamped to
// -1.0 .. 1.0.
//
// `add` and `wait_drained` are called from the sound-effect actor, `fill`
// from the device's audio thread; one mutex guards the sounds, held only
// while a sound is added or a buffer mixed.

#include "process/main/runtime/actors/sound_effect/wav.hpp"

#include <zevrat/base/result.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zevrat::process::main::runtime::actors::sound_effect {

class Mixer {
public:
    // At most this many sounds at once; more are refused.
    static constexpr std::size_t max_sounds = 32;

    Mixer(std::uint16_t channels, std::uint32_t rate);

    // Starts `sound` at once. Fails with "Too many sounds playing" or, for
    // a sound without frames, "Empty sound".
    Result<void> add(DecodedAudio sound);

    // Mixes the next `output.size() / channels` frames into `output`
    // (overwriting it).
    void fill(std::span<float> output);

    // Blocks until every sound has been pulled to its end and `tail` more of
    // silence after it (what the device still holds), or `limit` passed.
    // True when drained.
    bool wait_drained(std::chrono::milliseconds tail, std::chrono::milliseconds limit);
    // The same look without waiting.
    bool drained(std::chrono::milliseconds tail);

    std::uint16_t channels() const { return m_channels; }
    std::uint32_t rate() const { return m_rate; }

private:
    struct Playing {
        std::shared_ptr<DecodedAudio const> sound;
        // In frames of the sound.
        double position { 0.0 };
        double step { 1.0 };
    };

    std::uint16_t const m_channels;
    std::uint32_t const m_rate;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Playing> m_playing;
    // Frames of silence pulled since the last sound ended.
    std::uint64_t m_idle_frames { 0 };
};

}
