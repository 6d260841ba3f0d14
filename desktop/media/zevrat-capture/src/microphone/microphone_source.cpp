/*
 * Lists the sound server's recordable sources as microphone objects and picks the configuration to
 * record with. Enumeration opens a short-lived PulseAudio connection, and a callback filters the
 * sources and appends them to a local vector while the connection waits. An unreachable server
 * gives an empty list, but a listing request that fails gives an error.
 */
#include <zevrat/capture/microphone.hpp>

#include "pulse.hpp"
#include "recordable.hpp"

#include <zevrat/base/log.hpp>

#include <pulse/introspect.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace zevrat::capture {

namespace {

    constexpr char const* source_target = "zevrat_capture::capture::microphone::source";

}

bool pulse::recordable(pa_source_info const& info)
{
    if (info.monitor_of_sink != PA_INVALID_INDEX)
        return false;
    if (info.n_ports == 0 || !info.ports)
        return true;
    // One port that is not reported unplugged is enough: states NO and UNKNOWN pass, NO and NO do
    // not.
    for (std::uint32_t i = 0; i < info.n_ports; ++i)
        if (info.ports[i] && info.ports[i]->available != PA_PORT_AVAILABLE_NO)
            return true;
    return false;
}

std::string SupportedConfig::debug() const
{
    return fmt::format("SupportedConfig {{ channels: {}, sample_rate: {} }}", channels, sample_rate);
}

Result<std::vector<CaptureSourcePtr>> enumerate_microphone_sources()
{
    auto connection = pulse::Connection::connect("zevrat-sources");
    if (!connection) {
        // A machine without a sound server has no microphones; say so once.
        static std::atomic<bool> said { false };
        if (!said.exchange(true))
            ZV_INFO(source_target, "No microphones: {}", connection.error().to_string());
        return std::vector<CaptureSourcePtr> {};
    }
    std::vector<CaptureSourcePtr> sources;
    // Without captures the lambda converts to the C callback type, so the vector travels through
    // the data pointer.
    auto const add = [](pa_context*, pa_source_info const* info, int end, void* data) {
        if (end || !info || !pulse::recordable(*info))
            return;
        // At most stereo is offered: 6 channels become 2, and 1 stays 1.
        auto const channels = static_cast<std::uint16_t>(std::clamp<int>(info->sample_spec.channels, 1, 2));
        static_cast<std::vector<CaptureSourcePtr>*>(data)->push_back(
            std::make_shared<NativeMicrophoneSource>(info->name, info->description ? info->description : info->name,
                std::vector { SupportedConfig { channels, info->sample_spec.rate } }));
    };
    auto const& pulse = *connection.value();
    // The callback runs inside this wait, on this thread, so the list is complete only after it
    // returns.
    ZV_TRY_VOID(pulse.wait(pa_context_get_source_info_list(pulse.context(), add, &sources)),
        "Failed to list the PulseAudio sources");
    return sources;
}

Result<SupportedConfig> choose_microphone_config(std::vector<SupportedConfig> configs)
{
    // Highest rate first, then most channels, so the search below takes the best match: from
    // 96000/2, 44100/2, 48000/1 and 48000/2 it picks 48000/2.
    std::sort(configs.begin(), configs.end(), [](SupportedConfig const& a, SupportedConfig const& b) {
        return a.sample_rate != b.sample_rate ? a.sample_rate > b.sample_rate : a.channels > b.channels;
    });
    auto const preferred = std::find_if(configs.begin(), configs.end(),
        [](SupportedConfig const& c) { return c.sample_rate == 48000 || c.sample_rate == 44100; });
    if (preferred != configs.end())
        return *preferred;
    // Must come before front(), which is undefined on an empty vector.
    if (configs.empty())
        return Error("No supported configs found")
            .context("Failed to get the best supported configuration for the microphone source");
    return configs.front();
}

}
