#pragma once

// A peak envelope of mono audio for display: for every slice of time one
// pair of bytes, the slice's lowest and highest value mapped onto 0 .. 255
// through cube curves that enlarge quiet passages (a peak of 0.1 is drawn
// like 0.271). Point k is bytes 2k (low) and 2k + 1 (high).

#include <zevrat/base/result.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace zevrat::waveform {

// The rate the audio is decoded at for the envelope.
inline constexpr std::uint32_t sample_rate = 16000;

// The next block of decoded values, in order; an empty block ends the audio.
using NextValues = std::function<std::vector<float>()>;

// One pass over the values: each point covers sample_rate / points_per_second
// values, the last one what is left. No point for a slice without a value
// (all NaN counts as none). A points_per_second of 0 is refused; above the
// sample rate a point covers no value and the envelope is empty.
Result<std::vector<std::uint8_t>> envelope(NextValues next, std::uint64_t points_per_second);

// The two bytes of a slice whose values run from `low` to `high`.
std::uint8_t low_byte(float low);
std::uint8_t high_byte(float high);

// The envelope of the sound of `path`, decoded as mono at the sample rate
// in one pass. Only opening the file fails ("unable to open decoder" over
// the decoder's error); a read error ends the envelope with what it has. A
// file without sound gives no point. Blocks the calling thread.
Result<std::vector<std::uint8_t>> compute_waveform(std::filesystem::path const& path, std::uint64_t points_per_second);

}
