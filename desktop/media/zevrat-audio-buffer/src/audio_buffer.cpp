#include <zevrat/audio_buffer/audio_buffer.hpp>

namespace zevrat::audio_buffer {

AudioBuffer::AudioBuffer(std::uint32_t output_sample_rate, std::uint16_t output_channels)
    : m_state(std::make_shared<rt::Mutex<AudioBufferState>>(AudioBufferState(output_sample_rate, output_channels)))
{
}

asio::awaitable<Result<void>> AudioBuffer::push(sample::AudioSamplePtr sample)
{
    auto state = co_await m_state->lock();
    co_return state->push(sample->values(), sample::channel_count(sample->channel_layout()), sample->sample_rate());
}

Result<std::size_t> AudioBuffer::read(std::span<float> destination)
{
    auto state = m_state->blocking_lock();
    return state->read(destination);
}

}
