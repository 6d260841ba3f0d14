#pragma once

// Choosing the output configuration, and converting the sink's 32-bit float
// values into the device's sample type.

#include <zevrat/audio_sink/device.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace zevrat::audio_sink {

// Sample formats in the order they are tried.
inline constexpr SampleFormat format_preference[] = {
    SampleFormat::F32,
    SampleFormat::I32,
    SampleFormat::U32,
    SampleFormat::I16,
    SampleFormat::U16,
    SampleFormat::I8,
    SampleFormat::U8,
    SampleFormat::U64,
    SampleFormat::F64,
    SampleFormat::I64,
};

// The first configuration of `format` the device offers, by nine passes over
// its ranges (asked afresh for each pass): stereo, then mono, at 44100 Hz,
// then 48000 Hz, then at the range's highest rate; then any channel count
// the same way. None when no range of that format qualifies; the listing's
// error as it is.
Result<std::optional<StreamConfig>> find_output_config(OutputDevice&, SampleFormat);

struct ChosenConfig {
    StreamConfig config;
    SampleFormat format;
};

// The configuration of the first format in `format_preference` that yields
// one. Without any, logs every supported range and fails with "No suitable
// audio output configuration found".
Result<ChosenConfig> choose_output_config(OutputDevice&);

// The value a device of type T plays as silence.
template<typename T> constexpr T silence()
{
    if constexpr (std::is_unsigned_v<T>)
        return static_cast<T>(T(1) << (sizeof(T) * 8 - 1));
    else
        return T(0);
}

// A float in -1.0 .. 1.0 as a T: floats widened, signed integers scaled by
// 2^(bits-1), truncated toward zero and clamped, NaN giving 0; unsigned types
// are the signed value with its top bit flipped.
template<typename T> T convert_sample(float x)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(x);
    } else if constexpr (std::is_unsigned_v<T>) {
        using Signed = std::make_signed_t<T>;
        return static_cast<T>(static_cast<T>(convert_sample<Signed>(x)) ^ silence<T>());
    } else {
        double const scaled = static_cast<double>(x) * std::ldexp(1.0, sizeof(T) * 8 - 1);
        if (std::isnan(scaled))
            return T(0);
        if (scaled >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        if (scaled <= static_cast<double>(std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        return static_cast<T>(scaled);
    }
}

}
