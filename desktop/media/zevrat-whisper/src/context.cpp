/*
 * Wraps the engine's C calls in owning objects and typed errors. `create` loads a model into a
 * shared context, `create_state` makes states that keep it alive, `run_full` fills a state with
 * results, and the text getters copy strings out of it. Null pointers and return codes are turned
 * into `WhisperError` here.
 */
#include "utf8.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/whisper/context.hpp>

#include <limits>

namespace zevrat::whisper {

namespace {

    // Copies because the engine's text lasts only until the next run or the state's release. Null
    // is tested first, since a `string_view` must not be built from it.
    Result<std::string> owned_text(char const* text)
    {
        if (!text)
            return WhisperError::of(ErrorKind::NullPointer);
        std::string_view const bytes(text);
        if (auto fault = detail::check_utf8(bytes))
            return WhisperError::invalid_utf8(fault->valid_up_to, fault->error_len);
        return std::string(bytes);
    }

}

Result<std::shared_ptr<WhisperContext>> WhisperContext::create(
    std::filesystem::path const& path, WhisperContextParameters parameters)
{
    std::string const text = json::to_lossy_utf8(path.native());
    // `c_str()` would end at the NUL and name a different file. The position counts bytes of the
    // UTF-8 text, not of the native path.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        return WhisperError::null_byte_in_string(nul);
    // Copied field by field: a field added to both structs must be added here too, or the engine's
    // default stays in force.
    engine::whisper_context_params raw_parameters;
    raw_parameters.use_gpu = parameters.use_gpu;
    raw_parameters.flash_attn = parameters.flash_attn;
    raw_parameters.gpu_device = parameters.gpu_device;
    raw_parameters.dtw_token_timestamps = parameters.dtw_token_timestamps;
    raw_parameters.dtw_mem_size = parameters.dtw_mem_size;
    auto* raw = engine::whisper_init_from_file_with_params_no_state(text.c_str(), raw_parameters);
    if (!raw)
        return WhisperError::of(ErrorKind::InitError);
    // `create_state` calls `shared_from_this`, which needs the context to be owned by a
    // `shared_ptr` from the start.
    return std::shared_ptr<WhisperContext>(new WhisperContext(raw));
}

WhisperContext::~WhisperContext()
{
    engine::whisper_free(m_raw);
}

Result<WhisperState> WhisperContext::create_state()
{
    auto* raw = engine::whisper_init_state(m_raw);
    if (!raw)
        return WhisperError::of(ErrorKind::InitError);
    return WhisperState(shared_from_this(), raw);
}

Result<void> WhisperState::run_full(FullParams params, std::span<float const> samples)
{
    // Returns before the engine is called, so the results of the previous run stay in the state.
    if (samples.empty())
        return WhisperError::of(ErrorKind::NoSamples);
    // The engine counts samples in an int: refuse what does not fit (over 37
    // hours of audio) rather than pass a wrapped count.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return WhisperError::generic(engine::WHISPER_ERROR_PARAMS);
    // `params` is held by value until the call returns, which keeps the language text behind its
    // raw pointer alive for the whole run.
    int const code = engine::whisper_full_with_state(
        m_context->raw(), m_raw.get(), params.raw(), samples.data(), static_cast<int>(samples.size()));
    switch (code) {
    case 0:
        return {};
    case engine::WHISPER_ERROR_SPECTROGRAM:
        return WhisperError::of(ErrorKind::UnableToCalculateSpectrogram);
    case engine::WHISPER_ERROR_ENCODE:
        return WhisperError::of(ErrorKind::FailedToEncode);
    case engine::WHISPER_ERROR_DECODE:
        return WhisperError::of(ErrorKind::FailedToDecode);
    // Code -2 ends up here as well and keeps its number in the error.
    default:
        return WhisperError::generic(code);
    }
}

Result<std::string> WhisperState::segment_text(int segment) const
{
    return owned_text(engine::whisper_full_get_segment_text_from_state(m_raw.get(), segment));
}

Result<std::string> WhisperState::token_text(WhisperContext const& context, int segment, int token) const
{
    return owned_text(engine::whisper_full_get_token_text_from_state(context.raw(), m_raw.get(), segment, token));
}

}
