#pragma once

// The data callback of the sink's stream: it fills the device's buffer with
// the type's silence, reads up to that many values of the sink's float audio
// into a scratch buffer, and converts what it got into the first places of
// the device's buffer. A failed read is logged and leaves the buffer silent;
// the next callback tries again.
//
// Runs on the device's audio thread. The scratch buffer starts with 1024
// values and grows, never shrinks, to the largest request seen, so the
// callback allocates only while requests still grow.

#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/device.hpp>

#include <zevrat/base/log.hpp>

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

namespace zevrat::audio_sink {

// Copies up to `destination.size()` values into it and returns how many.
using ReadSamples = std::function<Result<std::size_t>(std::span<float> destination)>;

class OutputFiller {
public:
    explicit OutputFiller(ReadSamples read)
        : m_read(std::move(read))
        , m_scratch(1024, 0.0f)
    {
    }

    template<typename T> void fill(std::span<T> device)
    {
        std::fill(device.begin(), device.end(), silence<T>());
        if (m_scratch.size() < device.size())
            m_scratch.assign(device.size(), 0.0f);
        auto read = m_read(std::span<float>(m_scratch.data(), device.size()));
        if (!read) {
            ZV_ERROR("zevrat_audio_sink::sink", "error while reading samples for audio playback: {}",
                read.error().to_string());
            return;
        }
        std::size_t const count = std::min(*read, device.size());
        for (std::size_t i = 0; i < count; ++i)
            device[i] = convert_sample<T>(m_scratch[i]);
    }

    // The instance of `fill` for the buffer's sample type.
    void operator()(OutputBuffer const& buffer);

    std::size_t scratch_size() const { return m_scratch.size(); }

private:
    ReadSamples m_read;
    std::vector<float> m_scratch;
};

}
