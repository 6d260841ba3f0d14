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

// The whole run; returns the interface's code.
int run_full(whisper_context&, whisper_state&, whisper_full_params const&, float const* samples, int n_samples);

}
