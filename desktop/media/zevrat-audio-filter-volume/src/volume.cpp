/*
 * Turns a volume into a linear gain and scales with it the frames the inner source delivers; seeks
 * go straight through.
 */
#include <zevrat/audio_filter_volume/volume.hpp>

#include <cmath>

namespace zevrat::audio_filter_volume {

float VolumeAudioFilter::set_volume(float volume)
{
    m_gain = std::pow(10.0f, volume / 10.0f);
    return m_gain;
}

Result<void> VolumeAudioFilter::seek(std::int64_t position)
{
    return m_source->seek(position);
}

Result<audio_filter::Read> VolumeAudioFilter::read(std::uint64_t channels, std::span<float> destination)
{
    ZV_TRY(auto read, m_source->read(channels, destination));
    auto const* samples = std::get_if<audio_filter::Samples>(&read);
    // Written so that a NaN gain multiplies too.
    bool const unity = m_gain > 0.999f && m_gain < 1.001f;
    if (samples && !unity) {
        // Only the delivered part is touched: 4 frames of 2 channels scale 8 values and leave the
        // rest alone.
        for (auto& value : destination.first(samples->frames * channels))
            value *= m_gain;
    }
    return read;
}

}
