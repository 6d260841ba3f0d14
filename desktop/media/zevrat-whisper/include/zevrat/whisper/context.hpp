#pragma once

// A loaded model and the decoding states made from it. The context is shared
// by reference counting: each state holds a reference, so the context lives
// until its last state is dropped. The transcriber uses a context and its
// states from one thread.

#include <zevrat/whisper/engine.hpp>
#include <zevrat/whisper/error.hpp>
#include <zevrat/whisper/whisper_params.hpp>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace zevrat::whisper {

// The values the transcriber always passes.
struct WhisperContextParameters {
    bool use_gpu = true;
    bool flash_attn = false;
    int gpu_device = 0;
    bool dtw_token_timestamps = false;
    std::size_t dtw_mem_size = 134217728;
};

class WhisperState;

class WhisperContext : public std::enable_shared_from_this<WhisperContext> {
public:
    // Loads the model at `path`. The path becomes UTF-8 text (what cannot be
    // represented turns into U+FFFD); an embedded NUL fails with
    // `NullByteInString` at its position, a file the engine refuses with
    // `InitError`.
    static Result<std::shared_ptr<WhisperContext>> create(std::filesystem::path const& path, WhisperContextParameters);
    ~WhisperContext();
    WhisperContext(WhisperContext const&) = delete;
    WhisperContext& operator=(WhisperContext const&) = delete;

    // A new decoding state holding a reference to this context; `InitError`
    // when the engine cannot make one.
    Result<WhisperState> create_state();

    engine::whisper_context* raw() const { return m_raw; }

private:
    explicit WhisperContext(engine::whisper_context* raw)
        : m_raw(raw)
    {
    }

    engine::whisper_context* m_raw;
};

class WhisperState {
public:
    // Runs the recogniser over `samples` (16000 per second, one channel) with
    // `params`, replacing the previous results. No samples gives `NoSamples`;
    // the engine's codes give `UnableToCalculateSpectrogram` (-1),
    // `FailedToEncode` (7), `FailedToDecode` (8), any other `GenericError`
    // (-2: parameters the engine refuses, such as an unknown language or more
    // samples than it counts). A
    // run stopped by the abort callback fails with the code of the step it
    // stopped in.
    Result<void> run_full(FullParams params, std::span<float const> samples);

    // Owned copies of the texts of the last run. An index out of range gives
    // `NullPointer`; text that is not valid UTF-8 (a token may end inside a
    // character) gives `InvalidUtf8`.
    Result<std::string> segment_text(int segment) const;
    Result<std::string> token_text(WhisperContext const&, int segment, int token) const;

    engine::whisper_state* raw() const { return m_raw.get(); }
    WhisperContext const& context() const { return *m_context; }

private:
    friend class WhisperContext;
    struct Free {
        void operator()(engine::whisper_state* state) const { engine::whisper_free_state(state); }
    };
    WhisperState(std::shared_ptr<WhisperContext> context, engine::whisper_state* raw)
        : m_context(std::move(context))
        , m_raw(raw)
    {
    }

    // Declared first, so destroyed last: the state is freed before its context.
    std::shared_ptr<WhisperContext> m_context;
    std::unique_ptr<engine::whisper_state, Free> m_raw;
};

}
