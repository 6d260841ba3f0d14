#pragma once

// A small reader of RIFF/WAVE files held in memory: integer PCM of 8, 16, 24
// or 32 bits and IEEE float of 32 or 64 bits (format codes 1 and 3, also
// inside WAVE_FORMAT_EXTENSIBLE), any channel count. Chunks other than "fmt "
// and "data" are skipped; a "data" chunk cut short by the end of the file
// yields the whole frames it holds.

#include <zevrat/base/result.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zevrat::process::main::runtime::actors::sound_effect {

struct DecodedAudio {
    std::uint32_t rate { 0 };
    std::uint16_t channels { 0 };
    // Interleaved, in -1.0 .. 1.0 for integer samples.
    std::vector<float> samples;

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Fails with a description of what is wrong: "Not a RIFF/WAVE file",
// "Missing fmt chunk", "Missing data chunk", "Truncated chunk: <id>",
// "Unsupported WAV sample format: <code>, <bits> bits", "Invalid WAV format: <what>".
Result<DecodedAudio> decode_wav(std::span<std::byte const> file);

}
