#pragma once

// The engine's handles behind the C-shaped interface.

#include "model.hpp"

#include <zevrat/whisper/engine.hpp>

#include <string>
#include <vector>

namespace zevrat::whisper::engine {

struct TokenResult {
    whisper_token_data data;
    std::string text;
};

struct Segment {
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    std::string text;
    std::vector<TokenResult> tokens;
};

}

struct zevrat::whisper::engine::whisper_context {
    Model model;
};

struct zevrat::whisper::engine::whisper_state {
    std::vector<Segment> segments;
    int lang_id = -1;
};

namespace zevrat::whisper::engine {

// Emits a line on the engine's log (level 1 debug ... 4 error).
void engine_log(int level, std::string const& line);

// Times a segment's tokens within it (10 ms units): each text token starts
// where the text before it ends and gets a share of its stretch by its
// text's length. With `from_timestamps`, a token at whose step the decoder
// was confident of a timestamp (its probability, and that of all
// timestamps, above 1 %) starts at that timestamp when it falls inside the
// segment after the starts before it; the stretches lie between such starts.
// Timestamp tokens sit where the text has got to. `seek`: the window's start.
void time_tokens(Segment&, Vocab const&, std::int64_t seek, bool from_timestamps);

// The whole run; returns the interface's code.
int run_full(whisper_context&, whisper_state&, whisper_full_params const&, float const* samples, int n_samples);

}
