/*
 * Picks one stream configuration out of the ranges a device lists. `choose_output_config` tries
 * the sample formats in the order of `format_preference`, and for each `find_output_config` walks
 * the passes in order; the first match ends the search. An empty optional means that no range has
 * the format, while a failed listing ends the whole search with its error.
 */
#include <zevrat/audio_sink/config.hpp>

#include <zevrat/base/log.hpp>

namespace zevrat::audio_sink {

namespace {

    constexpr char const* log_target = "zevrat_audio_sink::sink";

    struct Pass {
        std::optional<std::uint16_t> channels; // any when absent
        std::optional<std::uint32_t> rate; // the range's highest when absent
    };

    // The order decides: a two-channel range of 88200 to 96000 Hz fails the first four passes and
    // is taken by the fifth, at 96000.
    constexpr Pass passes[] = {
        { 2, 44100 },
        { 2, 48000 },
        { 1, 44100 },
        { 1, 48000 },
        { 2, std::nullopt },
        { 1, std::nullopt },
        { std::nullopt, 44100 },
        { std::nullopt, 48000 },
        { std::nullopt, std::nullopt },
    };

}

Result<std::optional<StreamConfig>> find_output_config(OutputDevice& device, SampleFormat format)
{
    for (auto const& pass : passes) {
        ZV_TRY(auto ranges, device.supported_output_configs());
        for (auto const& range : ranges) {
            if (range.format != format)
                continue;
            if (pass.channels && range.channels != *pass.channels)
                continue;
            if (pass.rate && !range.contains(*pass.rate))
                continue;
            return std::optional<StreamConfig>(StreamConfig { range.channels, pass.rate.value_or(range.max_rate) });
        }
    }
    return std::optional<StreamConfig>();
}

Result<ChosenConfig> choose_output_config(OutputDevice& device)
{
    // A format earlier in the list wins even when only a later one has stereo at 44100.
    for (auto format : format_preference) {
        ZV_TRY(auto config, find_output_config(device, format));
        if (config) {
            ZV_INFO(log_target, "Using audio output configuration: {} with format: {}", config->debug(),
                format_name(format));
            return ChosenConfig { *config, format };
        }
    }
    ZV_WARN(log_target, "No suitable audio output configuration found. Dumping supported configs:");
    ZV_TRY(auto ranges, device.supported_output_configs());
    for (auto const& range : ranges)
        ZV_WARN(log_target, "Supported config: {}", range.debug());
    return Error("No suitable audio output configuration found");
}

}
