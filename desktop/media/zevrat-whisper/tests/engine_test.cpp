// The engine against the NumPy reference on tiny random models, f32 and
// q5_1. The reference reads the q5_1 file's blocks back to the same values
// the engine computes with, so the q5_1 model's mel and encoder are held to
// the same bounds: what differs is only the order and precision of the
// arithmetic. The decoder's few rows of activations meet q5_1 weights as
// eight-bit integers, blocks of 32 scaled to their largest magnitude; that
// rounding (half a step, 1/254 of a block's peak, per value) carried through
// the layers keeps the logits within 2 % of the largest one.

#include "engine/decoding.hpp"
#include "engine/network.hpp"
#include "reference_fixture.hpp"

#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/whisper/context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace zevrat::whisper {
namespace {

    using testing::ReferenceRun;

    engine::Model load(std::filesystem::path const& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto model = engine::read_model(bytes);
        EXPECT_TRUE(model) << model.error().to_string();
        return std::move(model).value();
    }

    float peak_magnitude(std::vector<float> const& values)
    {
        float peak = 0.0f;
        for (float value : values)
            peak = std::max(peak, std::fabs(value));
        return peak;
    }

    void check_forward(ReferenceRun const& reference, std::vector<float> const& samples, double logits_bound)
    {
        auto const model = load(reference.model);
        engine::Compute compute(2);
        auto const mel = engine::log_mel(model, compute, samples.data(), static_cast<std::int64_t>(samples.size()));
        EXPECT_LT(testing::max_difference(mel.data, reference.mel), 1e-4);

        auto const audio = engine::encode(model, compute, mel, 0);
        EXPECT_LT(testing::max_difference(audio, reference.encoder), 1e-3);

        auto const cross = engine::cross_kv(model, compute, audio);
        auto cache = engine::make_cache(model);
        auto const& vocab = model.vocab;
        auto const logits = engine::decode(model, compute, cross, cache, { vocab.sot, vocab.sot + 1, vocab.transcribe });
        EXPECT_LT(testing::max_difference(logits, reference.logits), logits_bound);
    }

    TEST(EngineAgainstReference, F32MelEncoderAndFirstLogits)
    {
        auto const* set = testing::reference_set();
        ASSERT_TRUE(set);
        check_forward(set->f32, set->samples, 1e-3);
    }

    TEST(EngineAgainstReference, Q5_1MelEncoderAndFirstLogits)
    {
        auto const* set = testing::reference_set();
        ASSERT_TRUE(set);
        check_forward(set->q5_1, set->samples, 0.02 * peak_magnitude(set->q5_1.logits));
    }

    // The full run through the binding, 20 picks in its one window: the
    // tokens of its segments are the reference's greedy picks.
    TEST(EngineAgainstReference, GreedyRunPicksTheReferenceTokens)
    {
        auto const* set = testing::reference_set();
        ASSERT_TRUE(set);
        for (auto const* reference : { &set->f32, &set->q5_1 }) {
            SCOPED_TRACE(reference->model.filename().string());
            auto context = WhisperContext::create(reference->model, {});
            ASSERT_TRUE(context);
            auto state = (*context)->create_state();
            ASSERT_TRUE(state);
            auto params = FullParams::create(Greedy { 1 });
            ASSERT_TRUE(params.set_language("en"));
            params.raw().max_tokens = 20;
            params.raw().n_threads = 3;
            params.raw().token_timestamps = true;
            params.raw().temperature_inc = 0.0f; // the likeliest picks only, never a hotter retry
            ASSERT_TRUE(state->run_full(std::move(params), set->samples));
            std::vector<std::int32_t> picked;
            auto* raw = state->raw();
            for (int s = 0; s < engine::whisper_full_n_segments_from_state(raw); ++s)
                for (int t = 0; t < engine::whisper_full_n_tokens_from_state(raw, s); ++t)
                    picked.push_back(engine::whisper_full_get_token_data_from_state(raw, s, t).id);
            auto expected = reference->greedy;
            if (!expected.empty() && expected.back() == 50257)
                expected.pop_back(); // end of text closes the window; no segment holds it
            EXPECT_EQ(picked, expected);
        }
    }

    TEST(DecoderPrompt, EarlierTextTaskAndTimestampsShapeIt)
    {
        engine::Vocab vocab;
        vocab.sot = 50258;
        vocab.translate = 50358;
        vocab.transcribe = 50359;
        vocab.prev = 50361;
        vocab.not_ = 50363;
        std::int32_t const english = vocab.sot + 1;
        std::vector<std::int32_t> const past { 11, 12, 13 };
        struct Case {
            char const* name;
            engine::PromptOptions options;
            std::int64_t n_text_ctx;
            std::vector<std::int32_t> past;
            std::vector<std::int32_t> expected;
        };
        Case const cases[] = {
            { "no earlier text", { 0, false, false, 0 }, 448, past, { vocab.sot, english, vocab.transcribe } },
            { "translate", { 0, true, false, 0 }, 448, past, { vocab.sot, english, vocab.translate } },
            { "no timestamps", { 0, false, true, 0 }, 448, past,
                { vocab.sot, english, vocab.transcribe, vocab.not_ } },
            { "another language", { 2, false, false, 0 }, 448, past, { vocab.sot, english + 2, vocab.transcribe } },
            { "the last two earlier tokens", { 0, false, false, 2 }, 448, past,
                { vocab.prev, 12, 13, vocab.sot, english, vocab.transcribe } },
            { "all earlier tokens", { 0, false, false, 16384 }, 448, past,
                { vocab.prev, 11, 12, 13, vocab.sot, english, vocab.transcribe } },
            { "half the context at most", { 0, false, false, 16384 }, 4, past,
                { vocab.prev, 12, 13, vocab.sot, english, vocab.transcribe } },
            { "nothing earlier yet", { 0, false, false, 16384 }, 448, {}, { vocab.sot, english, vocab.transcribe } },
        };
        for (auto const& c : cases)
            EXPECT_EQ(engine::decoder_prompt(vocab, c.n_text_ctx, c.past, c.options), c.expected) << c.name;
    }

}
}
