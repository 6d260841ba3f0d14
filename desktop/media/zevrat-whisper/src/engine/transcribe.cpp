/*
 * Turns samples into timed text segments, one window of up to 30 s at a time. run_full builds a
 * Run, whose loop encodes the window at `seek`, settles the language on the first pass, decodes
 * tokens, cuts them into segments and advances by what add_segments returns. Decoding starts at
 * the requested temperature and retries hotter when a result looks poor; beam search serves only
 * temperatures of 0 or less. Windows are linked through m_past, which feeds earlier tokens into
 * the next prompt, so they must be handled in order. Times are in 10 ms units from the start of
 * the audio.
 */
#include "decoding.hpp"
#include "languages.hpp"
#include "network.hpp"
#include "state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>

namespace zevrat::whisper::engine {

namespace {

    // One decoded sequence of a window: the tokens after the prompt with
    // their data, and whether it ended with end of text.
    struct Sequence {
        std::vector<std::int32_t> tokens;
        std::vector<whisper_token_data> data;
        double sum_logprob = 0.0;
        // Stays false when the token limit ended the sequence; add_segments relies on that to tell
        // a cut-off segment from a finished one.
        bool done = false;
        // Empty in a new child of beam search until hand_down_caches fills it; children that
        // finish are stored without one.
        KvCache cache;
    };

    // Serves one call: it keeps references to the context, state and parameters, which must
    // outlast it, and carries the past tokens and the random generator from window to window.
    class Run {
    public:
        Run(whisper_context& context, whisper_state& state, whisper_full_params const& params)
            : m_model(context.model)
            , m_context(context)
            , m_state(state)
            , m_params(params)
            , m_compute(std::max(1, params.n_threads))
        {
            m_rules.timestamps = !params.no_timestamps;
            m_rules.suppress_blank = params.suppress_blank;
            auto const& tokens = m_model.vocab.tokens;
            // Only ids below end of text are searched, and the first match wins. If no token is a
            // lone space, blank_token keeps its default.
            for (std::size_t id = 0; id < tokens.size() && id < static_cast<std::size_t>(m_model.vocab.eot); ++id)
                if (tokens[id] == " ") {
                    m_rules.blank_token = static_cast<std::int32_t>(id);
                    break;
                }
        }

        // Returns 0 or an error code. Segments of windows finished before an abort or error stay
        // in the state.
        int run(float const* samples, int n_samples)
        {
            if (m_model.filter_n_mel != m_model.hparams.n_mels)
                return WHISPER_ERROR_SPECTROGRAM;
            Mel const mel = log_mel(m_model, m_compute, samples, n_samples);
            std::int64_t const content = n_samples / hop_length;
            if (content <= 0 && n_samples <= 0)
                return WHISPER_ERROR_SPECTROGRAM;
            // Fewer than 160 samples make no whole frame; raising the end to 1 still gives such a
            // clip one window.
            std::int64_t const end = std::max<std::int64_t>(content, 1);

            std::int64_t seek = 0;
            int reported = -1;
            while (seek < end) {
                if (aborted())
                    return WHISPER_ERROR_ENCODE;
                // A window that reaches past the audio reads the silence appended by log_mel, so
                // the encoder gets its full 3000 frames.
                auto audio = encode(m_model, m_compute, mel, seek);
                CrossKv const cross = cross_kv(m_model, m_compute, audio);
                // prompt() reads lang_id, so this must come before decode_window. Later windows
                // keep the language settled in the first.
                if (m_state.lang_id < 0) {
                    auto language = choose_language(cross);
                    if (!language)
                        return WHISPER_ERROR_PARAMS;
                    m_state.lang_id = *language;
                }
                std::int64_t const window = std::min<std::int64_t>(window_frames, end - seek);
                auto sequence = decode_window(cross);
                if (!sequence)
                    return WHISPER_ERROR_DECODE;
                std::size_t const before = m_state.segments.size();
                // The advance is at least 1 whichever way add_segments returns, so the loop moves
                // towards `end` on each pass.
                std::int64_t const advance = add_segments(*sequence, seek, window);
                remember(before);
                seek += advance;
                // For 75 s of audio `end` is 7500, and full windows report 40 and 80. 100 is held
                // back for the single call after the loop.
                int const percent = static_cast<int>(std::min<std::int64_t>(100, seek * 100 / end));
                if (percent > reported && percent < 100) {
                    reported = percent;
                    report(percent);
                }
            }
            report(100);
            return 0;
        }

    private:
        // Asked before each encoder run and each decoder step other than language detection. A
        // stop surfaces as WHISPER_ERROR_ENCODE in the first case and WHISPER_ERROR_DECODE in the
        // second.
        bool aborted()
        {
            return m_params.abort_callback && m_params.abort_callback(m_params.abort_callback_user_data);
        }

        void report(int percent)
        {
            if (m_params.progress_callback)
                m_params.progress_callback(&m_context, &m_state, percent, m_params.progress_callback_user_data);
        }

        // The given language, or the likeliest language token after the
        // start token; none for a language the model does not know.
        std::optional<int> choose_language(CrossKv const& cross)
        {
            auto const& vocab = m_model.vocab;
            char const* code = m_params.language;
            if (code && std::strcmp(code, "auto") != 0) {
                int const id = language_id(code);
                if (id < 0 || id >= vocab.n_languages) {
                    engine_log(4, fmt::format("whisper_full: unknown language '{}'", code));
                    return std::nullopt;
                }
                return id;
            }
            // The cache is thrown away, so detection leaves nothing behind for the decoding that
            // follows. Raw logits will do, since only their order counts; on a tie the lower id
            // wins.
            KvCache cache = make_cache(m_model);
            auto const logits = decode(m_model, m_compute, cross, cache, { vocab.sot });
            int best = 0;
            for (int id = 1; id < vocab.n_languages; ++id)
                if (logits[static_cast<std::size_t>(vocab.sot + 1 + id)]
                    > logits[static_cast<std::size_t>(vocab.sot + 1 + best)])
                    best = id;
            engine_log(2, fmt::format("whisper_full: detected language '{}'", language_code(best)));
            return best;
        }

        std::vector<std::int32_t> prompt() const
        {
            PromptOptions options;
            options.language = m_state.lang_id;
            options.translate = m_params.translate;
            options.no_timestamps = m_params.no_timestamps;
            // With no_context the limit is 0, although remember still collects the tokens; a
            // negative limit counts as 0.
            options.max_past = m_params.no_context ? 0 : std::max(0, m_params.n_max_text_ctx);
            return decoder_prompt(m_model.vocab, m_model.hparams.n_text_ctx, m_past, options);
        }

        // The token data of picking `id` from filtered log-probabilities.
        whisper_token_data token_data(std::vector<float> const& logprobs, std::int32_t id) const
        {
            auto const beg = static_cast<std::size_t>(m_model.vocab.beg);
            whisper_token_data data {};
            data.id = id;
            data.plog = logprobs[static_cast<std::size_t>(id)];
            data.p = std::exp(data.plog);
            // Ids from `beg` to the end count as timestamps. If they are all at minus infinity,
            // the pick falls on `beg` with pt and ptsum 0, and time_tokens passes over it.
            auto best_stamp = std::max_element(logprobs.begin() + static_cast<std::ptrdiff_t>(beg), logprobs.end());
            data.tid = static_cast<std::int32_t>(best_stamp - logprobs.begin());
            data.pt = std::exp(*best_stamp);
            double sum = 0.0;
            for (std::size_t i = beg; i < logprobs.size(); ++i)
                sum += std::exp(static_cast<double>(logprobs[i]));
            data.ptsum = static_cast<float>(sum);
            // -1 marks times not yet known; time_tokens fills in t0 and t1 when the segment
            // closes.
            data.t0 = data.t1 = -1;
            data.t_dtw = -1;
            return data;
        }

        std::int64_t max_tokens() const
        {
            // With a text context of 448 the limit is 448 / 2 - 4 = 220 tokens, leaving 228
            // positions for the prompt. The parameter can only lower it, and the floor of 1 lets
            // each decode pick at least one token.
            std::int64_t limit = m_model.hparams.n_text_ctx / 2 - 4;
            if (m_params.max_tokens > 0)
                limit = std::min<std::int64_t>(limit, m_params.max_tokens);
            return std::max<std::int64_t>(limit, 1);
        }

        // Decodes one window, hotter after each result that fails its
        // checks while the temperature stays within 1; none when aborted.
        std::optional<Sequence> decode_window(CrossKv const& cross)
        {
            float temperature = m_params.temperature;
            for (;;) {
                auto sequence = decode_at(cross, temperature);
                if (!sequence)
                    return std::nullopt;
                // The small margin below absorbs the rounding of repeated additions, so a last
                // step meant to land on 1 is still taken. When no hotter step remains, the result
                // is returned whether it would pass the checks or not.
                float const hotter = temperature + m_params.temperature_inc;
                if (m_params.temperature_inc <= 0.0f || hotter > 1.0f + 1e-6f || !fails(*sequence))
                    return sequence;
                engine_log(1,
                    fmt::format("whisper_full: decoding failed at temperature {:.2f}, retrying at {:.2f}", temperature,
                        hotter));
                temperature = hotter;
            }
        }

        bool fails(Sequence const& sequence) const
        {
            auto const n = sequence.tokens.size();
            if (n == 0)
                return false;
            if (sequence.sum_logprob / static_cast<double>(n) < m_params.logprob_thold)
                return true;
            constexpr std::size_t entropy_span = 32;
            if (n <= entropy_span)
                return false;
            // A loop in the output shows as low entropy over the last 32 tokens: one token
            // repeated gives 0, four tokens eight times each ln 4 = 1.39, 32 different ones ln 32
            // = 3.47. Sequences of 32 tokens or fewer are not judged by this.
            std::map<std::int32_t, int> counts;
            for (std::size_t i = n - entropy_span; i < n; ++i)
                ++counts[sequence.tokens[i]];
            double entropy = 0.0;
            for (auto const& [id, count] : counts) {
                double const p = count / static_cast<double>(entropy_span);
                entropy -= p * std::log(p);
            }
            return entropy < m_params.entropy_thold;
        }

        std::optional<Sequence> decode_at(CrossKv const& cross, float temperature)
        {
            if (temperature <= 0.0f) {
                if (m_params.strategy == WHISPER_SAMPLING_BEAM_SEARCH && m_params.beam_search.beam_size > 1)
                    return beam_search(cross);
                return decode_one(cross, 0.0f);
            }
            // Sampled candidates: the best mean log-probability per token.
            std::optional<Sequence> best;
            // Each candidate runs the prompt anew in its own cache. They can differ because they
            // draw in turn from the one generator m_random; on equal means the earlier one stays.
            for (int c = 0; c < std::max(1, m_params.greedy.best_of); ++c) {
                auto candidate = decode_one(cross, temperature);
                if (!candidate)
                    return std::nullopt;
                if (!best || mean_logprob(*candidate) > mean_logprob(*best))
                    best = std::move(candidate);
            }
            return best;
        }

        // A plain sum would favour short sequences: two tokens at -0.5 total -1 and ten at -0.2
        // total -2, yet the ten are likelier per token.
        static double mean_logprob(Sequence const& s)
        {
            return s.sum_logprob / static_cast<double>(std::max<std::size_t>(1, s.tokens.size()));
        }

        // One sequence: the likeliest token at each step at temperature 0,
        // otherwise one drawn from the logits divided by the temperature.
        std::optional<Sequence> decode_one(CrossKv const& cross, float temperature)
        {
            Sequence sequence;
            sequence.cache = make_cache(m_model);
            // The first step feeds the whole prompt. After that the cache holds what came before,
            // and only the newest token goes in.
            std::vector<std::int32_t> input = prompt();
            while (static_cast<std::int64_t>(sequence.tokens.size()) < max_tokens()) {
                if (aborted())
                    return std::nullopt;
                auto logits = decode(m_model, m_compute, cross, sequence.cache, input);
                // The rules come before log_softmax, so that the probabilities and the summed
                // score refer to the filtered choices. They are given this window's tokens without
                // the prompt.
                apply_rules(logits, m_model.vocab, sequence.tokens, m_rules);
                if (temperature > 0.0f)
                    for (float& logit : logits)
                        logit /= temperature;
                log_softmax(logits);
                std::int32_t picked;
                if (temperature > 0.0f) {
                    std::vector<double> weights(logits.size());
                    for (std::size_t i = 0; i < logits.size(); ++i)
                        weights[i] = std::exp(static_cast<double>(logits[i]));
                    picked = static_cast<std::int32_t>(
                        std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(m_random));
                } else {
                    picked = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
                }
                sequence.tokens.push_back(picked);
                sequence.data.push_back(token_data(logits, picked));
                sequence.sum_logprob += logits[static_cast<std::size_t>(picked)];
                if (picked == m_model.vocab.eot) {
                    sequence.done = true;
                    break;
                }
                input = { picked };
            }
            return sequence;
        }

        std::optional<Sequence> beam_search(CrossKv const& cross)
        {
            int const beam_size = m_params.beam_search.beam_size;
            float const patience = m_params.beam_search.patience > 0 ? m_params.beam_search.patience : 1.0f;
            // How many finished sequences end the search: beam size 5 with patience 0.5 gives 2.5,
            // rounded to 3. A patience of 0 or less counts as 1.
            auto const wanted = static_cast<std::size_t>(std::max(1.0f, std::round(beam_size * patience)));
            // The search starts from a single beam, since several copies of the prompt would all
            // propose the same tokens.
            std::vector<Sequence> beams(1);
            beams[0].cache = make_cache(m_model);
            // Entry b belongs to beams[b], so the two lists must be replaced in the same order at
            // the end of a step.
            std::vector<std::vector<float>> pending_logits;
            {
                if (aborted())
                    return std::nullopt;
                pending_logits.push_back(decode(m_model, m_compute, cross, beams[0].cache, prompt()));
            }
            std::vector<Sequence> finished;
            while (!beams.empty() && finished.size() < wanted) {
                struct Candidate {
                    std::size_t beam;
                    std::int32_t id;
                    double score;
                    whisper_token_data data;
                };
                std::vector<Candidate> candidates;
                for (std::size_t b = 0; b < beams.size(); ++b) {
                    auto logits = std::move(pending_logits[b]);
                    apply_rules(logits, m_model.vocab, beams[b].tokens, m_rules);
                    log_softmax(logits);
                    std::vector<std::int32_t> order(logits.size());
                    for (std::size_t i = 0; i < order.size(); ++i)
                        order[i] = static_cast<std::int32_t>(i);
                    // One more than the beam size: at most one candidate of a beam is end of text,
                    // so even a single beam can offer beam_size others.
                    auto const top = std::min<std::size_t>(static_cast<std::size_t>(beam_size) + 1, order.size());
                    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                        [&](std::int32_t a, std::int32_t c) {
                            return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(c)];
                        });
                    for (std::size_t i = 0; i < top; ++i) {
                        float const lp = logits[static_cast<std::size_t>(order[i])];
                        if (lp == -std::numeric_limits<float>::infinity())
                            break;
                        candidates.push_back({ b, order[i], beams[b].sum_logprob + lp, token_data(logits, order[i]) });
                    }
                }
                // Plain sums are fair here, as the beams of one step are equally long. The stable
                // sort keeps ties in beam order, which makes the result repeatable.
                std::stable_sort(candidates.begin(), candidates.end(),
                    [](Candidate const& a, Candidate const& c) { return a.score > c.score; });
                std::vector<Sequence> next;
                std::vector<std::size_t> parents; // of `next`, in `beams`
                // Finished sequences take no place in `next`, so the walk goes on past them until
                // beam_size live ones are found; an end of text ranked below those is dropped.
                for (auto const& candidate : candidates) {
                    if (next.size() >= static_cast<std::size_t>(beam_size))
                        break;
                    Sequence sequence;
                    sequence.tokens = beams[candidate.beam].tokens;
                    sequence.data = beams[candidate.beam].data;
                    sequence.tokens.push_back(candidate.id);
                    sequence.data.push_back(candidate.data);
                    sequence.sum_logprob = candidate.score;
                    // Beams grow in step, so at the limit all candidates finish together, `next`
                    // stays empty and the search ends.
                    bool const at_limit = static_cast<std::int64_t>(sequence.tokens.size()) >= max_tokens();
                    if (candidate.id == m_model.vocab.eot || at_limit) {
                        sequence.done = candidate.id == m_model.vocab.eot;
                        finished.push_back(std::move(sequence));
                        continue;
                    }
                    parents.push_back(candidate.beam);
                    next.push_back(std::move(sequence));
                }
                // This must come before the decoding below, which adds to the caches, and before
                // `beams` is replaced, since the parents own the caches.
                hand_down_caches(beams, next, parents);
                pending_logits.clear();
                for (auto& sequence : next) {
                    if (aborted())
                        return std::nullopt;
                    pending_logits.push_back(
                        decode(m_model, m_compute, cross, sequence.cache, { sequence.tokens.back() }));
                }
                beams = std::move(next);
            }
            for (auto& beam : beams)
                finished.push_back(std::move(beam));
            // The best mean log-probability per token.
            auto best = std::max_element(finished.begin(), finished.end(),
                [&](Sequence const& a, Sequence const& c) { return mean_logprob(a) < mean_logprob(c); });
            return std::move(*best);
        }

        // Gives each continuing beam its parent's cache: a parent's last
        // child takes it over, the others get copies of its filled rows in
        // the caches of parents without children.
        void hand_down_caches(
            std::vector<Sequence>& beams, std::vector<Sequence>& next, std::vector<std::size_t> const& parents) const
        {
            // With parents {0, 0, 2} the counts are 2, 0 and 1. Beam 1's cache is spare and
            // next[0] gets a copy of beam 0's rows in it; next[1] then takes over beam 0's own
            // cache and next[2] beam 2's. Moving only on the last child keeps the source intact
            // for the copies.
            std::vector<int> children(beams.size());
            for (std::size_t parent : parents)
                ++children[parent];
            std::vector<KvCache> spare;
            for (std::size_t b = 0; b < beams.size(); ++b)
                if (children[b] == 0)
                    spare.push_back(std::move(beams[b].cache));
            for (std::size_t i = 0; i < next.size(); ++i) {
                auto& parent = beams[parents[i]].cache;
                if (--children[parents[i]] == 0) {
                    next[i].cache = std::move(parent);
                    continue;
                }
                if (spare.empty()) {
                    next[i].cache = make_cache(m_model);
                } else {
                    next[i].cache = std::move(spare.back());
                    spare.pop_back();
                }
                copy_filled(parent, next[i].cache);
            }
        }

        std::string const& text_of(std::int32_t id) const
        {
            return m_model.vocab.tokens[static_cast<std::size_t>(id)];
        }

        // Keeps the text and timestamp tokens of the segments from `first`
        // on, the text that later windows are given before their prompt.
        void remember(std::size_t first)
        {
            auto const& vocab = m_model.vocab;
            // A cut-off segment that add_segments left out is not among these, so its words are
            // not in the prompt when their audio is decoded again.
            for (std::size_t s = first; s < m_state.segments.size(); ++s)
                for (auto const& token : m_state.segments[s].tokens)
                    if (!vocab.is_special(token.data.id) || vocab.is_timestamp(token.data.id))
                        m_past.push_back(token.data.id);
        }

        // Cuts the window's tokens into segments at their timestamps and says
        // how far to move on: the whole window, or back to the last closing
        // timestamp when the token limit cut a segment short.
        std::int64_t add_segments(Sequence const& sequence, std::int64_t seek, std::int64_t window)
        {
            auto const& vocab = m_model.vocab;
            // Timestamps step by 20 ms, two units: with seek 3000, beg + 50 means 3000 + 100 =
            // 3100, 31 s into the audio.
            auto time_of = [&](std::int32_t id) { return seek + 2 * static_cast<std::int64_t>(id - vocab.beg); };
            Segment current;
            bool open = false;
            std::int64_t last_close = -1;
            // Stores the segment only if it holds an id below end of text, with an end never
            // before its start. time_tokens needs the final t0, t1 and tokens, so it runs just
            // before the move; `current` is then reset, as a moved-from segment cannot be relied
            // on to be empty.
            auto close = [&](std::int64_t t1) {
                bool has_text = false;
                for (auto const& token : current.tokens)
                    has_text = has_text || token.data.id < vocab.eot;
                if (has_text) {
                    current.t1 = std::max(current.t0, t1);
                    time_tokens(current, vocab, seek, m_params.token_timestamps);
                    m_state.segments.push_back(std::move(current));
                }
                current = Segment {};
                open = false;
            };
            // Timestamps do not cut here: the tokens up to end of text form one segment, and the
            // whole window is consumed even if the token limit was hit.
            if (m_params.single_segment) {
                current.t0 = seek;
                for (std::size_t i = 0; i < sequence.tokens.size() && sequence.tokens[i] != vocab.eot; ++i) {
                    current.text += text_of(sequence.tokens[i]);
                    current.tokens.push_back({ sequence.data[i], text_of(sequence.tokens[i]) });
                }
                close(seek + window);
                return window;
            }
            for (std::size_t i = 0; i < sequence.tokens.size(); ++i) {
                std::int32_t const id = sequence.tokens[i];
                if (id == vocab.eot)
                    break;
                TokenResult token { sequence.data[i], text_of(id) };
                // With timestamps off each token lands here, so the window becomes one segment.
                // Text without an opening timestamp starts at the window's start.
                if (!m_rules.timestamps || id < vocab.beg) {
                    if (!open) {
                        current.t0 = seek;
                        open = true;
                    }
                    current.text += token.text;
                    current.tokens.push_back(std::move(token));
                    continue;
                }
                if (!open) {
                    current.t0 = time_of(id);
                    current.tokens.push_back(std::move(token));
                    open = true;
                    continue;
                }
                bool const only_stamp = current.tokens.size() == 1 && current.tokens.front().data.id >= vocab.beg;
                if (only_stamp) { // two stamps in a row: the second starts the segment
                    current.tokens.clear();
                    current.t0 = time_of(id);
                    current.tokens.push_back(std::move(token));
                    continue;
                }
                current.tokens.push_back(std::move(token));
                // With seek 3000, the tokens beg, text, beg + 100, beg + 100, text store a segment
                // from 3000 to 3200 and leave another open at 3200. If the limit cut it there, the
                // window advances by only 200.
                last_close = time_of(id);
                close(last_close);
            }
            // Cut off by the token limit in the middle of a segment: leave
            // that segment out and decode again from the last closing
            // timestamp, so that its words come whole from the next window.
            if (open && m_rules.timestamps && !sequence.done && last_close > seek && last_close < seek + window)
                return last_close - seek;
            // Covers text that end of text left unclosed, runs without timestamps, and cut-off
            // segments with no earlier closing timestamp to return to; the window's end serves as
            // theirs.
            if (open)
                close(seek + window);
            return window;
        }

        Model const& m_model;
        whisper_context& m_context;
        whisper_state& m_state;
        whisper_full_params const& m_params;
        Compute m_compute;
        RuleOptions m_rules;
        std::vector<std::int32_t> m_past;
        std::mt19937 m_random { 0 }; // the same draws in every run // the tokens of earlier windows' segments
    };

}

void time_tokens(Segment& segment, Vocab const& vocab, std::int64_t seek, bool from_timestamps)
{
    std::vector<std::size_t> text; // the indices of the text tokens
    for (std::size_t i = 0; i < segment.tokens.size(); ++i)
        if (!vocab.is_special(segment.tokens[i].data.id))
            text.push_back(i);
    // Length in bytes, at least 1, so that a token with empty text still counts and no stretch has
    // a total of zero.
    auto const length = [&](std::size_t k) { return std::max<std::size_t>(1, segment.tokens[text[k]].text.size()); };
    std::size_t const n = text.size();
    // The start of each text token, and the segment's end after them; -1
    // where no confident timestamp tells.
    std::vector<std::int64_t> start(n + 1, -1);
    start[0] = segment.t0;
    start[n] = segment.t1;
    if (from_timestamps) {
        constexpr float confident = 0.01f;
        std::int64_t last = segment.t0;
        // The first text token is skipped because its start is pinned to t0. Requiring each
        // accepted time to exceed the last keeps the fixed starts in rising order.
        for (std::size_t k = 1; k < n; ++k) {
            auto const& data = segment.tokens[text[k]].data;
            if (data.pt <= confident || data.ptsum <= confident || !vocab.is_timestamp(data.tid))
                continue;
            std::int64_t const t = seek + 2 * static_cast<std::int64_t>(data.tid - vocab.beg);
            if (t > last && t < segment.t1)
                start[k] = last = t;
        }
    }
    // Walks the stretches between known starts a and b. For a segment from 0 to 100 with text
    // lengths 2, 3 and 5 the starts are 0, 20 and 50. If the third token has a confident timestamp
    // at 60, the first stretch is 0 to 60 and the starts become 0, 60 * 2 / 5 = 24 and 60.
    for (std::size_t a = 0, b = 1; b <= n; ++b) {
        if (start[b] < 0)
            continue;
        std::size_t total = 0;
        for (std::size_t k = a; k < b; ++k)
            total += length(k);
        std::size_t done = 0;
        for (std::size_t k = a; k < b; ++k) {
            // At k = a, `done` is 0 and start[a] is written back unchanged, so it can serve as the
            // base for the rest of the stretch.
            start[k] = start[a]
                + static_cast<std::int64_t>(static_cast<double>(start[b] - start[a]) * static_cast<double>(done)
                    / static_cast<double>(total));
            done += length(k);
        }
        a = b;
    }
    // k counts the text tokens passed so far. After the last one start[k] is the segment's end,
    // which is what a closing timestamp gets.
    std::size_t k = 0;
    for (auto& token : segment.tokens) {
        if (vocab.is_special(token.data.id)) { // a timestamp: where the text has got to
            token.data.t0 = token.data.t1 = start[k];
            continue;
        }
        token.data.t0 = start[k];
        token.data.t1 = start[k + 1];
        ++k;
    }
}

int run_full(whisper_context& context, whisper_state& state, whisper_full_params const& params, float const* samples,
    int n_samples)
{
    // Makes the first window choose the language again, even if the state was used before. New
    // segments go after those the state already holds.
    state.lang_id = -1;
    Run run(context, state, params);
    return run.run(samples, n_samples);
}

}
