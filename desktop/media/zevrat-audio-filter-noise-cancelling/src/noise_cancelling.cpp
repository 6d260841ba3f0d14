/*
 * Serves audio from an upstream source, handing each read to one of two noise cancelling engines
 * or passing it through. A low strength or a channel count other than one selects the
 * pass-through. Settings, seeks and reads each hold the same busy flag while they run, and an
 * overlap trips a check instead of waiting.
 */
#include <zevrat/audio_filter_noise_cancelling/noise_cancelling.hpp>

#include <zevrat/avbind/util.hpp>
#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>

#include <cmath>

namespace zevrat::audio_filter_noise_cancelling {

namespace {

    constexpr char const* log_target = "zevrat_audio_filter_noise_cancelling";
    constexpr std::uint64_t pass_through_frames = 1024;
    constexpr float engine_threshold = 0.05f;

    std::filesystem::path default_model(char const* file)
    {
        // The path is relative, so it depends on the working directory; a program started
        // elsewhere has to supply its own paths.
        return std::filesystem::path("desktop/media/zevrat-audio-filter-noise-cancelling/models") / file;
    }

}

// Each call creates a new cache and slot, so filters share them only when built from the same
// returned value or a copy of it.
NoiseCancellingModels model_paths(
    std::optional<std::filesystem::path> deepfilternet_path, std::optional<std::filesystem::path> nnnoiseless_path)
{
    NoiseCancellingModels models {
        deepfilternet_path ? std::move(*deepfilternet_path) : default_model("deepfilternet.tar.gz"),
        std::make_shared<deepfilternet::DeepFilterNetModelCache>(),
        nnnoiseless_path ? std::move(*nnnoiseless_path) : default_model("nnnoiseless.rnn"),
        std::make_shared<nnnoiseless::RnnModelSlot>(),
    };
    ZV_INFO(log_target, "Loading DeepFilterNet model from {}", avbind::quoted_path(models.deepfilternet_path));
    ZV_INFO(log_target, "Loading NnNoiseless model from {}", avbind::quoted_path(models.nnnoiseless_path));
    return models;
}

// Holds the filter for one operation; a second one at the same time is a
// programming error.
class NoiseCancellingAudioFilter::Exclusive {
public:
    explicit Exclusive(std::atomic<bool>& busy)
        : m_busy(busy)
    {
        // exchange returns the former value, so the check passes only for whoever turned the flag
        // on. Acquire here pairs with the release in the destructor, making one holder's writes
        // visible to the next, even on another thread.
        ZV_CHECK(!m_busy.exchange(true, std::memory_order_acquire));
    }
    ~Exclusive() { m_busy.store(false, std::memory_order_release); }
    Exclusive(Exclusive const&) = delete;
    Exclusive& operator=(Exclusive const&) = delete;

private:
    std::atomic<bool>& m_busy;
};

NoiseCancellingAudioFilter::NoiseCancellingAudioFilter(
    NoiseCancellingModels const& models, std::shared_ptr<audio_filter::AudioSource> upstream)
    : m_deepfilternet(models.deepfilternet_path, models.deepfilternet_model)
    , m_nnnoiseless(models.nnnoiseless_path, models.nnnoiseless_model)
    , m_input(std::move(upstream))
{
}

void NoiseCancellingAudioFilter::set_strength(float strength)
{
    Exclusive exclusive(m_busy);
    // Written as a negated test so that NaN is caught as well. Below, 1.5 becomes 1, while -0.5
    // and NaN both become 0.
    if (!(strength >= 0.0f && strength <= 1.0f)) {
        ZV_WARN(log_target, "NoiseCancellingAudioFilter strength must be between 0.0 and 1.0, clamping");
        strength = strength > 1.0f ? 1.0f : 0.0f;
    }
    m_strength = strength;
}

void NoiseCancellingAudioFilter::set_use_nnnoiseless(bool use_nnnoiseless)
{
    Exclusive exclusive(m_busy);
    m_use_nnnoiseless = use_nnnoiseless;
}

Result<void> NoiseCancellingAudioFilter::seek(std::int64_t position)
{
    Exclusive exclusive(m_busy);
    return m_input.seek(position);
}

// Runs under the guard that read already holds; taking another one here would trip its check.
Result<audio_filter::Read> NoiseCancellingAudioFilter::pass_through(
    std::uint64_t channels, std::span<float> destination)
{
    return m_input.read(pass_through_frames, channels, destination);
}

Result<audio_filter::Read> NoiseCancellingAudioFilter::read(std::uint64_t channels, std::span<float> destination)
{
    Exclusive exclusive(m_busy);
    // Tested before the channel count, so a filter that is turned down passes stereo through
    // without logging a warning on every read.
    if (m_strength < engine_threshold)
        return pass_through(channels, destination);
    if (channels != 1) {
        ZV_WARN(log_target, "NoiseCancellingAudioFilter only supports mono audio, skipping noise cancelling");
        return pass_through(channels, destination);
    }
    if (m_use_nnnoiseless)
        return nnnoiseless::process(m_nnnoiseless, m_input, channels, destination, m_strength);
    return deepfilternet::process(m_deepfilternet, m_input, channels, destination, m_strength);
}

}
