/*
 * Puts the whisper binding behind the Recogniser interface. The loader creates a context from the
 * model file, then a decoding state from that context, and hands both to one adapter. A run leaves
 * its results in the state, and the readers take them from there, so they describe the latest run.
 */
#include <zevrat/transcribe/recogniser.hpp>
#include <zevrat/whisper/context.hpp>

namespace zevrat::transcribe {

namespace {

    class WhisperRecogniser final : public Recogniser {
    public:
        // Takes over the state and shares the context, which token_text needs to turn a token into
        // text.
        WhisperRecogniser(std::shared_ptr<whisper::WhisperContext> context, whisper::WhisperState state)
            : m_context(std::move(context))
            , m_state(std::move(state))
        {
        }

        whisper::Result<void> run_full(whisper::FullParams params, std::span<float const> samples) override
        {
            return m_state.run_full(std::move(params), samples);
        }
        int segment_count() const override
        {
            return whisper::engine::whisper_full_n_segments_from_state(m_state.raw());
        }
        whisper::Result<std::string> segment_text(int segment) const override { return m_state.segment_text(segment); }
        int token_count(int segment) const override
        {
            // The index goes to the engine as it is, so callers keep it from 0 to segment_count()
            // - 1.
            return whisper::engine::whisper_full_n_tokens_from_state(m_state.raw(), segment);
        }
        whisper::Result<std::string> token_text(int segment, int token) const override
        {
            return m_state.token_text(*m_context, segment, token);
        }
        TokenTimes token_times(int segment, int token) const override
        {
            // The engine computes these times only when the run's parameters had token_timestamps
            // set, as the transcriber does.
            auto const data = whisper::engine::whisper_full_get_token_data_from_state(m_state.raw(), segment, token);
            return { data.t0, data.t1 };
        }

    private:
        // Declared before m_state, so it is destroyed after it.
        std::shared_ptr<whisper::WhisperContext> m_context;
        whisper::WhisperState m_state;
    };

}

Result<std::unique_ptr<Recogniser>> load_whisper_recogniser(std::filesystem::path const& model_path)
{
    whisper::WhisperContextParameters const parameters {
        .use_gpu = true,
        .flash_attn = false,
        .gpu_device = 0,
        .dtw_token_timestamps = false,
    };
    ZV_TRY(auto context, whisper::WhisperContext::create(model_path, parameters));
    ZV_TRY(auto state, context->create_state());
    return std::unique_ptr<Recogniser>(std::make_unique<WhisperRecogniser>(std::move(context), std::move(state)));
}

}
