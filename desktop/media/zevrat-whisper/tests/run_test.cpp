// Full runs through the binding on the tiny q5_1 model: windows, segments and
// token times, progress, abort, beam search, language detection, and the
// texts a caller reads back.

#include "engine/state.hpp"
#include "reference_fixture.hpp"

#include <zevrat/whisper/context.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace zevrat::whisper {
namespace {

    // `state` stays empty when any step of the loading fails, so a test checks it before going on.
    // The context is kept because token texts are read with it.
    struct Loaded {
        std::shared_ptr<WhisperContext> context;
        std::optional<WhisperState> state;
    };

    Loaded load_q5_1()
    {
        Loaded loaded;
        auto const* set = testing::reference_set();
        if (!set)
            return loaded;
        auto context = WhisperContext::create(set->q5_1.model, {});
        // An EXPECT, because an ASSERT cannot leave a function that returns a value; the caller's
        // check of `state` ends the test.
        EXPECT_TRUE(context);
        if (!context)
            return loaded;
        loaded.context = *context;
        auto state = loaded.context->create_state();
        EXPECT_TRUE(state);
        if (state)
            loaded.state.emplace(std::move(state).value());
        return loaded;
    }

    // `seconds` of the reference's test signal, repeated.
    std::vector<float> signal(double seconds)
    {
        // The set is used without a null check, so `load_q5_1` must have succeeded first. 45 s are
        // 720000 samples, the 48000 of the base fifteen times over.
        auto const& base = testing::reference_set()->samples;
        std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = base[i % base.size()];
        return out;
    }

    // Settings for short, repeatable runs: few tokens, a fixed language instead of detection, and
    // no retries, since an increment of 0 leaves no hotter temperature to go to.
    FullParams quick_params(SamplingStrategy strategy = Greedy { 1 })
    {
        auto params = FullParams::create(strategy);
        EXPECT_TRUE(params.set_language("en"));
        params.raw().max_tokens = 8;
        params.raw().n_threads = 3;
        params.raw().token_timestamps = true;
        params.raw().temperature_inc = 0.0f;
        return params;
    }

    // Segments in order, each within the audio, tokens timed in order inside it.
    void check_times(WhisperState const& state, std::int64_t audio_end)
    {
        // Times are in hundredths of a second: 45 s of audio end at 4500.
        auto* raw = state.raw();
        int const segments = engine::whisper_full_n_segments_from_state(raw);
        ASSERT_GT(segments, 0);
        std::int64_t previous = 0;
        for (int s = 0; s < segments; ++s) {
            SCOPED_TRACE(s);
            auto const t0 = engine::whisper_full_get_segment_t0_from_state(raw, s);
            auto const t1 = engine::whisper_full_get_segment_t1_from_state(raw, s);
            EXPECT_LE(previous, t0);
            EXPECT_LE(t0, t1);
            // An end may lie past the audio, by up to one window of 30 s: for 45 s of audio the
            // limit is 7500.
            EXPECT_LE(t1, audio_end + 3000);
            // Starts are compared with starts, so segments may overlap but not go back.
            previous = t0;
            std::int64_t token_previous = t0;
            for (int t = 0; t < engine::whisper_full_n_tokens_from_state(raw, s); ++t) {
                auto const data = engine::whisper_full_get_token_data_from_state(raw, s, t);
                EXPECT_LE(token_previous, data.t0);
                EXPECT_LE(data.t0, data.t1);
                EXPECT_LE(data.t1, t1);
                token_previous = data.t0;
            }
        }
    }

    TEST(FullRun, TwoWindowsReportProgressToAHundred)
    {
        // The progress callback below refers to `seen` and would otherwise stay in its slot after
        // the test.
        testing::SlotReset reset;
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        std::vector<int> seen;
        ASSERT_TRUE(FullParams::set_progress_callback(
            std::make_shared<ProgressCallback const>([&](int p) { seen.push_back(p); })));
        // One full window of 30 s and a second with the remaining 15 s.
        auto const samples = signal(45);
        ASSERT_TRUE(loaded.state->run_full(quick_params(), samples));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        check_times(*loaded.state, 4500);

        // Timestamp tokens read back with the texts the transcriber knows.
        auto* raw = loaded.state->raw();
        auto first = loaded.state->token_text(*loaded.context, 0, 0);
        ASSERT_TRUE(first);
        // `rfind` from position 0 can match only there, so this asks whether the text begins with
        // `[_`.
        EXPECT_EQ(first->rfind("[_", 0), 0u) << *first;
        EXPECT_EQ(engine::whisper_full_get_token_data_from_state(raw, 0, 0).id >= 50364, true);
        auto segment = loaded.state->segment_text(0);
        ASSERT_TRUE(segment);
        EXPECT_FALSE(segment->empty());
    }

    TEST(FullRun, AbortStopsTheStepItInterrupts)
    {
        testing::SlotReset reset;
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        struct Case {
            int polls_before_stop;
            ErrorKind kind;
        };
        // The first poll comes before the first window's encoder; the next
        // ones between decoder steps.
        for (auto const& c : { Case { 0, ErrorKind::FailedToEncode }, Case { 3, ErrorKind::FailedToDecode } }) {
            SCOPED_TRACE(c.polls_before_stop);
            // A new counter for each case, owned by the callback as well, since the slot keeps the
            // callback after this pass of the loop. `fetch_add` gives the count before adding:
            // with 3, the polls that get 0, 1 and 2 go on and the fourth stops the run; with 0 the
            // first one does.
            auto polls = std::make_shared<std::atomic<int>>(0);
            ASSERT_TRUE(FullParams::set_abort_callback(
                std::make_shared<AbortCallback const>([polls, c] { return polls->fetch_add(1) >= c.polls_before_stop; })));
            // Both cases use the same state, so a run must also start properly after an aborted
            // one.
            auto result = loaded.state->run_full(quick_params(), signal(5));
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), c.kind);
        }
    }

    TEST(FullRun, BeamSearchAndLanguageDetection)
    {
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        auto params = quick_params(BeamSearch { 3, 1.0f });
        // No language asks the engine to detect one. The model's weights are random, so it does
        // not matter which it finds, only that the id is valid and has a name.
        ASSERT_TRUE(params.set_language(std::nullopt));
        ASSERT_TRUE(loaded.state->run_full(std::move(params), signal(4)));
        check_times(*loaded.state, 400);
        int const language = engine::whisper_full_lang_id_from_state(loaded.state->raw());
        EXPECT_GE(language, 0);
        EXPECT_NE(engine::whisper_lang_str(language), nullptr);
    }

    TEST(FullRun, RefusesWhatTheEngineCannotRun)
    {
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        auto empty = loaded.state->run_full(quick_params(), {});
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().kind(), ErrorKind::NoSamples);

        auto params = quick_params();
        // The setter accepts the unknown code; it is the run that refuses it.
        ASSERT_TRUE(params.set_language("xx"));
        auto unknown = loaded.state->run_full(std::move(params), signal(1));
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().debug(), "GenericError { code: -2 }");
    }

    // A token may carry only the first byte of a character: its text is
    // refused, and an index out of range is a null pointer.
    TEST(FullRun, TokenTextsThatAreNotWholeCharacters)
    {
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        // A segment put into the state by hand gives exact bytes to read back: 0xC3 opens a
        // two-byte character whose second byte is absent.
        engine::Segment segment;
        segment.text = "caf\xC3";
        segment.tokens.push_back({ {}, "caf" });
        segment.tokens.push_back({ {}, "\xC3" });
        loaded.state->raw()->segments = { segment };
        auto whole = loaded.state->token_text(*loaded.context, 0, 0);
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole, "caf");
        auto half = loaded.state->token_text(*loaded.context, 0, 1);
        ASSERT_FALSE(half);
        // The index counts within the text that is read: 0 in the token's own text, but 3 in the
        // whole segment's below, after the valid `caf`.
        EXPECT_EQ(half.error().to_string(), "Invalid UTF-8 detected in a string from Whisper. Index: 0.");
        auto text = loaded.state->segment_text(0);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().debug(), "InvalidUtf8 { valid_up_to: 3, error_len: none }");
        auto missing = loaded.state->token_text(*loaded.context, 0, 2);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), ErrorKind::NullPointer);
    }

    // Token ids grouped by segment, so that runs can be compared segment by segment. A segment
    // without tokens keeps its place as an empty list.
    std::vector<std::vector<std::int32_t>> segment_tokens(WhisperState const& state)
    {
        std::vector<std::vector<std::int32_t>> out;
        auto* raw = state.raw();
        for (int s = 0; s < engine::whisper_full_n_segments_from_state(raw); ++s) {
            out.emplace_back();
            for (int t = 0; t < engine::whisper_full_n_tokens_from_state(raw, s); ++t)
                out.back().push_back(engine::whisper_full_get_token_data_from_state(raw, s, t).id);
        }
        return out;
    }

    TEST(FullRun, SingleSegmentSpansEachWindow)
    {
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        auto params = quick_params();
        // Each window then gives one segment that spans it: 0 to 3000, and 3000 to 4500, where the
        // audio ends before a full window would at 6000.
        params.raw().single_segment = true;
        ASSERT_TRUE(loaded.state->run_full(std::move(params), signal(45)));
        check_times(*loaded.state, 4500);
        auto* raw = loaded.state->raw();
        ASSERT_EQ(engine::whisper_full_n_segments_from_state(raw), 2);
        EXPECT_EQ(engine::whisper_full_get_segment_t0_from_state(raw, 0), 0);
        EXPECT_EQ(engine::whisper_full_get_segment_t1_from_state(raw, 0), 3000);
        EXPECT_EQ(engine::whisper_full_get_segment_t0_from_state(raw, 1), 3000);
        EXPECT_EQ(engine::whisper_full_get_segment_t1_from_state(raw, 1), 4500);
    }

    // The first window has no earlier text, so it decodes as without it; the
    // second is given the first's tokens and stays well-formed with them.
    TEST(FullRun, EarlierWindowsTextGoesBeforeTheNextPrompt)
    {
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        auto const samples = signal(45);
        ASSERT_TRUE(loaded.state->run_full(quick_params(), samples));
        auto const alone = segment_tokens(*loaded.state);

        auto params = quick_params();
        params.raw().no_context = false;
        params.raw().n_max_text_ctx = 64;
        ASSERT_TRUE(loaded.state->run_full(std::move(params), samples));
        check_times(*loaded.state, 4500);
        auto const with_context = segment_tokens(*loaded.state);
        ASSERT_FALSE(alone.empty());
        ASSERT_FALSE(with_context.empty());
        // Only the first segment is compared: it comes from the first window, while later ones may
        // change with the earlier text in their prompt.
        EXPECT_EQ(with_context.front(), alone.front());
    }

    // A window whose result fails its checks is decoded again, hotter, up to
    // a temperature of 1; the draws are the same in every run.
    TEST(FullRun, FailedWindowsAreRetriedHotter)
    {
        auto loaded = load_q5_1();
        ASSERT_TRUE(loaded.state);
        // Static, so that the log function below can count in it without a capture: only a lambda
        // that captures nothing converts to a plain function pointer.
        static std::atomic<int> retries = 0;
        engine::whisper_log_set(
            [](int, char const* text, void*) {
                if (std::string_view(text).find("decoding failed at temperature") != std::string_view::npos)
                    ++retries;
            },
            nullptr);
        struct Case {
            char const* name;
            // A log probability cannot exceed 0, so a threshold of 1 fails every result and one of
            // -1e9 fails none.
            float logprob_thold;
            float temperature_inc;
            // Steps of 0.5 lead from 0 through 0.5 to 1, which makes two retries; an increment of
            // 0 makes none, even for a result that fails.
            int retries; // of the one window
        };
        std::vector<std::vector<std::int32_t>> first_sampled;
        for (Case const c : { Case { "every result fails", 1.0f, 0.5f, 2 }, Case { "none fails", -1e9f, 0.5f, 0 },
                 Case { "no increment", 1.0f, 0.0f, 0 }, Case { "every result fails again", 1.0f, 0.5f, 2 } }) {
            SCOPED_TRACE(c.name);
            retries = 0;
            auto params = quick_params(Greedy { 2 });
            params.raw().logprob_thold = c.logprob_thold;
            params.raw().temperature_inc = c.temperature_inc;
            ASSERT_TRUE(loaded.state->run_full(std::move(params), signal(3)));
            EXPECT_EQ(retries.load(), c.retries);
            check_times(*loaded.state, 300);
            // Only the cases with retries end in sampled tokens. There are two, with other runs
            // between them, and they must agree, so the draws may not depend on what ran before.
            if (c.retries > 0)
                first_sampled.push_back(segment_tokens(*loaded.state).front());
        }
        // The log function is set for the engine, not for this state, so the counting one is taken
        // out again.
        engine::whisper_log_set(nullptr, nullptr);
        ASSERT_EQ(first_sampled.size(), 2u);
        EXPECT_EQ(first_sampled[0], first_sampled[1]);
    }

    TEST(TokenTimes, ConfidentTimestampsAnchorTokenStarts)
    {
        engine::Vocab vocab;
        vocab.eot = 50257;
        vocab.beg = 50364;
        auto token = [](std::int32_t id, char const* text, float pt = 0.0f, std::int32_t tid = 0) {
            engine::whisper_token_data data {};
            data.id = id;
            data.tid = tid;
            data.pt = data.ptsum = pt;
            return engine::TokenResult { data, text };
        };
        struct Case {
            char const* name;
            std::int64_t seek;
            bool from_timestamps;
            float pt;
            std::int32_t tid; // at the step of "c"
            std::vector<std::int64_t> times; // t0, t1 of each token
        };
        // The texts have lengths 1, 2 and 1, so 100 hundredths split into 25, 50 and 25. Timestamp
        // ids step by 2 hundredths: 25 steps mean 50, which anchors the start of "c", and "a" and
        // "bb" share the 50 before it as 1 to 2, so "a" ends at 16 (50 / 3, rounded down). The
        // anchor is not used when its probability is low or it falls outside the segment's inside:
        // 0 steps give the start itself, 60 steps give 120, past the end at 100.
        Case const cases[] = {
            { "by text length", 0, false, 0.5f, 50364 + 25, { 0, 0, 0, 25, 25, 75, 75, 100, 100, 100 } },
            { "anchored", 0, true, 0.5f, 50364 + 25, { 0, 0, 0, 16, 16, 50, 50, 100, 100, 100 } },
            { "anchored in a later window", 1000, true, 0.5f, 50364 + 25,
                { 1000, 1000, 1000, 1016, 1016, 1050, 1050, 1100, 1100, 1100 } },
            { "not confident", 0, true, 0.01f, 50364 + 25, { 0, 0, 0, 25, 25, 75, 75, 100, 100, 100 } },
            { "before the segment's start", 0, true, 0.5f, 50364, { 0, 0, 0, 25, 25, 75, 75, 100, 100, 100 } },
            { "past the segment's end", 0, true, 0.5f, 50364 + 60, { 0, 0, 0, 25, 25, 75, 75, 100, 100, 100 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            engine::Segment segment;
            segment.t0 = c.seek;
            segment.t1 = c.seek + 100;
            // The timestamps at both ends take no time of their own: each gets an equal start and
            // end, at the segment's borders.
            segment.tokens = { token(50364, "[_TT_0]"), token(10, "a"), token(11, "bb"), token(12, "c", c.pt, c.tid),
                token(50364 + 50, "[_TT_50]") };
            engine::time_tokens(segment, vocab, c.seek, c.from_timestamps);
            std::vector<std::int64_t> times;
            for (auto const& t : segment.tokens) {
                times.push_back(t.data.t0);
                times.push_back(t.data.t1);
            }
            EXPECT_EQ(times, c.times);
        }
    }

}
}
