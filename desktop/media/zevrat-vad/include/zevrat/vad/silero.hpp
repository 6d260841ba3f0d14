#pragma once

// Voice-activity detection with the Silero model: a recording (mono, 16000
// samples per second, 32-bit float) is cut into chunks of 480 samples (30 ms),
// the model gives each chunk a speech probability, and runs of chunks above
// the threshold become speech spans on the recording's time line, in ticks.
//
// The model carries two recurrent states from chunk to chunk; they start at
// zero and are never reset, so one detector serves exactly one recording. It
// runs on the caller's thread, holds no lock and starts no thread. After a
// failed detection the detector is not to be used again.

#include <zevrat/base/result.hpp>
#include <zevrat/interval_utils/span.hpp>

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zevrat::vad {

inline constexpr std::string_view log_target = "zevrat_vad::silero";

inline constexpr int sample_rate = 16000;
inline constexpr std::size_t chunk_samples = 480;
inline constexpr double chunk_seconds = 0.03;
// A chunk is speech only when its probability is strictly above this; a
// probability that is not a number is silence.
inline constexpr float speech_threshold = 0.2f;

struct SileroModel;

class SileroVad {
public:
    // Loads the model (inputs "input" [1, 480] float, "sr" [1] int64, "h" and
    // "c" [2, 1, 64] float; outputs "output", "hn", "cn"). A path whose status
    // cannot be read fails with "Model path does not exist: <path>"; the
    // interpreter's errors (unreadable model, unknown operator) come unchanged.
    static Result<SileroVad> create(std::filesystem::path const& model_path);

    SileroVad(SileroVad&&) noexcept;
    SileroVad& operator=(SileroVad&&) noexcept;
    ~SileroVad();

    // The speech spans of the whole recording, in time order: each runs from
    // the start of its first speech chunk to the end of its last one, so it
    // is at least 300 ticks long and may end up to 30 ms past the audio. An
    // empty recording runs the model not at all and gives no span.
    Result<std::vector<interval_utils::TickSpan>> detect(std::span<float const> samples);

    // One model run on the next chunk (at most 480 samples, zero-filled to
    // 480), advancing the states; the chunk's speech probability. Errors: the
    // interpreter's, "Failed to get hn", "Failed to get cn", "Failed to get
    // output" for a model without that output, and an "output" that is not a
    // float tensor of two dimensions.
    Result<float> speech_probability(std::span<float const> chunk);

private:
    explicit SileroVad(std::unique_ptr<SileroModel>);

    std::unique_ptr<SileroModel> m_model;
};

}
