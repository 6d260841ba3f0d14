#pragma once

// What the transcriber needs of the speech recogniser: one full run over the
// voiced audio, then the run's segments and tokens read back. The whisper
// binding's state is the one used in the product; tests give a scripted
// recogniser in its place.
//
// Used from one thread: a run replaces the results the readers read.

#include <zevrat/base/result.hpp>
#include <zevrat/whisper/error.hpp>
#include <zevrat/whisper/whisper_params.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace zevrat::transcribe {

// A token's start and end in the recogniser's units, 10 ms, on the time line
// of the audio the recogniser was given.
struct TokenTimes {
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
};

class Recogniser {
public:
    virtual ~Recogniser() = default;

    // Runs over `samples` (16000 per second, one channel); during the run the
    // progress and abort callbacks installed in the binding's slots are
    // called. No samples gives `NoSamples`.
    virtual whisper::Result<void> run_full(whisper::FullParams, std::span<float const> samples) = 0;

    // The last run's results. The counts and times cannot fail; the texts
    // fail with the binding's `NullPointer` or `InvalidUtf8`.
    virtual int segment_count() const = 0;
    virtual whisper::Result<std::string> segment_text(int segment) const = 0;
    virtual int token_count(int segment) const = 0;
    virtual whisper::Result<std::string> token_text(int segment, int token) const = 0;
    virtual TokenTimes token_times(int segment, int token) const = 0;
};

// The whisper model at `model_path` with one decoding state, loaded with the
// context parameters the transcriber always uses (graphics requested, flash
// attention off, device 0, no time-warping timestamps). Errors: the binding's
// (`InitError` for a file it cannot load).
Result<std::unique_ptr<Recogniser>> load_whisper_recogniser(std::filesystem::path const& model_path);

}
