#include <zevrat/audio_sink/sink.hpp>

#include <zevrat/audio_sink/output.hpp>

#include <zevrat/base/log.hpp>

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
    auto filler = std::make_shared<OutputFiller>(
        [buffer](std::span<float> destination) mutable { return buffer.read(destination); });
    ZV_TRY(auto stream,
        device->build_output_stream(
            chosen.config, chosen.format, [filler](OutputBuffer const& output) { (*filler)(output); },
            [](std::string const& message) {
                ZV_ERROR("zevrat_audio_sink::sink", "Error building output sound stream: {}", message);
            }));
    ZV_TRY_VOID(stream->start());
    return AudioSink(std::move(device), std::move(buffer), chosen, std::move(stream));
}

asio::awaitable<Result<void>> AudioSink::push_sample(sample::AudioSamplePtr sample)
{
    co_return co_await m_buffer.push(std::move(sample));
}

}
