// The streaming conversion: a network over a time axis run one frame at a
// time equals the same network run by a session over the whole sequence,
// shifted by the stream's look-ahead; graphs that mix frames are refused
// naming the node.

#include "node_cases.hpp"

#include <zevrat/onnx/session.hpp>
#include <zevrat/onnx/streaming.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace zevrat::onnx::testing {

namespace {

    std::vector<std::byte> model_bytes(std::filesystem::path const& path)
    {
        // Binary mode and stream buffer iterators keep every byte, whitespace included. A file
        // that cannot be opened gives an empty vector, leaving the failure to the model parser.
        std::ifstream in(path, std::ios::binary);
        std::string const text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        auto const* begin = reinterpret_cast<std::byte const*>(text.data());
        return { begin, begin + text.size() };
    }

    Result<StreamingGraph> streamed(std::filesystem::path const& path, InputFact fact)
    {
        auto const bytes = model_bytes(path);
        ZV_TRY(auto model, InferenceModel::from_bytes(bytes));
        auto const s = model.symbol("S");
        // The caller's Symbol { "S" } only marks which dimension is time. It is replaced by the
        // symbol obtained from this model, the same one into_streaming is given. The fact is taken
        // by value, so the caller's stays as it was.
        for (auto& dim : fact.dims) {
            if (std::holds_alternative<Symbol>(dim))
                dim = s;
        }
        ZV_TRY_VOID(model.set_input_fact(0, fact));
        return std::move(model).into_streaming(s);
    }

    // Frame t of a [1, C, T, W] tensor, or of a [T, B, H] one along axis 0.
    std::vector<float> frame(Tensor const& full, std::size_t axis, std::int64_t t)
    {
        // The tensor is seen as outer blocks of dim(axis) rows of inner values. For frame 3 of a
        // [1, 2, 10, 4] tensor along axis 2, outer is 2 and inner 4; the copies start at (0 * 10 +
        // 3) * 4 = 12 and (1 * 10 + 3) * 4 = 52 and give 8 floats, channel after channel, as a [1,
        // 2, 1, 4] input needs.
        std::int64_t outer = 1, inner = 1;
        for (std::size_t d = 0; d < axis; ++d)
            outer *= full.dim(d);
        for (std::size_t d = axis + 1; d < full.rank(); ++d)
            inner *= full.dim(d);
        std::vector<float> out;
        auto const values = full.values<float>();
        for (std::int64_t o = 0; o < outer; ++o) {
            auto const begin = values.begin() + (o * full.dim(axis) + t) * inner;
            out.insert(out.end(), begin, begin + inner);
        }
        return out;
    }

    TEST(OnnxStreaming, AStreamedNetworkEqualsTheWholeSequenceShiftedByItsLookAhead)
    {
        auto const folder = generated_models();
        ASSERT_FALSE(folder.empty());
        auto graph = streamed(folder / "stream_net.onnx", { ElementType::Float, { 1, 2, Symbol { "S" }, 4 } });
        ASSERT_TRUE(graph) << graph.error().to_string();
        // The run given frame t returns the outputs for frame t - 2; the literal 2 in `check` and
        // in the loop below depends on this.
        EXPECT_EQ(graph->delay(), 2);
        auto plan = graph->into_plan();
        ASSERT_TRUE(plan) << plan.error().to_string();

        constexpr std::int64_t frames = 10;
        std::mt19937 random(1);
        std::normal_distribution<float> normal;
        std::vector<float> values(2 * frames * 4);
        for (auto& v : values)
            v = normal(random);
        Tensor const whole = Tensor::from<float>({ 1, 2, frames, 4 }, values);
        auto session = Session::create(folder / "stream_net.onnx");
        ASSERT_TRUE(session) << session.error().to_string();
        std::vector<NamedTensor> const inputs { { "x", whole } };
        auto expected = session->run(inputs);
        ASSERT_TRUE(expected) << expected.error().to_string();
        // One time axis per output, in the order both the session and the plan return them.
        std::size_t const axes[] = { 0, 2, 2 }; // y [S, 1, 5], a [1, 3, S, 4], gate [1, 2, S, 4]

        // Needs t of at least 2, as a smaller one would make the frame index negative. A failed
        // ASSERT inside leaves only this lambda, and the test carries on with the next run.
        auto check = [&](std::vector<Tensor> const& outputs, std::int64_t t) {
            for (std::size_t o = 0; o < 3; ++o) {
                SCOPED_TRACE(fmt::format("output {} at run {}", o, t));
                auto const want = frame((*expected)[o], axes[o], t - 2);
                auto const got = outputs[o].values<float>();
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t k = 0; k < want.size(); ++k)
                    EXPECT_NEAR(got[k], want[k], 1e-5f);
            }
        };
        RunState state(*plan);
        std::optional<RunState> copy;
        // Outputs of every other run are held until the end: later runs,
        // which refill the buffers of the runs before, leave them as they were.
        std::vector<std::pair<std::int64_t, std::vector<Tensor>>> held;
        for (std::int64_t t = 0; t < frames; ++t) {
            Tensor const input = Tensor::from<float>({ 1, 2, 1, 4 }, frame(whole, 2, t));
            auto outputs = state.run(std::span(&input, 1));
            ASSERT_TRUE(outputs) << outputs.error().to_string();
            // The comparison is exact, unlike the tolerance against the session, because both
            // states do the same arithmetic on the same input. It must come before the outputs are
            // moved into `held`.
            if (copy) {
                // A copy made halfway goes on exactly as its original.
                auto copied = copy->run(std::span(&input, 1));
                ASSERT_TRUE(copied);
                for (std::size_t o = 0; o < 3; ++o) {
                    auto const a = (*outputs)[o].values<float>();
                    auto const b = (*copied)[o].values<float>();
                    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
                }
            }
            // Copied after run 5 and below the comparison, so the copy first runs on frame 6, in
            // step with the state it came from, and is compared for frames 6 to 9.
            if (t == 5)
                copy.emplace(state);
            // The first two runs come before any real output frame and are not compared. With ten
            // runs the last frame compared is 9 - 2 = 7.
            if (t < 2)
                continue;
            // Runs 2, 4, 6 and 8 are held and runs 3, 5, 7 and 9 checked at once, so both fresh
            // and old outputs are covered.
            if (t % 2 == 0)
                held.emplace_back(t, std::move(*outputs));
            else
                check(*outputs, t);
        }
        for (auto const& [t, outputs] : held)
            check(outputs, t);
        EXPECT_EQ(state.runs(), frames);
    }

    TEST(OnnxStreaming, GraphsThatMixFramesAreRefusedNamingTheNode)
    {
        auto const folder = generated_models();
        ASSERT_FALSE(folder.empty());
        auto const mean
            = streamed(folder / "stream_mean_over_time.onnx", { ElementType::Float, { 1, 2, Symbol { "S" }, 4 } });
        ASSERT_FALSE(mean);
        // message() gives the outermost error alone, while to_string(), used for the GRU below,
        // appends the cause after a colon.
        EXPECT_EQ(mean.error().message(), "Cannot stream node 'mean' (ReduceMean) along the time axis");
        // Time is the first axis here, as in the [T, B, H] layout, so the refusal is tested for a
        // recurrent network as well as for a reduction.
        auto const backward
            = streamed(folder / "stream_backward_gru.onnx", { ElementType::Float, { Symbol { "S" }, 1, 12 } });
        ASSERT_FALSE(backward);
        EXPECT_EQ(backward.error().to_string(),
            "Cannot stream node 'back' (GRU) along the time axis: A GRU of direction 'reverse' looks at later frames");

        // Declared shapes must fit the model's.
        auto const wrong = streamed(folder / "stream_net.onnx", { ElementType::Float, { 1, 3, Symbol { "S" }, 4 } });
        EXPECT_FALSE(wrong);

        auto graph = streamed(folder / "stream_net.onnx", { ElementType::Float, { 1, 2, Symbol { "S" }, 4 } });
        ASSERT_TRUE(graph);
        // The two refused edits must leave the graph usable, since the same graph is extended
        // right after them.
        EXPECT_EQ(graph->select_output("nothing").error().message(), "The graph has no node 'nothing'");
        EXPECT_EQ(graph->add_mul("a", "a", "gate").error().message(), "The graph has a value 'a' already");
        // Axis 3 of gate [1, 2, S, 4] is the width, so the sum stays within one frame and can be
        // streamed, unlike the mean over time refused above.
        ASSERT_TRUE(graph->add_reduce("total", "gate", { 3 }, Reduction::Sum));
        ASSERT_TRUE(graph->select_output("total"));
        // Selecting an output replaces the network's three outputs instead of adding a fourth.
        EXPECT_EQ(graph->outputs(), std::vector<std::string> { "total" });
    }

}

}
