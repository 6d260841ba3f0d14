/*
 * Decides which tokens the decoder may pick next and builds the prompt it starts from. apply_rules
 * works on raw logits by setting forbidden entries to minus infinity and leaves the others
 * unscaled; it normalises only a private copy, to weigh timestamps against text. Its token ranges
 * rest on the vocabulary order: text, end of text, the other special tokens, then timestamps from
 * `beg` to the end.
 */
#include "decoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zevrat::whisper::engine {

namespace {

    constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

    void mask(std::vector<float>& logits, std::int64_t begin, std::int64_t end)
    {
        // Clamping lets callers pass ranges that run past the logits; a range that ends before it
        // begins masks nothing.
        begin = std::max<std::int64_t>(begin, 0);
        end = std::min<std::int64_t>(end, static_cast<std::int64_t>(logits.size()));
        for (std::int64_t i = begin; i < end; ++i)
            logits[static_cast<std::size_t>(i)] = minus_infinity;
    }

    double log_sum_exp(std::vector<float> const& values, std::size_t begin, std::size_t end)
    {
        float peak = minus_infinity;
        for (std::size_t i = begin; i < end; ++i)
            peak = std::max(peak, values[i]);
        // With everything masked the subtraction below would be infinity minus infinity, which is
        // NaN.
        if (peak == minus_infinity)
            return minus_infinity;
        double sum = 0.0;
        // Scaled by the peak so that large logits do not overflow exp: values 1000 and 1000 give
        // 1000 + log 2.
        for (std::size_t i = begin; i < end; ++i)
            sum += std::exp(static_cast<double>(values[i]) - peak);
        return peak + std::log(sum);
    }

}

void log_softmax(std::vector<float>& logits)
{
    double const total = log_sum_exp(logits, 0, logits.size());
    for (float& value : logits)
        value = static_cast<float>(value - total);
}

void apply_rules(
    std::vector<float>& logits, Vocab const& vocab, std::vector<std::int32_t> const& sampled, RuleOptions const& options)
{
    std::int64_t const n = static_cast<std::int64_t>(logits.size());
    std::int32_t const beg = vocab.beg;
    mask(logits, vocab.eot + 1, beg);
    if (!options.timestamps) {
        mask(logits, beg, n);
        if (sampled.empty() && options.suppress_blank) {
            if (options.blank_token >= 0)
                mask(logits, options.blank_token, options.blank_token + 1);
            mask(logits, vocab.eot, vocab.eot + 1);
        }
        return;
    }
    if (sampled.empty() && options.suppress_blank) {
        if (options.blank_token >= 0)
            mask(logits, options.blank_token, options.blank_token + 1);
        mask(logits, vocab.eot, vocab.eot + 1);
    }
    bool const last_was_timestamp = !sampled.empty() && sampled.back() >= beg;
    // Fewer than two picks count as a timestamp before the last one, so the opening timestamp is
    // followed by text like a completed pair.
    bool const penultimate_was_timestamp = sampled.size() < 2 || sampled[sampled.size() - 2] >= beg;
    if (last_was_timestamp) {
        if (penultimate_was_timestamp)
            mask(logits, beg, n);
        else
            mask(logits, 0, vocab.eot);
    }
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it)
        if (*it >= beg) {
            mask(logits, beg, *it + (last_was_timestamp ? 1 : 0));
            break;
        }
    if (sampled.empty()) {
        mask(logits, 0, beg);
        // With the default of 50, `beg` + 50 is the last timestamp left, and masking starts at
        // `beg` + 51.
        mask(logits, static_cast<std::int64_t>(beg) + options.max_initial_timestamp + 1, n);
    }
    // Normalised after the masks above, so only tokens still allowed share the probability. Three
    // timestamps at 0.15 each sum to 0.45 and beat a text token at 0.40, though none would win
    // alone. End of text lies below `beg` and counts on the text side; if all timestamps are
    // masked, their mass is minus infinity and nothing changes.
    std::vector<float> logprobs = logits;
    log_softmax(logprobs);
    double const timestamp_mass = log_sum_exp(logprobs, static_cast<std::size_t>(beg), logprobs.size());
    float const best_text = *std::max_element(logprobs.begin(), logprobs.begin() + beg);
    if (timestamp_mass > best_text)
        mask(logits, 0, beg);
}

std::vector<std::int32_t> decoder_prompt(
    Vocab const& vocab, std::int64_t n_text_ctx, std::vector<std::int32_t> const& past, PromptOptions const& options)
{
    std::vector<std::int32_t> tokens;
    // A context of 448 keeps at most 224 past tokens, and the most recent ones are taken. A zero
    // or negative limit leaves out the previous-text token as well.
    auto const kept = std::min({ options.max_past, n_text_ctx / 2, static_cast<std::int64_t>(past.size()) });
    if (kept > 0) {
        tokens.push_back(vocab.prev);
        tokens.insert(tokens.end(), past.end() - kept, past.end());
    }
    // Language tokens follow the start token in table order, so index 0 is `sot` + 1.
    tokens.insert(tokens.end(),
        { vocab.sot, vocab.sot + 1 + options.language, options.translate ? vocab.translate : vocab.transcribe });
    if (options.no_timestamps)
        tokens.push_back(vocab.not_);
    return tokens;
}

}
