/*
 * Names and sizes the sample formats, prints configurations for the log, and chooses the host:
 * PulseAudio's when `pulse_host` succeeds, else the null one.
 */
#include <zevrat/audio_sink/device.hpp>

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <mutex>

namespace zevrat::audio_sink {

std::string_view format_name(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    }
    return "?";
}

std::size_t bytes_per_sample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    }
    // Zero for a value that is none of the cases above, so a buffer sized by it would be empty.
    return 0;
}

std::string ConfigRange::debug() const
{
    return fmt::format("ConfigRange {{ channels: {}, min_rate: {}, max_rate: {}, format: {} }}", channels, min_rate,
        max_rate, format_name(format));
}

std::string StreamConfig::debug() const
{
    return fmt::format("StreamConfig {{ channels: {}, rate: {}, buffer_size: Default }}", channels, rate);
}

// Each call tries PulseAudio afresh, so a server that came up since the last call is found by the
// next.
std::shared_ptr<Host> default_host()
{
    auto pulse = pulse_host();
    if (pulse)
        return std::move(pulse).value();
    // Warns once a process, however often the fallback is taken. The lambda runs within this call,
    // so its reference to `pulse` holds.
    static std::once_flag logged;
    std::call_once(logged, [&] {
        ZV_WARN("zevrat_audio_sink::sink", "No audio server answered ({}); audio output goes to a null device",
            pulse.error().to_string());
    });
    return null_host();
}

}
