// The detector's rules on scripted models whose probability each chunk sets:
// where spans open and close, the threshold, short and empty recordings, and
// the errors of a missing model or a model of the wrong shape.

#include "scripted_vad.hpp"

#include <zevrat/vad/silero.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zevrat::vad {
namespace {

    using interval_utils::Ticks;
    using interval_utils::TickSpan;

    TickSpan span(std::int64_t start, std::int64_t end)
    {
        return { Ticks(start), Ticks(end) };
    }

    // Each case turns its probabilities into audio, runs detect and compares whole span lists, so
    // an extra, missing or shifted span fails.
    TEST(SileroVad, SpansFollowTheChunksAboveTheThreshold)
    {
        auto const folder = testing::scripted_models();
        ASSERT_FALSE(folder.empty());
        // Reaches the detector as sample values, like the other probabilities.
        float const nan = std::numeric_limits<float>::quiet_NaN();
        struct Case {
            char const* name;
            std::vector<float> probabilities;
            std::size_t samples; // 0: whole chunks
            std::vector<TickSpan> expected;
        };
        // Expected ticks are the chunk index times 300: speech in chunks 2 and 3 runs from 600 to
        // 1200, and chunk 5 alone from 1500 to 1800. In the case of 2 * 480 + 10 samples the third
        // chunk has only 10 samples, yet its span still ends at 900, a full chunk.
        Case const cases[] = {
            { "speech in chunks 2, 3 and 5", { 0, 0, 0.9f, 0.5f, 0.1f, 0.3f, 0 }, 0,
                { span(600, 1200), span(1500, 1800) } },
            { "exactly the threshold is silence", { 0.9f, 0.2f, 0.9f }, 0, { span(0, 300), span(600, 900) } },
            { "not a number is silence", { 0.9f, nan, 0.9f, nan }, 0, { span(0, 300), span(600, 900) } },
            { "just above the threshold is speech", { std::nextafter(0.2f, 1.0f) }, 0, { span(0, 300) } },
            { "under one chunk: one run, its span a whole chunk", { 0.9f }, 100, { span(0, 300) } },
            { "speech to the end closes at the last chunk's end", { 0, 0.9f, 0.9f }, 2 * 480 + 10, { span(300, 900) } },
            { "all silence", { 0, 0.1f, 0.2f, 0 }, 0, {} },
            { "empty", {}, 0, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new detector for each case, because the states of a used one are not reset.
            auto vad = SileroVad::create(folder / "scripted.onnx");
            ASSERT_TRUE(vad) << vad.error().to_string();
            auto const spans = vad->detect(testing::chunk_audio(c.probabilities, c.samples));
            ASSERT_TRUE(spans) << spans.error().to_string();
            EXPECT_EQ(*spans, c.expected);
        }
    }

    // Chunk starts are computed in seconds and rounded to ticks: chunk 333
    // (9.99 s) and 1000 (30 s) land exactly, with no drift from summing.
    TEST(SileroVad, LateChunksLandOnTheirTicks)
    {
        auto const folder = testing::scripted_models();
        ASSERT_FALSE(folder.empty());
        auto vad = SileroVad::create(folder / "scripted.onnx");
        ASSERT_TRUE(vad);
        // 1001 chunks make index 1000 the last one, so its span is stored after the loop, while
        // the span of chunk 333 is closed by the silent chunk 334.
        std::vector<float> probabilities(1001, 0.0f);
        probabilities[333] = probabilities[1000] = 0.9f;
        auto const spans = vad->detect(testing::chunk_audio(probabilities));
        ASSERT_TRUE(spans) << spans.error().to_string();
        EXPECT_EQ(*spans, (std::vector { span(99900, 100200), span(300000, 300300) }));
    }

    // Covers the two places where errors arise: create, for a path or file it cannot load, and the
    // first model run, for outputs that are absent or have the wrong shape.
    TEST(SileroVad, ErrorsOfTheModel)
    {
        auto const folder = testing::scripted_models();
        ASSERT_FALSE(folder.empty());
        auto missing = SileroVad::create("/nonexistent/silero_vad.onnx");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Model path does not exist: /nonexistent/silero_vad.onnx");

        struct Case {
            char const* model;
            char const* error;
        };
        Case const cases[] = {
            { "without_cn.onnx", "Failed to get cn" },
            { "flat_output.onnx", "Output output has shape [1], not two dimensions with an element at [0, 0]" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.model);
            auto vad = SileroVad::create(folder / c.model);
            // Loading succeeds even for these models, since create only notes which outputs exist
            // and does not look at their shapes.
            ASSERT_TRUE(vad) << vad.error().to_string();
            // One chunk is enough to bring out the error; empty audio would not run the model and
            // would give an empty list instead.
            auto const spans = vad->detect(testing::chunk_audio({ 0.9f }));
            ASSERT_FALSE(spans);
            EXPECT_EQ(spans.error().to_string(), c.error);
        }
        // Not a model at all: the interpreter's error, unchanged.
        auto not_a_model = SileroVad::create(ZEVRAT_SCRIPTED_VAD);
        // The script is an existing file, so it passes the path check and the failure comes from
        // opening the session.
        ASSERT_FALSE(not_a_model);
        EXPECT_EQ(not_a_model.error().to_string(),
            std::string("Failed to read model file: ") + ZEVRAT_SCRIPTED_VAD + ": Not an ONNX model");
    }

}
}
