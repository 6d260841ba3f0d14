#pragma once

// The rules that shape the decoder's logits before a token is picked.

#include "model.hpp"

#include <cstdint>
#include <vector>

namespace zevrat::whisper::engine {

struct RuleOptions {
    bool timestamps = true;
    bool suppress_blank = true;
    std::int32_t blank_token = -1; // the token of a lone space, -1: none
    int max_initial_timestamp = 50; // in timestamp steps of 20 ms
};

// Masks (sets to -inf) the tokens that may not follow `sampled`, the tokens
// picked after the prompt:
// - the special tokens other than end of text and the timestamps, and "no
//   timestamps" while timestamps are on;
// - on the first pick, a blank and end of text;
// - timestamps come in pairs: after a timestamp that follows text, only a
//   timestamp or end of text; after two timestamps, only text;
// - timestamps never go back, and a pair's second is after its first;
// - the first pick is a timestamp of at most 1 s;
// - when the timestamps together are likelier than the likeliest text token,
//   a timestamp is taken.
void apply_rules(std::vector<float>& logits, Vocab const&, std::vector<std::int32_t> const& sampled, RuleOptions const&);

struct PromptOptions {
    int language = 0; // an index into the language table
    bool translate = false;
    bool no_timestamps = false;
    // The text of earlier windows given before the start token, the last
    // `max_past` of `past` (none when 0); at most half the decoder's context,
    // so that a window's picks still fit after it.
    std::int64_t max_past = 0;
};

// The decoder's input before a window's first pick: [previous-text token,
// the kept past,] start, language, transcribe or translate[, no timestamps].
std::vector<std::int32_t> decoder_prompt(
    Vocab const&, std::int64_t n_text_ctx, std::vector<std::int32_t> const& past, PromptOptions const&);

// log-softmax of `logits` in place.
void log_softmax(std::vector<float>& logits);

}
