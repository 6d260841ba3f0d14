/*
 * Feeds the decoder's audio to `envelope` one block at a time, so the sound need not be collected
 * first. A lambda stands between the two: `envelope` pulls, the lambda reads the decoder until it
 * meets audio.
 */
#include <zevrat/waveform/waveform.hpp>

#include <zevrat/decode/decoder.hpp>

#include <variant>

namespace zevrat::waveform {

Result<std::vector<std::uint8_t>> compute_waveform(std::filesystem::path const& path, std::uint64_t points_per_second)
{
    decode::DecoderOptions options { .path = path };
    options.audio.channel_layout = sample::channel_layout::Mono {};
    options.audio.sample_rate = sample_rate;
    options.audio.keep_source_timestamps = false;
    auto opened = decode::create_decoder(std::move(options));
    if (!opened)
        return std::move(opened).error().context("unable to open decoder");
    auto decoder = std::move(*opened);

    // Pictures are passed over; the end, an error or an empty sample ends
    // the sound.
    auto next = [&decoder]() -> std::vector<float> {
        // Loops because returning an empty block for a picture would end the envelope early.
        for (;;) {
            auto read = decoder->read();
            if (!read)
                return {};
            if (std::holds_alternative<decode::output::Video>(*read))
                continue;
            auto* audio = std::get_if<decode::output::Audio>(&*read);
            if (!audio)
                return {};
            // Copied out, since the sample belongs to `read`, which is gone after the return.
            auto const values = audio->sample->values();
            return { values.begin(), values.end() };
        }
    };
    return envelope(next, points_per_second);
}

}
