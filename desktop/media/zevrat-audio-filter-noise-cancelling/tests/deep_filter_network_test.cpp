// The deep filter's three generated networks, set up as the engine sets them
// up and streamed frame by frame, against onnxruntime (through
// onnxruntime-node, test-only) run once over the whole sequence: every
// output frame agrees once the stream's look-ahead is counted in.

#include <zevrat/audio_filter_noise_cancelling/deepfilternet/engine.hpp>
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/model.hpp>
#include <zevrat/noise_test_support/deep_filter.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include "helpers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

namespace {

    using onnx::Shape;
    using onnx::Tensor;

    // Length of each test sequence. It must exceed the largest delay in the network table, or no
    // output frame would be compared: with the encoder's delay of 2, 12 frames leave 10 to check.
    constexpr std::int64_t frames = 12;

    // One input or output of a network, as the oracle sees it.
    struct Value {
        std::string name;
        Shape shape; // over the whole sequence
        // Index into `shape` of the dimension that counts frames; frame_of() sets that dimension
        // to 1.
        std::size_t time_axis;
    };

    // The product of the dimensions; an empty shape gives 1, the element count of a scalar.
    std::int64_t count(Shape const& shape)
    {
        std::int64_t n = 1;
        for (auto d : shape)
            n *= d;
        return n;
    }

    // Frame `t` of `values`, laid out as `shape` with the time axis `axis`.
    Tensor frame_of(std::vector<float> const& values, Shape const& shape, std::size_t axis, std::int64_t t)
    {
        // `outer` counts the runs that one frame is scattered over and `inner` the neighbouring
        // floats in each run. For { 1, 64, 12, 32 } with axis 2 a frame is 64 runs of 32 floats,
        // one run every 12 * 32 = 384 floats.
        std::int64_t outer = 1, inner = 1;
        for (std::size_t d = 0; d < axis; ++d)
            outer *= shape[d];
        for (std::size_t d = axis + 1; d < shape.size(); ++d)
            inner *= shape[d];
        Shape frame_shape = shape;
        // The time axis stays, with length 1, so a frame keeps the rank of the whole sequence.
        frame_shape[axis] = 1;
        std::vector<float> out;
        for (std::int64_t o = 0; o < outer; ++o) {
            // With the shape above, run 1 of frame 3 begins at (1 * 12 + 3) * 32 = 480.
            auto const begin = values.begin() + static_cast<std::ptrdiff_t>((o * shape[axis] + t) * inner);
            out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(inner));
        }
        return Tensor::from<float>(frame_shape, out);
    }

    // True when the package folder exists and node starts. It does not load the package, so an
    // install that cannot run shows up as a failure from run_oracle() and not as a skip.
    bool have_oracle()
    {
        return std::filesystem::exists(
                   std::filesystem::path(ZEVRAT_ONNXRUNTIME_NODE) / "node_modules" / "onnxruntime-node")
            && std::system("node --version >/dev/null 2>&1") == 0;
    }

    // The oracle's outputs over the whole sequence, by name.
    std::map<std::string, std::vector<float>> run_oracle(std::filesystem::path const& model,
        std::vector<Value> const& inputs, std::vector<std::vector<float>> const& data,
        std::vector<Value> const& outputs, std::filesystem::path const& folder)
    {
        // The job is JSON put together as text: doubled braces are fmt's escape for single ones,
        // and names and paths go in unescaped, so they must hold no quotes or backslashes.
        std::string job
            = fmt::format(R"({{"runtime": "{}", "model": "{}", "inputs": [)", ZEVRAT_ONNXRUNTIME_NODE, model.string());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            auto const file = folder / (inputs[i].name + ".in.f32");
            // Raw 4-byte floats in the machine's byte order. The unnamed stream closes at the end
            // of the statement, so the file is complete before node starts. The networks share one
            // folder, and a later one overwrites an input of the same name, such as `emb`.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<char const*>(data[i].data()), static_cast<std::streamsize>(data[i].size() * 4));
            job += fmt::format(R"({}{{"name": "{}", "dims": [{}], "file": "{}"}})", i ? ", " : "", inputs[i].name,
                fmt::join(inputs[i].shape, ", "), file.string());
        }
        job += R"(], "outputs": {)";
        for (std::size_t i = 0; i < outputs.size(); ++i)
            job += fmt::format(
                R"({}"{}": "{}")", i ? ", " : "", outputs[i].name, (folder / (outputs[i].name + ".out.f32")).string());
        // This text does not pass through fmt, so both braces are real: one closes the outputs,
        // the other the job.
        job += "}}";
        auto const job_file = folder / "job.json";
        std::ofstream(job_file) << job;
        // Both of node's output streams go to the log, which the failure message below quotes.
        auto const command = fmt::format(
            "node {} {} > {} 2>&1", ZEVRAT_SEQUENCE_ORACLE, job_file.string(), (folder / "oracle.log").string());
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "the oracle failed: "
                          << std::string(
                                 std::istreambuf_iterator<char>(std::ifstream(folder / "oracle.log").rdbuf()), {});
            return {};
        }
        std::map<std::string, std::vector<float>> results;
        for (auto const& output : outputs)
            results[output.name] = testing_helpers::read_floats(folder / (output.name + ".out.f32"));
        return results;
    }

    // Pairs a network's file, which the oracle runs, with the model member that streams the same
    // network.
    struct Network {
        char const* file;
        // A pointer to member, so the table can be built without a model; the test applies it to
        // the one it made.
        onnx::RunState DeepFilterNetModel::*state;
        std::vector<Value> inputs;
        // The oracle's names; the stream's outputs come in the same order.
        std::vector<Value> outputs;
        // How many frames the stream's output trails the whole-sequence output: frame t of the
        // stream is compared with frame t - delay of the oracle.
        std::int64_t delay;
    };

    // The order within `inputs` and `outputs` matters, because the streamed run takes and returns
    // its tensors by position while the oracle goes by name.
    std::vector<Network> networks()
    {
        std::int64_t const s = frames;
        return {
            { "enc.onnx", &DeepFilterNetModel::encoder,
                { { "feat_erb", { 1, 1, s, 32 }, 2 }, { "feat_spec", { 1, 2, s, 96 }, 2 } },
                { { "e0", { 1, 64, s, 32 }, 2 }, { "e1", { 1, 64, s, 16 }, 2 }, { "e2", { 1, 64, s, 8 }, 2 },
                    { "e3", { 1, 64, s, 8 }, 2 }, { "emb", { 1, s, 512 }, 1 }, { "c0", { 1, 64, s, 96 }, 2 },
                    { "lsnr", { 1, s, 1 }, 1 } },
                2 },
            // With one channel the mask's mean over the channels is the mask.
            { "erb_dec.onnx", &DeepFilterNetModel::erb_decoder,
                { { "emb", { 1, s, 512 }, 1 }, { "e3", { 1, 64, s, 8 }, 2 }, { "e2", { 1, 64, s, 8 }, 2 },
                    { "e1", { 1, 64, s, 16 }, 2 }, { "e0", { 1, 64, s, 32 }, 2 } },
                { { "m", { 1, 1, s, 32 }, 2 } }, 0 },
            { "df_dec.onnx", &DeepFilterNetModel::df_decoder,
                { { "emb", { 1, s, 512 }, 1 }, { "c0", { 1, 64, s, 96 }, 2 } }, { { "coefs", { 1, s, 96, 10 }, 1 } },
                0 },
        };
    }

    Result<DeepFilterNetModel> random_model()
    {
        auto entries = noise_test_support::deep_filter_entries();
        // No entries means the networks could not be written, which has already been recorded as a
        // test failure.
        if (entries.empty())
            return Error("no networks");
        auto const bytes = noise_test_support::tar_gz(entries);
        ZV_TRY(auto archive, DeepFilterNetArchive::load(bytes));
        return DeepFilterNetModel::create(std::move(archive), stream_run_options());
    }

    TEST(DeepFilterNetworks, EachStreamedNetworkEqualsOnnxRuntimeOverTheWholeSequence)
    {
        if (!have_oracle())
            GTEST_SKIP() << "node or " << ZEVRAT_ONNXRUNTIME_NODE
                         << " is missing: tools/install-deps.sh installs onnxruntime-node from npm";
        auto model = random_model();
        ASSERT_TRUE(model) << model.error().to_string();
        test_support::TempDir folder("zevrat-deep-filter-oracle");
        // A fixed seed makes a failure repeatable. The one generator runs on through the table, so
        // a network's data also depends on the networks before it.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (auto const& network : networks()) {
            SCOPED_TRACE(network.file);
            std::vector<std::vector<float>> data;
            for (auto const& input : network.inputs) {
                std::vector<float> values(static_cast<std::size_t>(count(input.shape)));
                for (auto& v : values)
                    v = uniform(random);
                data.push_back(std::move(values));
            }
            // The oracle reads the network from disk and the stream has its copy from the archive.
            // Both come from the same folder, written once per process, so the random weights
            // agree.
            auto expected = run_oracle(noise_test_support::deep_filter_networks() / network.file, network.inputs, data,
                network.outputs, folder.path());
            ASSERT_FALSE(expected.empty());

            // A copy, so the frames run here leave the model's own state alone.
            onnx::RunState state = (*model).*network.state;
            double worst = 0.0;
            for (std::int64_t t = 0; t < frames; ++t) {
                std::vector<Tensor> inputs;
                for (std::size_t i = 0; i < network.inputs.size(); ++i)
                    inputs.push_back(frame_of(data[i], network.inputs[i].shape, network.inputs[i].time_axis, t));
                auto outputs = state.run(inputs);
                ASSERT_TRUE(outputs) << outputs.error().to_string();
                ASSERT_EQ(outputs->size(), network.outputs.size());
                // The early frames must still be run, because they fill the stream's state; only
                // their outputs have no counterpart to compare with.
                if (t < network.delay)
                    continue;
                for (std::size_t o = 0; o < network.outputs.size(); ++o) {
                    auto const& output = network.outputs[o];
                    auto const want
                        = frame_of(expected[output.name], output.shape, output.time_axis, t - network.delay);
                    auto const got = (*outputs)[o].values<float>();
                    ASSERT_EQ(got.size(), want.values<float>().size()) << output.name;
                    for (std::size_t k = 0; k < got.size(); ++k) {
                        double const w = want.values<float>()[k];
                        // The error is absolute near zero and relative for large values: a
                        // difference of 0.005 at w = 99 counts as 0.005 / 100 = 0.00005.
                        worst = std::max(worst, std::fabs(got[k] - w) / (1.0 + std::fabs(w)));
                    }
                }
            }
            EXPECT_LE(worst, 1e-4);
        }
    }

    // A copied run state goes on exactly as its original, neither touching
    // the other.
    TEST(DeepFilterNetworks, ACopiedModelGoesOnIdentically)
    {
        auto model = random_model();
        ASSERT_TRUE(model) << model.error().to_string();
        std::mt19937 random(9);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        std::vector<float> audio(480 * 16);
        for (auto& v : audio)
            v = noise(random);
        std::array<float, 480> out {};
        // Eight frames first, so the copy is taken from a state that already carries history and
        // not from a fresh one.
        for (std::size_t f = 0; f < 8; ++f)
            ASSERT_TRUE(model->process_frame(std::span(audio).subspan(f * 480, 480), out));
        auto copy = model->clone();
        for (std::size_t f = 8; f < 16; ++f) {
            // Original and copy take turns on the same block, so a buffer shared between them
            // would receive each block twice and the results would drift apart.
            std::array<float, 480> a {}, b {};
            auto const la = model->process_frame(std::span(audio).subspan(f * 480, 480), a);
            auto const lb = copy.process_frame(std::span(audio).subspan(f * 480, 480), b);
            ASSERT_TRUE(la && lb);
            // Exact equality is right here: the same arithmetic on the same state gives the same
            // bits.
            EXPECT_EQ(*la, *lb);
            EXPECT_EQ(a, b);
        }
    }

}

}
