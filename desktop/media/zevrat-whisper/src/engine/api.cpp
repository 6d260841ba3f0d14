/*
 * Implements the entry points of the engine: loading a model file into a context, making and
 * freeing states, starting a run and reading its results back. A caller loads a context, makes a
 * state and passes both to whisper_full_with_state, which drops the state's old segments and hands
 * over to run_full; the getters then read the state by index. They share two bounds-checked
 * lookups, so a null state or an index out of range gives a fallback value. Messages go through
 * one process-wide log target guarded by a mutex.
 */
#include "state.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace zevrat::whisper::engine {

namespace {

    struct LogTarget {
        std::mutex mutex;
        whisper_log_callback callback = nullptr;
        void* user_data = nullptr;
    };

    LogTarget& log_target()
    {
        // Built on first use; C++ guarantees that concurrent first calls construct it only once.
        static LogTarget target;
        return target;
    }

    Segment const* segment_at(whisper_state* state, int i_segment)
    {
        // The sign is tested before the cast, since a negative index would turn into a huge
        // std::size_t. With 3 segments, indexes 0 to 2 pass while -1 and 3 give null.
        if (!state || i_segment < 0 || static_cast<std::size_t>(i_segment) >= state->segments.size())
            return nullptr;
        return &state->segments[static_cast<std::size_t>(i_segment)];
    }

    TokenResult const* token_at(whisper_state* state, int i_segment, int i_token)
    {
        auto const* segment = segment_at(state, i_segment);
        if (!segment || i_token < 0 || static_cast<std::size_t>(i_token) >= segment->tokens.size())
            return nullptr;
        return &segment->tokens[static_cast<std::size_t>(i_token)];
    }

}

void engine_log(int level, std::string const& line)
{
    auto& target = log_target();
    whisper_log_callback callback;
    void* user_data;
    {
        // Copying both under the lock keeps callback and user_data a matching pair. The call
        // itself happens after the lock is released, so a callback may log or call whisper_log_set
        // without deadlock. A thread that has already copied the old pair can still use it just
        // after a replacement, so the old user_data must outlive such calls.
        std::lock_guard lock(target.mutex);
        callback = target.callback;
        user_data = target.user_data;
    }
    std::string const text = line + "\n";
    if (callback)
        callback(level, text.c_str(), user_data);
    else
        std::fputs(text.c_str(), stderr);
}

void whisper_log_set(whisper_log_callback callback, void* user_data)
{
    auto& target = log_target();
    std::lock_guard lock(target.mutex);
    // A null callback sends later messages back to stderr.
    target.callback = callback;
    target.user_data = user_data;
}

whisper_context_params whisper_context_default_params()
{
    return {};
}

whisper_full_params whisper_full_default_params(whisper_sampling_strategy strategy)
{
    // Value-initialised, so a field not set below keeps its default or zero. The greedy and beam
    // search settings are both filled whatever the strategy, so a caller who changes it afterwards
    // finds usable numbers.
    whisper_full_params params {};
    params.strategy = strategy;
    params.n_threads = 4;
    params.n_max_text_ctx = 16384;
    params.no_context = true;
    params.translate = false;
    params.no_timestamps = false;
    params.single_segment = false;
    params.token_timestamps = false;
    params.max_tokens = 0;
    params.language = "en";
    params.suppress_blank = true;
    params.temperature = 0.0f;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.greedy.best_of = 5;
    params.beam_search.beam_size = 5;
    params.beam_search.patience = -1.0f;
    return params;
}

whisper_context* whisper_init_from_file_with_params_no_state(char const* path, whisper_context_params)
{
    if (!path)
        return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        engine_log(4, fmt::format("whisper_init: failed to open '{}'", path));
        return nullptr;
    }
    file.seekg(0, std::ios::end);
    auto const size = file.tellg();
    file.seekg(0, std::ios::beg);
    // A failed tellg gives -1, which makes an empty buffer here and an error below. An empty file
    // passes the read of zero bytes and is turned down by read_model, which finds no magic.
    std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size < 0 || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        engine_log(4, fmt::format("whisper_init: failed to read '{}'", path));
        return nullptr;
    }
    auto model = read_model(bytes);
    if (!model) {
        engine_log(4, fmt::format("whisper_init: '{}' is not a usable model: {}", path, model.error().to_string()));
        return nullptr;
    }
    // This refers into `model`, so the message has to be built before the model is moved into the
    // context.
    auto const& hp = model->hparams;
    engine_log(2,
        fmt::format("whisper_init: loaded a model of {} + {} layers, {} wide, {} tokens", hp.n_audio_layer,
            hp.n_text_layer, hp.n_audio_state, hp.n_vocab));
    // The caller owns the result and gives it back through whisper_free.
    return new whisper_context { std::move(model).value() };
}

whisper_state* whisper_init_state(whisper_context* context)
{
    if (!context)
        return nullptr;
    return new whisper_state {};
}

void whisper_free(whisper_context* context)
{
    delete context;
}

void whisper_free_state(whisper_state* state)
{
    delete state;
}

int whisper_full_with_state(
    whisper_context* context, whisper_state* state, whisper_full_params params, float const* samples, int n_samples)
{
    // Rejected arguments leave the segments of an earlier run in place, since they are cleared
    // only after this check.
    if (!context || !state || !samples || n_samples <= 0)
        return WHISPER_ERROR_SPECTROGRAM;
    // This destroys the strings of the earlier run, so text pointers handed out by the getters
    // must not be used from here on.
    state->segments.clear();
    return run_full(*context, *state, params, samples, n_samples);
}

int whisper_full_n_segments_from_state(whisper_state* state)
{
    return state ? static_cast<int>(state->segments.size()) : 0;
}

int whisper_full_n_tokens_from_state(whisper_state* state, int i_segment)
{
    auto const* segment = segment_at(state, i_segment);
    return segment ? static_cast<int>(segment->tokens.size()) : 0;
}

std::int64_t whisper_full_get_segment_t0_from_state(whisper_state* state, int i_segment)
{
    auto const* segment = segment_at(state, i_segment);
    // 0 is also a valid start time, so callers need to bound the index by
    // whisper_full_n_segments_from_state to tell the two apart.
    return segment ? segment->t0 : 0;
}

std::int64_t whisper_full_get_segment_t1_from_state(whisper_state* state, int i_segment)
{
    auto const* segment = segment_at(state, i_segment);
    return segment ? segment->t1 : 0;
}

char const* whisper_full_get_segment_text_from_state(whisper_state* state, int i_segment)
{
    auto const* segment = segment_at(state, i_segment);
    // The pointer borrows from the state: it lasts until the next run on that state or until the
    // state is freed.
    return segment ? segment->text.c_str() : nullptr;
}

char const* whisper_full_get_token_text_from_state(whisper_context*, whisper_state* state, int i_segment, int i_token)
{
    auto const* token = token_at(state, i_segment, i_token);
    return token ? token->text.c_str() : nullptr;
}

whisper_token_data whisper_full_get_token_data_from_state(whisper_state* state, int i_segment, int i_token)
{
    auto const* token = token_at(state, i_segment, i_token);
    // The -1 values keep this filler record distinct from an all-zero one, which could pass for a
    // real token.
    if (!token)
        return whisper_token_data { -1, -1, 0, 0, 0, 0, -1, -1, -1, 0 };
    return token->data;
}

int whisper_full_lang_id_from_state(whisper_state* state)
{
    return state ? state->lang_id : -1;
}

}
