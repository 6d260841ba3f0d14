#pragma once

// Our speech-recognition engine's C-shaped interface: a context loaded from a
// ggml whisper model file (read-only, shareable), a decoding state with its
// working memory and the results of the last full run, and the full run
// itself. The binding (context.hpp, whisper_params.hpp) wraps it in typed
// operations; the transcriber also reads segments and token data from a state
// through the functions below.
//
// A context may be used by several states at once; one state is used by one
// thread at a time. Handles are owned by the caller and freed with
// `whisper_free` / `whisper_free_state`; a state must be freed before the
// context it was made from.

#include <cstddef>
#include <cstdint>

namespace zevrat::whisper::engine {

struct whisper_context;
struct whisper_state;

using whisper_token = std::int32_t;

struct whisper_context_params {
    bool use_gpu = true; // no graphics back end here: has no effect
    bool flash_attn = false;
    int gpu_device = 0;
    bool dtw_token_timestamps = false;
    std::size_t dtw_mem_size = 134217728;
};

whisper_context_params whisper_context_default_params();

enum whisper_sampling_strategy {
    WHISPER_SAMPLING_GREEDY,
    WHISPER_SAMPLING_BEAM_SEARCH,
};

// Called with the run's progress in whole per cent (0 to 100, never falling).
using whisper_progress_callback = void (*)(whisper_context*, whisper_state*, int progress, void* user_data);
// Polled before each encoder window and between decoder steps; true stops the run.
using whisper_abort_callback = bool (*)(void* user_data);
// Level 1 debug, 2 info, 3 warning, 4 error; the text ends with a newline.
using whisper_log_callback = void (*)(int level, char const* text, void* user_data);

struct whisper_full_params {
    whisper_sampling_strategy strategy;
    int n_threads;
    int n_max_text_ctx; // at most this many tokens of earlier windows go before a window's prompt
    bool no_context; // no text of earlier windows before a window's prompt
    bool translate; // the translate task: English text from any language
    bool no_timestamps;
    bool single_segment; // one segment per window, spanning it
    bool token_timestamps;
    int max_tokens; // per window, 0: the model's limit
    char const* language; // null or "auto": detect
    bool suppress_blank;
    // A window is decoded at `temperature` first (0: the likeliest tokens;
    // above: `greedy.best_of` sampled candidates, the best kept); while its
    // result fails a check, again `temperature_inc` hotter, up to 1 (an
    // increment of 0 never retries). It fails when its mean log-probability
    // per token is below `logprob_thold`, or when over 32 tokens the entropy
    // of its last 32 tokens' frequencies is below `entropy_thold` (repetition).
    float temperature;
    float temperature_inc;
    float entropy_thold;
    float logprob_thold;

    struct {
        int best_of;
    } greedy;
    struct {
        int beam_size;
        float patience; // -1: 1.0
    } beam_search;

    whisper_progress_callback progress_callback;
    void* progress_callback_user_data;
    whisper_abort_callback abort_callback;
    void* abort_callback_user_data;
};

whisper_full_params whisper_full_default_params(whisper_sampling_strategy);

struct whisper_token_data {
    whisper_token id;
    whisper_token tid; // the most probable timestamp token at this step
    float p; // probability of the token
    float plog;
    float pt; // probability of the timestamp token
    float ptsum; // sum of the probabilities of all timestamp tokens
    std::int64_t t0; // start and end in 10 ms units, with token_timestamps
    std::int64_t t1;
    std::int64_t t_dtw; // -1: no time warping
    float vlen;
};

// The return codes of a full run besides 0 (success).
constexpr int WHISPER_ERROR_SPECTROGRAM = -1;
constexpr int WHISPER_ERROR_PARAMS = -2;
constexpr int WHISPER_ERROR_ENCODE = 7;
constexpr int WHISPER_ERROR_DECODE = 8;

// Null when the file cannot be opened or is not a well-formed model (the
// reason goes to the log).
whisper_context* whisper_init_from_file_with_params_no_state(char const* path, whisper_context_params);
// Null when the working memory cannot be had.
whisper_state* whisper_init_state(whisper_context*);
void whisper_free(whisper_context*);
void whisper_free_state(whisper_state*);

// Transcribes `n_samples` samples (16 kHz mono), replacing the state's
// previous results. 0 on success, otherwise one of the codes above; a run
// stopped by the abort callback returns the code of the step it stopped.
int whisper_full_with_state(
    whisper_context*, whisper_state*, whisper_full_params, float const* samples, int n_samples);

int whisper_full_n_segments_from_state(whisper_state*);
int whisper_full_n_tokens_from_state(whisper_state*, int i_segment);
// The segment's start and end in 10 ms units.
std::int64_t whisper_full_get_segment_t0_from_state(whisper_state*, int i_segment);
std::int64_t whisper_full_get_segment_t1_from_state(whisper_state*, int i_segment);
// Null for an index out of range. The text lives until the next run or the
// state's release; a token's text may end inside a UTF-8 character.
char const* whisper_full_get_segment_text_from_state(whisper_state*, int i_segment);
char const* whisper_full_get_token_text_from_state(whisper_context*, whisper_state*, int i_segment, int i_token);
whisper_token_data whisper_full_get_token_data_from_state(whisper_state*, int i_segment, int i_token);
// The detected (or given) language of the last run, as an index into the
// language table; -1 before any run.
int whisper_full_lang_id_from_state(whisper_state*);
char const* whisper_lang_str(int id);

// Sends the engine's log lines to `callback` (null: standard error).
void whisper_log_set(whisper_log_callback, void* user_data);

}
